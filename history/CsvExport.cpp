#include "CsvExport.h"

#include <QSaveFile>

namespace kessamont {

namespace {

const qsizetype FlushBytes = 1 << 20;

// Whether a spreadsheet would read a cell that begins with `c` as a formula
// (or as a number with a sign, or trim it into one).
bool startsFormula(char c)
{
    switch (c) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

// The field's bytes with every quote doubled.
void appendQuotedBody(QByteArray &line, QByteArrayView field)
{
    for (const char c : field) {
        if (c == '"')
            line.append('"');
        line.append(c);
    }
}

} // namespace

void appendCsvField(QByteArray &line, QByteArrayView field)
{
    line.append('"');
    appendQuotedBody(line, field);
    line.append('"');
}

void appendCsvText(QByteArray &line, QByteArrayView text)
{
    if (!text.isEmpty() && startsFormula(text.front())) {
        line.append("\"'", 2);
        appendQuotedBody(line, text);
        line.append('"');
        return;
    }
    appendCsvField(line, text);
}

QByteArray csvHeader()
{
    QByteArray line = QByteArrayLiteral("\xEF\xBB\xBF");
    const char *separator = "";
    for (const QString &title : {QStringLiteral("Дата и время"), QStringLiteral("Событие"), QStringLiteral("Имя"),
                                 QStringLiteral("Ссылка")}) {
        line.append(separator);
        appendCsvField(line, title.toUtf8());
        separator = ";";
    }
    return line + "\r\n";
}

bool writeEventsCsv(const QString &path, const HistoryEventView &view, QString *error)
{
    QSaveFile file(path);
    auto fail = [&] {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();

    QByteArray out = csvHeader();
    out.reserve(FlushBytes + 4096);
    const QByteArray joined = HistoryEventList::kindText(HistoryEventKind::Joined).toUtf8();
    const QByteArray left = HistoryEventList::kindText(HistoryEventKind::Left).toUtf8();
    qint64 timeWritten = -1;
    QByteArray timeText;
    const qsizetype rows = view.count();
    for (qsizetype row = 0; row < rows; ++row) {
        const HistoryEventList &events = *view.events;
        const qsizetype entry = view.entry(row);
        const qint64 when = events.when(entry);
        if (when != timeWritten) {
            timeWritten = when;
            timeText = HistoryEventList::timeText(when).toUtf8();
        }
        appendCsvField(out, timeText);
        out.append(CsvSeparator);
        appendCsvField(out, events.kind(entry) == HistoryEventKind::Joined ? joined : left);
        out.append(CsvSeparator);
        appendCsvText(out, events.name(entry));
        out.append(CsvSeparator);
        appendCsvText(out, events.link(entry));
        out.append("\r\n", 2);
        if (out.size() >= FlushBytes) {
            if (file.write(out) != out.size())
                return fail();
            out.resize(0);
        }
    }
    if (file.write(out) != out.size())
        return fail();
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace kessamont
