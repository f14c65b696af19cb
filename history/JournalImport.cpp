#include "JournalImport.h"

#include "HistoryJournal.h"
#include "MemberCheck.h"

#include <QByteArrayView>
#include <QDate>
#include <QTime>

#include <optional>

namespace kessamont {

namespace {

// A line the engine makes around a reason: what stands before and after it.
struct ReasonLine
{
    QByteArray prefix;
    QByteArray suffix;

    // The engine's own text, cut where the reason goes: the import follows
    // whatever the event list writes.
    static ReasonLine of(QByteArray (*make)(const QString &))
    {
        const QByteArray text = make(QStringLiteral("\x01"));
        const qsizetype at = text.indexOf('\x01');
        return {text.left(at), text.mid(at + 1)};
    }

    bool matches(QByteArrayView line) const { return line.startsWith(prefix); }

    // The reason in a line that matches(); a line of an older wording
    // without the usual ending gives what follows the prefix, less a final stop.
    QString reason(QByteArrayView line) const
    {
        QByteArrayView rest = line.sliced(prefix.size());
        if (!suffix.isEmpty() && rest.endsWith(suffix))
            rest.chop(suffix.size());
        else if (rest.endsWith('.'))
            rest.chop(1);
        return QString::fromUtf8(rest);
    }
};

const QByteArray CheckSuffix = QByteArrayLiteral(": проведена проверка.");
const QByteArray LeftPrefix = QByteArrayLiteral("---вышел ");
const QByteArray JoinedPrefix = QByteArrayLiteral("---вошел ");
// The line of a check that took the snapshot instead (app/CheckRunner.cpp).
const QByteArray SnapshotTakenPrefix = QByteArrayLiteral("Список участников сохранён (участников: ");

int digits(const char *p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

// "YYYY-MM-DDTHH:MM:SS " at the start of a line.
std::optional<QDateTime> stampOf(QByteArrayView line)
{
    if (line.size() < 20)
        return std::nullopt;
    const char *p = line.data();
    if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':' || p[19] != ' ')
        return std::nullopt;
    const QDate date(digits(p, 4), digits(p + 5, 2), digits(p + 8, 2));
    const int hour = digits(p + 11, 2), minute = digits(p + 14, 2), second = digits(p + 17, 2);
    if (!date.isValid() || !QTime::isValid(hour, minute, second))
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second));
}

// "NAME (LINK)": the link between the last " (" and the final ")"; a line
// without them is all name.
HistoryEvent eventOf(HistoryEventKind kind, QByteArrayView rest)
{
    HistoryEvent event;
    event.kind = kind;
    const qsizetype open = rest.endsWith(')') ? rest.lastIndexOf(QByteArrayView(" (")) : -1;
    if (open < 0) {
        event.name = QString::fromUtf8(rest);
        return event;
    }
    event.name = QString::fromUtf8(rest.first(open));
    event.link = QString::fromUtf8(rest.sliced(open + 2, rest.size() - open - 3));
    return event;
}

} // namespace

QString interruptedCheckReason()
{
    return QStringLiteral("проверка прервана");
}

QList<CheckRecord> checksFromJournal(const QByteArray &journal)
{
    static const ReasonLine incomplete = ReasonLine::of(&incompleteCheckLine);
    static const ReasonLine notSaved = ReasonLine::of(&snapshotNotSavedLine);
    static const ReasonLine firstFailed = ReasonLine::of(&firstSnapshotFailedLine);

    QList<CheckRecord> out;
    // The reading whose report is being read: from its first line up to the
    // empty line that ends the report.
    std::optional<CheckRecord> current;
    // Whose lines these are: unknown until a line names the community.
    QString community;

    const auto begin = [&](HistoryCheckKind kind, const QDateTime &when) {
        CheckRecord record;
        record.community = community;
        record.started = when;
        record.ended = when;
        record.kind = kind;
        record.completed = true;
        current = std::move(record);
    };
    const auto end = [&] {
        if (current)
            out.append(std::move(*current));
        current.reset();
    };
    // A reading whose report did not come.
    const auto cutShort = [&] {
        if (!current)
            return;
        current->completed = false;
        current->reason = interruptedCheckReason();
        current->members = -1;
        current->left.clear();
        current->joined.clear();
        end();
    };

    QByteArrayView lastStampText;
    QDateTime lastStamp;
    qsizetype from = 0;
    while (from < journal.size()) {
        qsizetype to = journal.indexOf('\n', from);
        if (to < 0)
            to = journal.size();
        QByteArrayView line(journal.constData() + from, to - from);
        from = to + 1;
        if (line.endsWith('\r'))
            line.chop(1);

        // The lines of one batch share their stamp.
        if (line.size() >= 20 && QByteArrayView(line.first(19)) != lastStampText) {
            const std::optional<QDateTime> stamp = stampOf(line);
            if (!stamp)
                continue;
            lastStampText = line.first(19);
            lastStamp = *stamp;
        } else if (line.size() < 20 || line.at(19) != ' ') {
            continue;
        }
        const QDateTime &when = lastStamp;
        const QByteArrayView text = line.sliced(20);

        if (text.isEmpty()) {
            if (current) {
                current->ended = when;
                end();
            }
        } else if (text.endsWith(CheckSuffix)) {
            cutShort();
            begin(HistoryCheckKind::Check, when);
        } else if (text.startsWith(LeftPrefix) || text.startsWith(JoinedPrefix)) {
            if (!current)
                continue; // a report whose check line was lost
            const bool left = text.startsWith(LeftPrefix);
            const HistoryEvent event = eventOf(left ? HistoryEventKind::Left : HistoryEventKind::Joined,
                                               text.sliced((left ? LeftPrefix : JoinedPrefix).size()));
            (left ? current->left : current->joined).append(event);
            current->ended = when;
        } else if (incomplete.matches(text)) {
            if (!current)
                begin(HistoryCheckKind::Check, when);
            current->completed = false;
            current->reason = incomplete.reason(text);
            current->ended = when;
        } else if (notSaved.matches(text)) {
            // A snapshot taken instead of a check, or at start-up, that was not written.
            if (!current)
                begin(HistoryCheckKind::Snapshot, when);
            current->kind = HistoryCheckKind::Snapshot;
            current->completed = false;
            current->reason = notSaved.reason(text);
            current->ended = when;
        } else if (firstFailed.matches(text)) {
            // At start-up, before any check line, and with no empty line after it.
            cutShort();
            begin(HistoryCheckKind::Snapshot, when);
            current->completed = false;
            current->reason = firstFailed.reason(text);
            end();
        } else if (const std::optional<QString> named = HistoryJournal::communityOf(text)) {
            // Written between batches: a reading under way stays its own
            // community's (a new run's lines name theirs before its first).
            community = *named;
        } else if (text.startsWith(SnapshotTakenPrefix)) {
            const QByteArrayView rest = text.sliced(SnapshotTakenPrefix.size());
            const qsizetype close = rest.indexOf(')');
            bool ok = false;
            const int members = close > 0 ? rest.first(close).toInt(&ok) : 0;
            if (!ok || members < 0)
                continue;
            if (!current)
                begin(HistoryCheckKind::Snapshot, when);
            current->kind = HistoryCheckKind::Snapshot;
            current->members = members;
            current->ended = when;
        }
        // Any other line (interval changed, checks pass again, ...) tells of no reading.
    }
    cutShort();
    return out;
}

} // namespace kessamont
