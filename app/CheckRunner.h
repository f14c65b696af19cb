#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <thread>

namespace kessamont {

class AppContext;
class CheckReporter;
class MemberSnapshot;
struct CheckOutcome;
struct ScrapeResult;

// Runs the checks of the watched community. A check begins on the GUI thread
// (the check line), reads the member list on the shared background reading,
// compares it and writes the new snapshot files on that reading's thread, and
// is finished on the GUI thread when the reading reports back (the report's
// lines in one batch, the new lists, the summary), in the order of a blocking
// check.
//
// Only one check runs at a time: while a check or the first snapshot is being
// read, and until a check's summary box has been closed, a further check is
// not started (timer ticks are delivered inside that modal box).
//
// When there is no saved snapshot (last.txt is missing because the first
// snapshot could not be taken), a check takes the snapshot instead of
// reporting every member as joined; the next check compares against it.
class CheckRunner : public QObject
{
    Q_OBJECT
public:
    CheckRunner(AppContext &context, CheckReporter &reporter, QObject *parent = nullptr);
    ~CheckRunner() override;

    // Starts a check; false when none was started (a reading is under way, or
    // checks are stopped). While the saved snapshot is being loaded the check
    // is not started but held: it starts once the load is done.
    bool start();

    // Whether start() would start a check now.
    bool canStart() const;

    // The saved snapshot is being loaded into the state: checks wait for it.
    // The end of the load starts a check asked for meanwhile (once, however
    // often it was asked for).
    void setSnapshotLoading(bool loading);
    bool snapshotLoading() const { return m_snapshotLoading; }
    bool checkHeldForSnapshot() const { return m_startWhenLoaded; }

    // Whether a check also makes the member browser's snapshot of the lists
    // it wrote, on the reading's thread, search keys included.
    void setPrepareBrowserSnapshot(bool prepare) { m_prepareBrowserSnapshot = prepare; }

    // During a check's finish step: the browser's snapshot of the lists that
    // the check has just written, when last.txt and last_ids.txt hold
    // exactly them; else null (the files must be read).
    std::shared_ptr<const MemberSnapshot> takeWrittenSnapshot() { return std::move(m_written); }

    // True from start() until the check has been finished, its summary box
    // closed included.
    bool isRunning() const { return m_running; }

    // No check starts any more until resume(). A check under way is cancelled
    // and its result is dropped: nothing of it is written; its event line
    // gives `why` as the reason.
    void stopAll(const QString &why = QStringLiteral("выбрано другое сообщество"));
    // Lets checks start again after stopAll().
    void resume() { m_stopped = false; }
    bool isStopped() const { return m_stopped; }

signals:
    void started();
    void finished();

private:
    void onReadingFinished(const kessamont::ScrapeResult &result);
    void finishSnapshot(const kessamont::ScrapeResult &result);
    void reportNotCompleted(const QString &reason);
    void showSummary(const QString &oneLine, const QString &box);
    struct Work;
    void releaseElsewhere(std::shared_ptr<Work> &work);

    AppContext &m_context;
    CheckReporter &m_reporter;
    std::shared_ptr<Work> m_work; // filled by the reading's thread
    std::shared_ptr<const MemberSnapshot> m_written;
    std::thread m_release;                   // frees a finished check's old lists
    bool m_running = false;  // from start() until the finish step has returned
    bool m_reading = false;  // our reading is under way
    QString m_stopReason;
    bool m_takingSnapshot = false;
    bool m_stopped = false;
    bool m_snapshotLoading = false;
    bool m_startWhenLoaded = false;
    bool m_prepareBrowserSnapshot = false;
};

} // namespace kessamont
