#pragma once

#include "MemberScraper.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QList>
#include <QLocale>
#include <QTime>

#include <functional>

namespace kessamont {

class CheckReporter;
class Downloader;
struct MonitorState;

// What the engine needs from its surroundings: the program's folder (where
// every file lives), the download tool, the clock and the regional format.
struct EngineContext
{
    QDir folder;
    Downloader &downloader;
    std::function<QTime()> clock = [] { return QTime::currentTime(); };
    QLocale locale = QLocale::system();
    ScrapeLimits scrapeLimits = {};
};

inline const QString SnapshotNamesFile = QStringLiteral("last.txt");
inline const QString SnapshotLinksFile = QStringLiteral("last_ids.txt");

// One event line with the link it names (empty when it names none).
struct EventLine
{
    QByteArray text;
    QByteArray link;
    bool operator==(const EventLine &) const = default;
};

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
MemberChanges compareMembers(const QByteArrayList &snapshotNames, const QByteArrayList &previousLinks,
                             const QByteArrayList &currentNames, const QByteArrayList &currentLinks);

// "<time>: проведена проверка." with the time of day in the regional long
// format, without the time zone that the format may carry.
QByteArray checkLine(const QTime &time, const QLocale &locale);

QString summaryOneLine(int left, int joined);
QString summaryThreeLines(int left, int joined);

// The Russian line that stands in the event list for a check that was not completed.
QByteArray incompleteCheckLine(const QString &reason);

// Reports a check that was not completed: its line and the separator in the
// event list, and a balloon when the main window is in the tray.
void reportIncompleteCheck(CheckReporter &reporter, const QString &reason);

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
bool applyScrape(MonitorState &state, QByteArrayList &names, bool forCheck, const ScrapeResult &result,
                 const EngineContext &context, CheckReporter &reporter);

// Reads the member list into `names` and the links into currentLinks; for the
// first snapshot (forCheck false) writes both snapshot files. Blocks until done.
ScrapeResult ScrapeMembers(MonitorState &state, QByteArrayList &names, bool forCheck,
                           const EngineContext &context, CheckReporter &reporter,
                           const ScrapeProgress &progress = {});

// A check in its three stages, so that the reading can run on another thread:
// beginCheck and finishCheck run where the windows live. beginCheck first
// finishes or undoes an interrupted snapshot write.
void beginCheck(MonitorState &state, const EngineContext &context, CheckReporter &reporter);
void finishCheck(MonitorState &state, const ScrapeResult &result, const EngineContext &context,
                 CheckReporter &reporter);

// One whole check, blocking: the check line, the reading, the report, the new
// snapshot and the summary.
void RunCheck(MonitorState &state, const EngineContext &context, CheckReporter &reporter,
              const ScrapeProgress &progress = {});

} // namespace kessamont
