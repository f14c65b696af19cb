#include "CheckRecording.h"

#include <QByteArrayView>

#include <algorithm>

namespace kessamont {

namespace {

// The member's name in his event line: "<prefix>NAME (LINK)".
QString nameOf(const EventLine &line, QByteArrayView prefix)
{
    QByteArrayView text(line.text);
    if (text.startsWith(prefix))
        text = text.sliced(prefix.size());
    const QByteArray suffix = " (" + line.link + ')';
    if (text.endsWith(suffix))
        text.chop(suffix.size());
    return QString::fromUtf8(text);
}

} // namespace

QString offlineReason()
{
    return QStringLiteral("нет подключения к Интернету");
}

std::optional<CheckRecord> checkRecordOf(const QString &community, const QDateTime &started,
                                         const QDateTime &ended, HistoryCheckKind kind,
                                         const CheckOutcome &outcome)
{
    CheckRecord record;
    record.community = community;
    record.started = started;
    record.ended = ended;
    record.kind = kind;
    switch (outcome.status) {
    case ScrapeResult::Status::Cancelled:
        return std::nullopt;
    case ScrapeResult::Status::Offline:
        record.reason = outcome.reason.isEmpty() ? offlineReason() : outcome.reason;
        return record;
    case ScrapeResult::Status::Failed:
        record.reason = outcome.reason;
        return record;
    case ScrapeResult::Status::Completed:
        break;
    }
    if (!outcome.saved) {
        record.reason = outcome.reason;
        return record;
    }
    record.completed = true;
    record.members = int(outcome.names.size());
    // The lines: the left members, the joined members, the separator.
    static const QByteArray LeftPrefix = QByteArrayLiteral("---вышел ");
    static const QByteArray JoinedPrefix = QByteArrayLiteral("---вошел ");
    const qsizetype left = std::clamp<qsizetype>(outcome.left, 0, outcome.lines.size());
    const qsizetype joined = std::clamp<qsizetype>(outcome.joined, 0, outcome.lines.size() - left);
    record.left.reserve(left);
    record.joined.reserve(joined);
    for (qsizetype i = 0; i < left; ++i) {
        const EventLine &line = outcome.lines.at(i);
        record.left.append({HistoryEventKind::Left, nameOf(line, LeftPrefix), QString::fromUtf8(line.link)});
    }
    for (qsizetype i = left; i < left + joined; ++i) {
        const EventLine &line = outcome.lines.at(i);
        record.joined.append({HistoryEventKind::Joined, nameOf(line, JoinedPrefix), QString::fromUtf8(line.link)});
    }
    return record;
}

} // namespace kessamont
