#pragma once

#include "CheckReporter.h"
#include "MemberScraper.h"
#include "MemberSource.h"
#include "MemberSourceKind.h"

#include "LineList.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QTime>

#include <atomic>
#include <functional>
#include <optional>

namespace kessamont {

class Downloader;
struct CheckOutcome;
struct MonitorState;
struct SnapshotRead;

// What the engine needs from its surroundings: the program's folder (where
// every file lives), the download tool, the clock and the regional format.
struct EngineContext
{
    QDir folder;
    Downloader &downloader;
    std::function<QTime()> clock = [] { return QTime::currentTime(); };
    QLocale locale = QLocale::system();
    ScrapeLimits scrapeLimits = {};
    ApiReadingLimits apiLimits = {};
};

// What the state says a reading is to read: its source, the community, the
// key, and the context's limits.
MemberSourceSpec readingSpec(const MonitorState &state, const EngineContext &context);

inline const QString SnapshotNamesFile = QStringLiteral("last.txt");
inline const QString SnapshotLinksFile = QStringLiteral("last_ids.txt");

struct MemberChanges
{
    QList<EventLine> left;
    QList<EventLine> joined;
};

// The members who left (snapshot names that occur nowhere in the current
// names' joined text) and who joined (the reverse), with their lines. A name
// counts as present when it equals an entry of the other list or is part of
// one; an empty name is never present. A links list shorter than its names
// list gives an empty link.
MemberChanges compareMembers(const LineList &snapshotNames, const LineList &previousLinks,
                             const LineList &currentNames, const LineList &currentLinks);

// "<time>: проведена проверка." with the time of day in the regional long
// format, without the time zone that the format may carry.
QByteArray checkLine(const QTime &time, const QLocale &locale);

QString summaryOneLine(int left, int joined);
QString summaryThreeLines(int left, int joined);

// The Russian line that stands in the event list for a check that was not completed.
QByteArray incompleteCheckLine(const QString &reason);

// Reports a check that was not completed: its line and the separator in the
// event list, and, when `announce` is set, a balloon when the main window is
// in the tray.
void reportIncompleteCheck(CheckReporter &reporter, const QString &reason, bool announce = true);

// Reports a check that failed for `reason` and counts it in the run of
// failures: only the first failure of a run (or one with a new reason) gets
// the balloon, the others their event line.
void reportFailedCheck(MonitorState &state, CheckReporter &reporter, const QString &reason);

// Reports a reading that failed because the API refused the key (expired
// or revoked): the checks wait for a new key (state.keyRefused) and do not
// try again meanwhile; told once, with its line and, when the main window is
// in the tray, the balloon "Ключ доступа истёк: вставьте новый …".
// `firstSnapshot`: the first snapshot at start-up, whose own line it is.
void reportKeyRefused(MonitorState &state, CheckReporter &reporter, const QString &reason, ApiKeyState keyState,
                      bool firstSnapshot = false);

// Takes what a reading found of its key into the state; true when the key
// was refused (reported with reportKeyRefused, nothing else to report).
bool takeKeyOutcome(MonitorState &state, CheckReporter &reporter, const CheckOutcome &outcome,
                    bool firstSnapshot = false);

// The line of a check asked for while the checks wait for a new key.
QByteArray checksWaitForKeyLine();

// The line that opens the report of the first good check after failures.
QByteArray checksPassAgainLine();

// Ends a run of failures with a good check: its line in the event list.
void reportChecksPassAgain(MonitorState &state, CheckReporter &reporter);

// The Russian line that stands in the event list when the first snapshot of a
// community could not be taken.
QByteArray firstSnapshotFailedLine(const QString &reason);

// The Russian line that stands in the event list when a snapshot taken
// instead of a check (or at start-up) could not be written.
QByteArray snapshotNotSavedLine(const QString &reason);

// Reports that snapshot: its line and the separator in the event list, and a
// balloon when the main window is in the tray.
void reportSnapshotNotSaved(CheckReporter &reporter, const QString &reason);

// The texts of the no-connection error box.
QString offlineCaption();
QString offlineText();

// Applies a reading of the member list to the program's lists, as the
// scrape of a check (forCheck) or of the first snapshot leaves them. Returns
// whether the lists were replaced. A reading that did not complete changes
// nothing; Offline shows the connection error and asks the application to end.
// A first snapshot (forCheck false) is written to both snapshot files; when
// that fails it is reported and nothing changes.
bool applyScrape(MonitorState &state, LineList &names, bool forCheck, const ScrapeResult &result,
                 const EngineContext &context, CheckReporter &reporter);

// Reads the member list (from the state's source) into `names` and the links
// into currentLinks; for the first snapshot (forCheck false) writes both
// snapshot files. Blocks until done.
ScrapeResult ScrapeMembers(MonitorState &state, LineList &names, bool forCheck,
                           const EngineContext &context, CheckReporter &reporter,
                           const ScrapeProgress &progress = {});

// What the windowless part of a check hands to the windows.
struct CheckOutcome
{
    ScrapeResult::Status status = ScrapeResult::Status::Failed; // of the reading
    // The source that read the members: the source of the new snapshot.
    MemberSourceKind source = MemberSourceKind::Pages;
    // The snapshot was taken by another source (or by none that can be
    // told): nothing was compared, the reading was saved as a new first
    // snapshot, and `lines` say so.
    bool sourceChanged = false;
    QString reason;          // why a reading failed, or why the snapshot was not saved
    // The API's: what its key is, as the reading found or kept it, and
    // whether the reading failed because the key was refused.
    std::optional<ApiKeyProfile> keyProfile;
    ApiKeyState keyState = ApiKeyState::Accepted;
    QList<EventLine> lines;  // left lines, joined lines, the separator
    int left = 0;
    int joined = 0;
    LineList names;          // the members read: the new snapshot
    LineList links;          // the links that pair with them
    // The API's count, when it differs from the members read by more than
    // the changes during the reading explain; -1 when it does not.
    qint64 unexplainedCount = -1;
    // The members whose changes could not be confirmed, with the checks in
    // a row that could not (MonitorState::unconfirmedChecks after this check).
    QHash<qint64, int> unconfirmedChecks;
    bool saved = false;      // both snapshot files hold names and links
    // Read back, the files give exactly `names` and `links`: they were saved
    // and no entry holds a line break. Else whoever shows the snapshot must
    // read the files.
    bool filesHoldLists = false;

    // The lists that the outcome replaced in the state, left here by
    // applyCheckOutcome, so that whoever drops the outcome decides on which
    // thread a large community's old lists are freed.
    LineList retiredNames;
    LineList retiredLinks;
};

// Puts what reading the saved snapshot found into the state: its lists, or,
// when the files could not be read, no lists and the state marked stale.
void applySnapshotRead(MonitorState &state, SnapshotRead &&read);

// Why a check cannot compare with a snapshot that reading did not bring.
QString snapshotUnreadableReason(const SnapshotRead &read);

// Reads last.txt and last_ids.txt into the state, blocking (applySnapshotRead);
// false, with *error, when they could not be read.
bool loadSnapshot(MonitorState &state, const EngineContext &context, QString *error = nullptr);

// A check in its stages, so that the slow work stays off the thread of the
// windows: beginCheck (the check line; first it finishes or undoes an
// interrupted snapshot write) and applyCheckOutcome run where the
// windows live; the reading and compareAndSave may run on a worker.
void beginCheck(MonitorState &state, const EngineContext &context, CheckReporter &reporter);

// What a check knows besides the lists it compares: which source took the
// saved snapshot, and the source that made the reading (it confirms the
// changes that a comparison by id finds).
struct CheckSources
{
    std::optional<MemberSourceKind> snapshot = MemberSourceKind::Pages;
    MemberSource *reading = nullptr;
    // The members whose changes the checks before could not confirm, with
    // how many checks in a row (MonitorState::unconfirmedChecks).
    QHash<qint64, int> unconfirmed = {};
};

// A member's state that the API would not confirm for three checks in a row:
// the line that says so, once, in place of a leave or a join.
QByteArray unconfirmedLine(QByteArrayView name, QByteArrayView link, const QString &reason);

// Checks in a row that cannot confirm a member's change before it is told.
inline constexpr int UnconfirmedChecksTold = 3;

// The line that tells that the API counts `counted` members where the
// reading, whole by its joints, found `read`.
QByteArray countDifferenceLine(qint64 counted, qint64 read);

// The line (and the summary) of a check whose reading came from another
// source than the saved snapshot: saved as a new first snapshot instead.
QByteArray sourceChangedLine(qsizetype members);

// Compares a completed reading with the saved snapshot (its names and the
// links that pair with them), builds every line of the report with the counts,
// and writes the new snapshot files. Takes the reading's lists over. Touches
// no window and no program state, so it can run on a worker. When `cancel` is
// set before the files are written, nothing is written and the outcome is
// Cancelled.
//
// How members are told apart is the reading's: the pages' by name (a name
// that occurs nowhere in the other list), the API's by id (a link /id<N>
// that the other list lacks; a member who renamed is neither, and the new
// snapshot holds his new name). Every leave and join found by id is
// confirmed by the reading's source (groups.isMember) before anything is
// reported: one that is not confirmed is not reported, and the new snapshot
// is corrected to what was confirmed (a leave not confirmed keeps its old
// name and link, a join not confirmed is left out). A member the source
// could not answer for (MembershipAnswer::unconfirmed) is kept the same way,
// so that the next check asks again; at the third check in a row that
// cannot, one line says so (unconfirmedLine). A confirmation that fails
// fails the check: nothing reported, nothing written. A snapshot of
// another source than the reading's is never compared with it: the reading
// is saved as a new first snapshot instead (sourceChanged).
CheckOutcome compareAndSave(const LineList &snapshotNames, const LineList &previousLinks,
                            ScrapeResult &&result, const EngineContext &context,
                            const std::atomic_bool *cancel = nullptr, const CheckSources &sources = {});

// Writes a completed reading as the first snapshot of the community (both
// files or neither) instead of comparing it: what a check does when there is
// no snapshot yet. Worker-safe, like compareAndSave; the outcome has no lines.
CheckOutcome saveFirstSnapshot(ScrapeResult &&result, const EngineContext &context,
                               const std::atomic_bool *cancel = nullptr);

// Shows an outcome: the report's lines in one batch, the new lists moved into
// the state, the browser's snapshot and the summary; or the failure. An
// API's count that the reading does not explain is told once among the
// lines (countDifferenceLine), and again only when the difference changes
// much (its sign, or more than twice or less than half of what was told).
void applyCheckOutcome(MonitorState &state, CheckOutcome &&outcome, CheckReporter &reporter);

// Both parts in a row, on the calling thread.
void finishCheck(MonitorState &state, const ScrapeResult &result, const EngineContext &context,
                 CheckReporter &reporter, MemberSource *source = nullptr);

// One whole check, blocking: the check line, the reading (from the state's
// source), the report, the new snapshot and the summary. A stale state reads
// the saved snapshot first; a snapshot that cannot be read fails the check
// before anything is downloaded.
void RunCheck(MonitorState &state, const EngineContext &context, CheckReporter &reporter,
              const ScrapeProgress &progress = {});

} // namespace kessamont
