#include "CsvExport.h"

#include <QSaveFile>

namespace kessamont {

namespace {

const qsizetype FlushBytes = 1 << 20;

} // namespace

void appendCsvField(QByteArray &line, QByteArrayView field)
{
    bool quoted = false;
    for (const char c : field)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quoted = true;
            break;
        }
    if (!quoted) {
        line.append(field);
        return;
    }
    line.append('"');
    for (const char c : field) {
        if (c == '"')
            line.append('"');
        line.append(c);
    }
    line.append('"');
}

QByteArray csvHeader()
{
    return QByteArrayLiteral("\xEF\xBB\xBF") + QStringLiteral("Дата и время,Событие,Имя,Ссылка").toUtf8() + "\r\n";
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
        out.append(',');
        appendCsvField(out, events.kind(entry) == HistoryEventKind::Joined ? joined : left);
        out.append(',');
        appendCsvField(out, events.name(entry));
        out.append(',');
        appendCsvField(out, events.link(entry));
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
