#include "MemberCheck.h"

#include "CheckReporter.h"
#include "FreedMemory.h"
#include "MemberSource.h"
#include "MonitorState.h"
#include "SnapshotStore.h"
#include "NamePresence.h"
#include "TextFiles.h"
#include "TextPrimitives.h"

#include <algorithm>
#include <vector>

namespace kessamont {

namespace {

const QByteArray LeftPrefix = QByteArrayLiteral("---вышел ");
const QByteArray JoinedPrefix = QByteArrayLiteral("---вошел ");

EventLine memberLine(const QByteArray &prefix, QByteArrayView name, const LineList &links, qsizetype index)
{
    const QByteArrayView link = links.value(index);
    QByteArray line;
    line.reserve(prefix.size() + name.size() + link.size() + 3);
    line.append(prefix).append(name).append(" (", 2).append(link).append(')');
    return {line, link.toByteArray()};
}

QString withoutTimeZone(const QString &format)
{
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        out.append(c);
    }
    return out.simplified();
}

// The one way the snapshot pair is written: both files or neither.
bool writeSnapshot(const EngineContext &context, const LineList &names, const LineList &links,
                   MemberSourceKind source, QString *error)
{
    switch (commitSnapshot(context.folder, names, links, source, error)) {
    case SnapshotCommit::Saved:
        return true;
    case SnapshotCommit::Failed:
        return false;
    case SnapshotCommit::Died:
        *error = QStringLiteral("запись списка участников прервана");
        return false;
    }
    return false;
}

} // namespace

QString snapshotUnreadableReason(const SnapshotRead &read)
{
    if (read.status == SnapshotRead::Status::Missing)
        return QStringLiteral("не удалось прочитать %1 (файл не найден)").arg(SnapshotNamesFile);
    return read.error;
}

void applySnapshotRead(MonitorState &state, SnapshotRead &&read)
{
    state.snapshotStale = read.status != SnapshotRead::Status::Read;
    state.snapshotNames = std::move(read.names);
    state.currentLinks = std::move(read.links);
    state.snapshotSource = read.source;
}

MemberSourceSpec readingSpec(const MonitorState &state, const EngineContext &context)
{
    MemberSourceSpec spec;
    spec.kind = state.source;
    spec.communityAddress = state.communityAddress;
    spec.accessKey = state.accessKey;
    spec.keyProfile = state.keyProfile;
    spec.pageLimits = context.scrapeLimits;
    spec.apiLimits = context.apiLimits;
    return spec;
}

bool loadSnapshot(MonitorState &state, const EngineContext &context, QString *error)
{
    SnapshotRead read = readSnapshot(context.folder);
    if (read.status != SnapshotRead::Status::Read && error)
        *error = snapshotUnreadableReason(read);
    const bool loaded = read.status == SnapshotRead::Status::Read;
    applySnapshotRead(state, std::move(read));
    return loaded;
}

MemberChanges compareMembers(const LineList &snapshotNames, const LineList &previousLinks,
                             const LineList &currentNames, const LineList &currentLinks)
{
    MemberChanges changes;
    const AbsentNames absent = absentNames(snapshotNames, currentNames);
    for (const qsizetype i : absent.ofFirst)
        changes.left.append(memberLine(LeftPrefix, snapshotNames.at(i), previousLinks, i));
    for (const qsizetype i : absent.ofSecond)
        changes.joined.append(memberLine(JoinedPrefix, currentNames.at(i), currentLinks, i));
    return changes;
}

QByteArray checkLine(const QTime &time, const QLocale &locale)
{
    const QString format = withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    return (locale.toString(time, format) + QStringLiteral(": проведена проверка.")).toUtf8();
}

QString summaryOneLine(int left, int joined)
{
    return QStringLiteral("Проверка завершена! Вышедших: %1; новых: %2").arg(left).arg(joined);
}

QString summaryThreeLines(int left, int joined)
{
    return QStringLiteral("Проверка завершена!\r\nВышедших: %1\r\nНовых: %2").arg(left).arg(joined);
}

QByteArray incompleteCheckLine(const QString &reason)
{
    return QStringLiteral("Проверка не завершена: %1. Список участников не изменён.").arg(reason).toUtf8();
}

QByteArray firstSnapshotFailedLine(const QString &reason)
{
    return QStringLiteral("Первый список участников не получен: %1.")
        .arg(reason)
        .toUtf8();
}

QByteArray snapshotNotSavedLine(const QString &reason)
{
    return QStringLiteral("Список участников не сохранён: %1. Следующая проверка повторит попытку.")
        .arg(reason)
        .toUtf8();
}

void reportSnapshotNotSaved(CheckReporter &reporter, const QString &reason)
{
    reporter.appendEvent(snapshotNotSavedLine(reason));
    reporter.appendEvent(QByteArray());
    if (reporter.isTrayIconShown())
        reporter.showBalloon(QStringLiteral("Список участников не сохранён: %1").arg(reason));
}

void reportIncompleteCheck(CheckReporter &reporter, const QString &reason, bool announce)
{
    reporter.appendEvent(incompleteCheckLine(reason));
    reporter.appendEvent(QByteArray());
    if (announce && reporter.isTrayIconShown())
        reporter.showBalloon(QStringLiteral("Проверка не завершена: %1").arg(reason));
}

void reportFailedCheck(MonitorState &state, CheckReporter &reporter, const QString &reason)
{
    const bool announce = state.failingReason != reason;
    state.failingReason = reason;
    reportIncompleteCheck(reporter, reason, announce);
}

namespace {
const QString KeyMenuPath = QStringLiteral("«Настройки» → «Источник списка участников…»");
} // namespace

void reportKeyRefused(MonitorState &state, CheckReporter &reporter, const QString &reason, ApiKeyState keyState,
                      bool firstSnapshot)
{
    const bool told = state.keyRefused;
    state.keyRefused = true;
    state.failingReason = reason;
    if (told)
        return;
    const QString waiting = reason + QStringLiteral("; до тех пор проверки не проводятся");
    if (firstSnapshot) {
        reporter.appendEvent(firstSnapshotFailedLine(waiting));
    } else {
        reporter.appendEvent(incompleteCheckLine(waiting));
        reporter.appendEvent(QByteArray());
    }
    if (reporter.isTrayIconShown())
        reporter.showBalloon((keyState == ApiKeyState::Expired
                                  ? QStringLiteral("Ключ доступа истёк: вставьте новый — %1")
                                  : QStringLiteral("Ключ доступа не принят: вставьте новый — %1"))
                                 .arg(KeyMenuPath));
}

bool takeKeyOutcome(MonitorState &state, CheckReporter &reporter, const CheckOutcome &outcome, bool firstSnapshot)
{
    if (outcome.source != MemberSourceKind::Api)
        return false;
    if (outcome.keyProfile)
        state.keyProfile = outcome.keyProfile;
    if (outcome.status != ScrapeResult::Status::Failed || outcome.keyState == ApiKeyState::Accepted)
        return false;
    reportKeyRefused(state, reporter, outcome.reason, outcome.keyState, firstSnapshot);
    return true;
}

QByteArray checksWaitForKeyLine()
{
    return QStringLiteral("Проверки не проводятся: VK API не принял ключ доступа. Вставьте новый ключ — %1.")
        .arg(KeyMenuPath)
        .toUtf8();
}

QByteArray checksPassAgainLine()
{
    return QByteArrayLiteral("Проверки снова проходят.");
}

void reportChecksPassAgain(MonitorState &state, CheckReporter &reporter)
{
    if (!state.failingReason)
        return;
    state.failingReason.reset();
    reporter.appendEvent(checksPassAgainLine());
}

QString offlineCaption()
{
    return QStringLiteral("Ошибка подключения");
}

QString offlineText()
{
    return QStringLiteral("Мы обнаружены, что Ваш компьютер не подключен к сети Интернет.\r\n"
                          "Извините, работа программы в автономном режиме невозможна.");
}

bool applyScrape(MonitorState &state, LineList &names, bool forCheck, const ScrapeResult &result,
                 const EngineContext &context, CheckReporter &reporter)
{
    switch (result.status) {
    case ScrapeResult::Status::Offline:
        reporter.showError(offlineCaption(), offlineText());
        reporter.requestEnd();
        return false;
    case ScrapeResult::Status::Failed:
    case ScrapeResult::Status::Cancelled:
        return false;
    case ScrapeResult::Status::Completed:
        break;
    }
    if (!forCheck) {
        // A snapshot that is not on the disk is no snapshot: the lists stay
        // as they were, and the next check finds no last.txt and tries again.
        QString error;
        if (!writeSnapshot(context, result.names, result.links, result.source, &error)) {
            reportSnapshotNotSaved(reporter, error);
            return false;
        }
        state.snapshotSource = result.source;
    }
    names = result.names;
    state.previousLinks = forCheck ? state.currentLinks : LineList();
    state.currentLinks = result.links;
    return true;
}

ScrapeResult ScrapeMembers(MonitorState &state, LineList &names, bool forCheck,
                           const EngineContext &context, CheckReporter &reporter,
                           const ScrapeProgress &progress)
{
    const std::unique_ptr<MemberSource> source =
        makeMemberSource(readingSpec(state, context), context.downloader, context.folder);
    const ScrapeResult result = source->read(progress, nullptr);
    applyScrape(state, names, forCheck, result, context, reporter);
    return result;
}

void beginCheck(MonitorState &state, const EngineContext &context, CheckReporter &reporter)
{
    // A snapshot write that was cut short is finished or undone first, so
    // that the check compares with a pair that belongs together.
    switch (recoverSnapshot(context.folder)) {
    case SnapshotRecovery::RolledForward:
    case SnapshotRecovery::Reset:
        loadSnapshot(state, context); // stale when the files cannot be read
        break;
    case SnapshotRecovery::Clean:
    case SnapshotRecovery::RolledBack:
    case SnapshotRecovery::Failed:
        break;
    }
    reporter.appendEvent(checkLine(context.clock(), context.locale));
    state.currentNames.clear();
}

namespace {

// The line of an API's count that the reading does not explain, when the
// event list has not told that difference yet (or one much like it); it
// then counts as told.
std::optional<QByteArray> countDifferenceToTell(MonitorState &state, const CheckOutcome &outcome)
{
    if (outcome.unexplainedCount < 0)
        return std::nullopt;
    const qint64 read = outcome.names.size();
    const qint64 difference = outcome.unexplainedCount - read;
    if (state.countDifferenceTold) {
        const qint64 told = *state.countDifferenceTold;
        const bool sameSign = (told < 0) == (difference < 0);
        const bool alike = sameSign && std::abs(difference) <= 2 * std::abs(told) + 2
                           && 2 * std::abs(difference) + 2 >= std::abs(told);
        if (alike)
            return std::nullopt;
    }
    state.countDifferenceTold = difference;
    return countDifferenceLine(outcome.unexplainedCount, read);
}

// Takes a reading's lists over; false (with the reason) when it did not
// complete, and there is nothing to compare or to save.
bool takeReading(CheckOutcome &outcome, ScrapeResult &&result)
{
    outcome.status = result.status;
    outcome.source = result.source;
    outcome.keyProfile = result.keyProfile;
    outcome.keyState = result.keyState;
    if (result.status != ScrapeResult::Status::Completed) {
        outcome.reason = std::move(result.reason);
        return false;
    }
    outcome.names = std::move(result.names);
    outcome.links = std::move(result.links);
    return true;
}

// Writes the outcome's lists as the snapshot pair, unless cancelled first.
void saveLists(CheckOutcome &outcome, const EngineContext &context, const std::atomic_bool *cancel)
{
    if (cancel && cancel->load()) {
        outcome.status = ScrapeResult::Status::Cancelled;
        return;
    }
    QString error;
    outcome.saved = writeSnapshot(context, outcome.names, outcome.links, outcome.source, &error);
    if (!outcome.saved)
        outcome.reason = error;
    outcome.filesHoldLists = outcome.saved && outcome.names.linesSplitBack() && outcome.links.linesSplitBack();
}

// A member of a list known by his id, and where he stands in it.
struct Entry
{
    qint64 id;
    qsizetype index;
};

// The members of a list that have an id, by id; each id once (the first
// line that names it). The lines without one are in `withoutId`.
std::vector<Entry> entriesById(const LineList &names, const LineList &links, std::vector<qsizetype> &withoutId)
{
    std::vector<Entry> entries;
    entries.reserve(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (const std::optional<qint64> id = memberIdOfLink(links.value(i)))
            entries.push_back({*id, i});
        else
            withoutId.push_back(i);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.id < b.id; });
    entries.erase(std::unique(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.id == b.id; }),
                  entries.end());
    return entries;
}

bool among(const std::vector<qint64> &sorted, qint64 id)
{
    return std::binary_search(sorted.cbegin(), sorted.cend(), id);
}

// The comparison by id, with every change confirmed by the reading's source:
// the report's changes, and the outcome's lists corrected to what was
// confirmed. False, with the outcome's status and reason, when the
// confirmation failed or was cancelled.
bool compareByIdAndConfirm(const LineList &snapshotNames, const LineList &previousLinks, CheckOutcome &outcome,
                           MemberSource *source, const std::atomic_bool *cancel,
                           const QHash<qint64, int> &unconfirmedBefore, MemberChanges &changes,
                           QList<EventLine> &unconfirmedLines)
{
    std::vector<qsizetype> oldWithoutId;
    std::vector<qsizetype> newWithoutId;
    std::vector<Entry> before = entriesById(snapshotNames, previousLinks, oldWithoutId);
    const std::vector<Entry> now = entriesById(outcome.names, outcome.links, newWithoutId);

    // Who is in one list and not in the other.
    std::vector<Entry> gone;
    std::vector<Entry> come;
    std::vector<qint64> asked;
    for (size_t b = 0, n = 0; b < before.size() || n < now.size();) {
        if (n == now.size() || (b < before.size() && before[b].id < now[n].id)) {
            gone.push_back(before[b]);
            asked.push_back(before[b++].id);
        } else if (b == before.size() || now[n].id < before[b].id) {
            come.push_back(now[n]);
            asked.push_back(now[n++].id);
        } else {
            ++b; // there before and now: a new name is no change
            ++n;
        }
    }
    std::vector<Entry>().swap(before); // a large list's table goes before the confirmation

    std::vector<qint64> members;
    std::vector<qint64> unconfirmed; // neither members nor not: kept as the snapshot had them
    QString unconfirmedReason;
    if (!asked.empty()) {
        std::sort(asked.begin(), asked.end());
        MembershipAnswer answer;
        if (source)
            answer = source->membersAmong(asked, cancel);
        else
            answer.reason = QStringLiteral("нет источника, который бы их подтвердил");
        switch (answer.status) {
        case MembershipAnswer::Status::Answered:
            break;
        case MembershipAnswer::Status::Cancelled:
            outcome.status = ScrapeResult::Status::Cancelled;
            return false;
        case MembershipAnswer::Status::Failed:
            outcome.status = ScrapeResult::Status::Failed;
            outcome.reason = QStringLiteral("не удалось подтвердить изменения: %1").arg(answer.reason);
            return false;
        }
        members = std::move(answer.members);
        std::sort(members.begin(), members.end());
        unconfirmed = std::move(answer.unconfirmed);
        std::sort(unconfirmed.begin(), unconfirmed.end());
        unconfirmedReason = answer.unconfirmedReason;
    }

    // Confirmed: a leave whom the community does not have, a join whom it
    // has. A member the source could not answer for stays as the snapshot
    // had him, and is asked about again at the next check.
    std::vector<Entry> stays;   // leaves not confirmed: they stay with their old lines
    std::vector<qint64> dropped; // joins not confirmed: left out
    std::vector<qsizetype> left;
    const auto unanswered = [&](const Entry &entry, const LineList &names, const LineList &links) {
        if (!among(unconfirmed, entry.id))
            return false;
        const int checks = unconfirmedBefore.value(entry.id) + 1;
        outcome.unconfirmedChecks.insert(entry.id, checks);
        if (checks == UnconfirmedChecksTold)
            unconfirmedLines.append(EventLine{unconfirmedLine(names.at(entry.index), links.value(entry.index),
                                                              unconfirmedReason),
                                              links.value(entry.index).toByteArray()});
        return true;
    };
    for (const Entry &entry : gone) {
        if (unanswered(entry, snapshotNames, previousLinks) || among(members, entry.id))
            stays.push_back(entry);
        else
            left.push_back(entry.index);
    }
    std::vector<qsizetype> joined;
    std::vector<qsizetype> droppedLines; // where the joins not confirmed stand in the reading
    for (const Entry &entry : come) {
        if (!unanswered(entry, outcome.names, outcome.links) && among(members, entry.id)) {
            joined.push_back(entry.index);
        } else {
            dropped.push_back(entry.id);
            droppedLines.push_back(entry.index);
        }
    }
    std::sort(left.begin(), left.end());
    std::sort(joined.begin(), joined.end());
    for (const qsizetype i : left)
        changes.left.append(memberLine(LeftPrefix, snapshotNames.at(i), previousLinks, i));
    for (const qsizetype i : joined)
        changes.joined.append(memberLine(JoinedPrefix, outcome.names.at(i), outcome.links, i));

    if (stays.empty() && dropped.empty() && oldWithoutId.empty())
        return true; // the reading as it is

    // A reading whose every line names its own id, in the order of the ids
    // (the API's): corrected within its own lists, with no second copy of a
    // large list. The joins not confirmed go; the leaves not confirmed come
    // back before the first member of a higher id, the old lines without an
    // id at the end.
    bool inIdOrder = newWithoutId.empty() && qsizetype(now.size()) == outcome.names.size();
    for (size_t i = 0; inIdOrder && i < now.size(); ++i)
        inIdOrder = now[i].index == qsizetype(i);
    if (inIdOrder) {
        std::sort(droppedLines.begin(), droppedLines.end());
        std::vector<std::pair<qsizetype, QByteArrayView>> names;
        std::vector<std::pair<qsizetype, QByteArrayView>> links;
        for (const Entry &entry : stays) {
            const qsizetype at = std::upper_bound(now.cbegin(), now.cend(), entry.id,
                                                  [](qint64 id, const Entry &e) { return id < e.id; })
                                 - now.cbegin();
            names.push_back({at, snapshotNames.at(entry.index)});
            links.push_back({at, previousLinks.value(entry.index)});
        }
        for (const qsizetype i : oldWithoutId) {
            names.push_back({qsizetype(now.size()), snapshotNames.at(i)});
            links.push_back({qsizetype(now.size()), previousLinks.value(i)});
        }
        outcome.names.removeAndInsert(droppedLines, names);
        outcome.links.removeAndInsert(droppedLines, links);
        return true;
    }
    // The new snapshot: the members read but the joins not confirmed, and the
    // leaves not confirmed, in the order of their ids; the old lines without
    // an id stay behind them.
    LineList names;
    LineList links;
    names.reserve(outcome.names.size() + qsizetype(stays.size() + oldWithoutId.size()),
                  outcome.names.text().size());
    links.reserve(outcome.links.size() + qsizetype(stays.size() + oldWithoutId.size()),
                  outcome.links.text().size());
    std::sort(dropped.begin(), dropped.end());
    size_t s = 0;
    for (const Entry &entry : now) {
        for (; s < stays.size() && stays[s].id < entry.id; ++s) {
            names.append(snapshotNames.at(stays[s].index));
            links.append(previousLinks.value(stays[s].index));
        }
        if (among(dropped, entry.id))
            continue;
        names.append(outcome.names.at(entry.index));
        links.append(outcome.links.at(entry.index));
    }
    for (; s < stays.size(); ++s) {
        names.append(snapshotNames.at(stays[s].index));
        links.append(previousLinks.value(stays[s].index));
    }
    for (const qsizetype i : newWithoutId) {
        names.append(outcome.names.at(i));
        links.append(outcome.links.value(i));
    }
    for (const qsizetype i : oldWithoutId) {
        names.append(snapshotNames.at(i));
        links.append(previousLinks.value(i));
    }
    names.squeeze();
    links.squeeze();
    outcome.names = std::move(names);
    outcome.links = std::move(links);
    return true;
}

} // namespace

QByteArray unconfirmedLine(QByteArrayView name, QByteArrayView link, const QString &reason)
{
    QByteArray line = "---не удалось проверить, состоит ли в сообществе ";
    line.append(name).append(" (", 2).append(link).append(')');
    if (!reason.isEmpty())
        line += ": " + reason.toUtf8();
    return line;
}

QByteArray countDifferenceLine(qint64 counted, qint64 read)
{
    return QStringLiteral("VK API насчитывает в сообществе участников: %1, а в списке, прочитанном целиком, их %2; "
                          "изменения во время чтения этого не объясняют (так считаются удалённые и заблокированные "
                          "страницы). Список принят как прочитан.")
        .arg(counted)
        .arg(read)
        .toUtf8();
}

QByteArray sourceChangedLine(qsizetype members)
{
    return QStringLiteral("Сохранённый список участников получен другим способом, чем этот: он заменён новым "
                          "(участников: %1). Изменения покажет следующая проверка.")
        .arg(members)
        .toUtf8();
}

CheckOutcome compareAndSave(const LineList &snapshotNames, const LineList &previousLinks,
                            ScrapeResult &&result, const EngineContext &context, const std::atomic_bool *cancel,
                            const CheckSources &sources)
{
    CheckOutcome outcome;
    outcome.unexplainedCount = result.unexplainedCount;
    if (!takeReading(outcome, std::move(result)))
        return outcome;

    if (sources.snapshot != outcome.source) {
        // No line is ever reported across two sources: the reading becomes
        // the snapshot that the next check compares with.
        outcome.sourceChanged = true;
        outcome.lines = {EventLine{sourceChangedLine(outcome.names.size()), {}}, EventLine()};
        saveLists(outcome, context, cancel);
        return outcome;
    }

    MemberChanges changes;
    QList<EventLine> unconfirmed;
    if (outcome.source == MemberSourceKind::Api) {
        if (!compareByIdAndConfirm(snapshotNames, previousLinks, outcome, sources.reading, cancel, sources.unconfirmed,
                                   changes, unconfirmed))
            return outcome;
        // Its tables by id are freed; the browser's search keys of the new
        // list may come next on this thread.
        returnFreedMemory();
    } else {
        changes = compareMembers(snapshotNames, previousLinks, outcome.names, outcome.links);
    }
    outcome.left = int(changes.left.size());
    outcome.joined = int(changes.joined.size());
    outcome.lines = std::move(changes.left);
    outcome.lines.reserve(outcome.left + outcome.joined + unconfirmed.size() + 1);
    for (EventLine &line : changes.joined)
        outcome.lines.append(std::move(line));
    // After the leaves and the joins, where the history looks for them no more.
    outcome.lines.append(unconfirmed);
    outcome.lines.append(EventLine());

    saveLists(outcome, context, cancel);
    return outcome;
}

CheckOutcome saveFirstSnapshot(ScrapeResult &&result, const EngineContext &context, const std::atomic_bool *cancel)
{
    CheckOutcome outcome;
    if (takeReading(outcome, std::move(result)))
        saveLists(outcome, context, cancel);
    return outcome;
}

void applyCheckOutcome(MonitorState &state, CheckOutcome &&outcome, CheckReporter &reporter)
{
    if (takeKeyOutcome(state, reporter, outcome))
        return;
    switch (outcome.status) {
    case ScrapeResult::Status::Offline:
        reporter.showError(offlineCaption(), offlineText());
        reporter.requestEnd();
        return;
    case ScrapeResult::Status::Failed:
        reportFailedCheck(state, reporter, outcome.reason);
        return;
    case ScrapeResult::Status::Cancelled:
        return;
    case ScrapeResult::Status::Completed:
        break;
    }

    // Changes that could not be saved are not reported: the snapshot stays
    // the reference, and the next check that saves reports them once.
    if (outcome.saved) {
        reportChecksPassAgain(state, reporter);
        if (const std::optional<QByteArray> told = countDifferenceToTell(state, outcome); told && !outcome.lines.isEmpty())
            outcome.lines.insert(outcome.lines.size() - 1, EventLine{*told, {}});
        reporter.appendEvents(outcome.lines);
        state.unconfirmedChecks = std::move(outcome.unconfirmedChecks);
    }
    outcome.retiredLinks = std::move(state.previousLinks);
    state.previousLinks = std::move(state.currentLinks);
    LineList names = std::move(outcome.names);
    if (!outcome.saved) {
        // The saved snapshot stays the reference; keep its links with its names.
        state.currentNames = std::move(names);
        state.currentLinks = state.previousLinks;
        reportFailedCheck(state, reporter, outcome.reason);
        return;
    }
    // The names just written are the lines of last.txt: names never hold a
    // line break. Both lists share the one copy.
    state.currentLinks = std::move(outcome.links);
    outcome.retiredNames = std::move(state.snapshotNames);
    state.currentNames = names;
    state.snapshotNames = std::move(names);
    state.snapshotSource = outcome.source;
    reporter.showSnapshot();

    if (outcome.sourceChanged) {
        const QString taken = QString::fromUtf8(sourceChangedLine(state.snapshotNames.size()));
        if (reporter.isTrayIconShown())
            reporter.showBalloon(taken);
        else
            reporter.showMessage(taken);
        return;
    }
    if (reporter.isTrayIconShown())
        reporter.showBalloon(summaryOneLine(outcome.left, outcome.joined));
    else
        reporter.showMessage(summaryThreeLines(outcome.left, outcome.joined));
}

void finishCheck(MonitorState &state, const ScrapeResult &result, const EngineContext &context,
                 CheckReporter &reporter, MemberSource *source)
{
    applyCheckOutcome(state,
                      compareAndSave(state.snapshotNames, state.currentLinks, ScrapeResult(result), context, nullptr,
                                     {state.snapshotSource, source, state.unconfirmedChecks}),
                      reporter);
}

void RunCheck(MonitorState &state, const EngineContext &context, CheckReporter &reporter,
              const ScrapeProgress &progress)
{
    beginCheck(state, context, reporter);
    QString unreadable;
    if (state.snapshotStale && files::isFile(context.folder.filePath(SnapshotNamesFile))
        && !loadSnapshot(state, context, &unreadable)) {
        reportFailedCheck(state, reporter, unreadable);
        return;
    }
    const std::unique_ptr<MemberSource> source =
        makeMemberSource(readingSpec(state, context), context.downloader, context.folder);
    const ScrapeResult result = source->read(progress, nullptr);
    finishCheck(state, result, context, reporter, source.get());
}

} // namespace kessamont
