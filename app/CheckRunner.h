#pragma once

#include "CheckReporter.h"

#include <QObject>
#include <QString>

#include <memory>
#include <thread>

namespace kessamont {

class AppContext;
class MemberSnapshot;
class ReadingRecorder;
struct CheckOutcome;
struct ScrapeResult;
struct SnapshotRead;

// The one owner of the community's snapshot: it loads the saved snapshot at
// start-up, takes the first one, and runs the checks. Whatever is slow runs
// off the GUI thread: the files are read on a loader thread; the member list
// is read on the shared background reading, on whose thread the comparison,
// the writing of the snapshot files and the browser's search keys are made.
// The GUI thread only puts the lists into the state and reports, in the
// order of a blocking check. The member browser only shows what it is given.
//
// Only one check runs at a time: while a check or a snapshot is being read,
// and until a check's summary box has been closed, a further check is not
// started (timer ticks are delivered inside that modal box).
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

    // Once at start-up, with a community registered: starts loading the saved
    // snapshot into the state on a loader thread, or, when there is none yet,
    // starts taking the first one. Returns at once.
    void startUp();

    // Starts a check; false when none was started now. While the saved
    // snapshot is loaded or the first one taken at start-up, the check is
    // held and starts once that is done (once, however often it was asked
    // for); after a first snapshot that failed it is dropped, and the next
    // check takes the snapshot. When the state does not hold what the files
    // hold (their load failed, a recovery changed them), the check reads
    // them first, and fails with the reason when they cannot be read.
    bool start();

    // Whether start() would start a check now.
    bool canStart() const;

    // The API refused the key at a reading: no check starts (and nothing is
    // said again) until the state holds a new key.
    bool waitsForKey() const;

    // The saved snapshot is being loaded, or the first one taken at start-up:
    // checks asked for meanwhile wait for it.
    bool preparing() const { return m_loading || m_takingFirstSnapshot; }
    bool snapshotLoading() const { return m_loading; }
    bool takingFirstSnapshot() const { return m_takingFirstSnapshot; }
    bool checkHeldForSnapshot() const { return m_startWhenReady; }

    // Returns once no load of the saved snapshot is under way (tests and
    // measurements); what the load hands over has been delivered.
    void waitForLoad();

    // Where each finished reading is recorded besides the snapshot (on the
    // reading's thread); null: nowhere.
    void setRecorder(std::shared_ptr<ReadingRecorder> recorder) { m_recorder = std::move(recorder); }

    // Whether a snapshot also makes the member browser's snapshot of its
    // lists off the GUI thread, search keys included.
    void setPrepareBrowserSnapshot(bool prepare) { m_prepareBrowserSnapshot = prepare; }

    // While the browser is told to show the new snapshot: the browser's
    // snapshot of the lists that last.txt and last_ids.txt hold exactly; else
    // null (the files must be read).
    std::shared_ptr<const MemberSnapshot> takeWrittenSnapshot() { return std::move(m_written); }

    // True from start() until the check has been finished, its summary box
    // closed included.
    bool isRunning() const { return m_running; }

    // No check starts any more until resume(). A check under way is cancelled
    // and its result is dropped, unless its snapshot files were written
    // already; its event line gives `why` as the reason.
    void stopAll(const QString &why = QStringLiteral("выбрано другое сообщество"));
    // Lets checks start again after stopAll().
    void resume() { m_stopped = false; }

    // The program ends: no check starts any more, and the reading under way
    // is stopped and waited for. One that stopped before its snapshot write
    // has written nothing (its line says so); one whose snapshot files are
    // written reports its lines to the event list (and so to the journal)
    // before this returns. Nothing is shown any more: no box, no balloon, no
    // new list in the browser.
    void endWithProgram();
    bool isStopped() const { return m_stopped; }

signals:
    void started();  // a check
    void finished(); // a check, its summary box closed
    // A reading of the member list has started (a check's or a snapshot's).
    void readingStarted();
    // The first snapshot taken at start-up is saved, or not.
    void firstSnapshotFinished(bool saved);
    // The saved snapshot is being read; the browser shows it once it is in
    // (CheckReporter::showSnapshot).
    void snapshotLoadStarted();

private:
    enum class Reading { Check, Snapshot, FirstSnapshot };

    // The window as the checks report to it; once the program ends, only
    // the lines reach it.
    class Reporter : public CheckReporter
    {
    public:
        explicit Reporter(CheckReporter &window)
            : m_window(window)
        {
        }
        bool ending = false;

        void appendEvent(const QByteArray &line, const QByteArray &link = {}) override { m_window.appendEvent(line, link); }
        void appendEvents(const QList<EventLine> &lines) override { m_window.appendEvents(lines); }
        bool isTrayIconShown() const override { return ending || m_window.isTrayIconShown(); }
        void showBalloon(const QString &text) override
        {
            if (!ending)
                m_window.showBalloon(text);
        }
        void showMessage(const QString &text) override
        {
            if (!ending)
                m_window.showMessage(text);
        }
        void showSnapshot() override
        {
            if (!ending)
                m_window.showSnapshot();
        }
        void showError(const QString &caption, const QString &text) override
        {
            if (!ending)
                m_window.showError(caption, text);
        }
        void requestEnd() override
        {
            if (!ending)
                m_window.requestEnd();
        }

    private:
        CheckReporter &m_window;
    };
    struct Work;

    void startLoad();
    void onLoaded(SnapshotRead &read, std::shared_ptr<const MemberSnapshot> prepared);
    bool startReading(Reading kind);
    void onReadingFinished(const kessamont::ScrapeResult &result);
    void finishSnapshot(CheckOutcome &outcome, bool atStartUp);
    void reportHistory(const QString &error);
    void endCheck();
    void startHeldCheck();
    void showSummary(const QString &oneLine, const QString &box);
    void releaseElsewhere(std::shared_ptr<Work> &work);

    AppContext &m_context;
    Reporter m_reporter;
    std::shared_ptr<Work> m_work; // filled by the reading's thread
    std::shared_ptr<const MemberSnapshot> m_written;
    std::thread m_loader;   // reads the saved snapshot
    std::thread m_release;  // frees a finished reading's old lists
    Reading m_kind = Reading::Check;
    bool m_running = false;   // a check, from start() until its finish step has returned
    bool m_reading = false;   // our reading is under way
    bool m_loading = false;   // the saved snapshot is being read
    bool m_loadForCheck = false; // the check under way waits for that load
    bool m_takingFirstSnapshot = false; // at start-up
    bool m_startWhenReady = false;
    bool m_stopped = false;
    QString m_stopReason;
    bool m_prepareBrowserSnapshot = false;
    std::shared_ptr<ReadingRecorder> m_recorder;
    bool m_historyFailing = false; // the last reading could not be recorded, and the user was told
};

} // namespace kessamont
