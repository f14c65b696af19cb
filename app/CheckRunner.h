#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <thread>

namespace kessamont {

class AppContext;
class CheckReporter;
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
    // checks are stopped).
    bool start();

    // Whether start() would start a check now.
    bool canStart() const;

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
    void releaseElsewhere(std::shared_ptr<CheckOutcome> &outcome);

    AppContext &m_context;
    CheckReporter &m_reporter;
    std::shared_ptr<CheckOutcome> m_outcome; // filled by the reading's thread
    std::thread m_release;                   // frees a finished check's old lists
    bool m_running = false;  // from start() until the finish step has returned
    bool m_reading = false;  // our reading is under way
    QString m_stopReason;
    bool m_takingSnapshot = false;
    bool m_stopped = false;
};

} // namespace kessamont
