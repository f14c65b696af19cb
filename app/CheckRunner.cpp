#include "CheckRunner.h"
#include "CheckRunnerPauses.h"

#include "AppContext.h"
#include "BackgroundScrape.h"
#include "CheckReporter.h"
#include "EventLoopWait.h"
#include "MemberCheck.h"
#include "MemberSearch.h"
#include "ReadingRecorder.h"
#include "SettingsFile.h"
#include "SnapshotStore.h"
#include "TextFiles.h"

#include <QCoreApplication>
#include <QMutex>
#include <QScopeGuard>

#include <utility>

namespace kessamont {

// What the reading's thread makes of a check or a snapshot for the GUI thread.
struct CheckRunner::Work
{
    CheckOutcome outcome;
    // The browser's snapshot of the lists written, when the files hold
    // exactly them (and the browser wants it).
    std::shared_ptr<const MemberSnapshot> written;
    // Why the reading could not be recorded in the history; empty when it was.
    QString historyError;
};

namespace {

// Shown by the browser as it is: its names folded here, on the reading's
// thread, not on the GUI thread or at the first key typed.
std::shared_ptr<const MemberSnapshot> browserSnapshot(const CheckOutcome &outcome)
{
    if (!outcome.filesHoldLists)
        return nullptr;
    auto snapshot = std::make_shared<MemberSnapshot>(outcome.names, outcome.links);
    snapshot->keys();
    return snapshot;
}

QMutex pauseMutex;
std::function<void()> browserSnapshotPause; // tests only

// The browser's snapshot of the lists written, unless the reading was told
// to stop meanwhile (nobody shows it then: the program ends, or the files
// are read again for another community's or source's start).
std::shared_ptr<const MemberSnapshot> browserSnapshotUnlessStopped(const CheckOutcome &outcome,
                                                                    const std::atomic_bool &cancel)
{
    std::function<void()> pause;
    {
        QMutexLocker lock(&pauseMutex);
        pause = browserSnapshotPause;
    }
    if (pause)
        pause();
    return cancel ? nullptr : browserSnapshot(outcome);
}

} // namespace

void setBrowserSnapshotPause(std::function<void()> pause)
{
    QMutexLocker lock(&pauseMutex);
    browserSnapshotPause = std::move(pause);
}

CheckRunner::CheckRunner(AppContext &context, CheckReporter &reporter, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_reporter(reporter)
{
    connect(&m_context.scrape, &BackgroundScrape::finished, this, &CheckRunner::onReadingFinished);
}

CheckRunner::~CheckRunner()
{
    // A load under way reports to this object: it ends first.
    if (m_loader.joinable())
        m_loader.join();
    if (m_release.joinable())
        m_release.join();
}

void CheckRunner::startUp()
{
    if (!files::isFile(m_context.file(settings::FileName)))
        return; // no community registered: nothing to load or take in this run
    if (files::isFile(m_context.file(SnapshotNamesFile)))
        startLoad();
    else
        m_takingFirstSnapshot = startReading(Reading::FirstSnapshot);
}

bool CheckRunner::waitsForKey() const
{
    return m_context.state.keyRefused && m_context.state.source == MemberSourceKind::Api;
}

bool CheckRunner::canStart() const
{
    return !m_stopped && !waitsForKey() && !m_running && !preparing() && !m_context.scrape.isRunning();
}

bool CheckRunner::start()
{
    if (m_stopped || m_running || waitsForKey())
        return false;
    if (preparing()) {
        // Compared against the snapshot once it is in the state.
        m_startWhenReady = true;
        return false;
    }
    if (!canStart())
        return false;

    MonitorState &state = m_context.state;
    beginCheck(state, m_context.engine, m_reporter); // may finish an interrupted snapshot write
    m_running = true;
    emit started();
    if (!files::isFile(m_context.file(SnapshotNamesFile))) {
        if (!startReading(Reading::Snapshot)) {
            reportIncompleteCheck(m_reporter, QStringLiteral("уже идёт чтение списка участников"));
            endCheck();
        }
        return true;
    }
    if (state.snapshotStale) {
        // What the state holds is not what the files hold: they are read
        // first, off this thread, and the reading starts once they are in.
        m_loadForCheck = true;
        startLoad();
        return true;
    }
    if (!startReading(Reading::Check)) {
        reportIncompleteCheck(m_reporter, QStringLiteral("уже идёт чтение списка участников"));
        endCheck();
    }
    return true;
}

void CheckRunner::startLoad()
{
    if (m_loader.joinable())
        m_loader.join(); // an earlier load, long done
    m_loading = true;
    m_context.state.snapshotStale = true; // until the lists are in
    emit snapshotLoadStarted();
    const QDir folder = m_context.folder;
    const bool prepare = m_prepareBrowserSnapshot;
    // With a million members reading the files takes most of a second: the
    // windows are up and answering meanwhile.
    m_loader = std::thread([this, folder, prepare] {
        auto read = std::make_shared<SnapshotRead>(readSnapshot(folder));
        std::shared_ptr<const MemberSnapshot> prepared;
        if (prepare && read->status == SnapshotRead::Status::Read)
            prepared = std::make_shared<MemberSnapshot>(read->names, read->links);
        QMetaObject::invokeMethod(
            this, [this, read, prepared = std::move(prepared)]() mutable { onLoaded(*read, std::move(prepared)); },
            Qt::QueuedConnection);
    });
}

void CheckRunner::waitForLoad()
{
    waitInEventLoop([this] { return !m_loading; });
}

void CheckRunner::onLoaded(SnapshotRead &read, std::shared_ptr<const MemberSnapshot> prepared)
{
    if (m_loader.joinable())
        m_loader.join(); // it has posted this and ends
    m_loading = false;
    const bool loaded = read.status == SnapshotRead::Status::Read;
    const QString unreadable = loaded ? QString() : snapshotUnreadableReason(read);
    MonitorState &state = m_context.state;
    applySnapshotRead(state, std::move(read));
    // The lists read are the files' lines: the browser shows them as they
    // are. When the files could not be read it tries them itself.
    m_written = std::move(prepared);
    m_reporter.showSnapshot();
    m_written.reset();

    if (!std::exchange(m_loadForCheck, false)) {
        startHeldCheck();
        return;
    }
    // The check that waited for the files.
    if (m_stopped) {
        reportIncompleteCheck(m_reporter, m_stopReason);
        endCheck();
    } else if (!loaded) {
        reportFailedCheck(state, m_reporter, unreadable);
        endCheck();
    } else if (!startReading(Reading::Check)) {
        reportIncompleteCheck(m_reporter, QStringLiteral("уже идёт чтение списка участников"));
        endCheck();
    }
}

bool CheckRunner::startReading(Reading kind)
{
    const MonitorState &state = m_context.state;
    auto work = std::make_shared<Work>();
    BackgroundScrape::AfterReading afterReading;
    const bool prepare = m_prepareBrowserSnapshot;
    ReadingRecorder::Reading reading{state.communityAddress, QDateTime::currentDateTime(), {},
                                     kind != Reading::Check};
    // The history is written after the snapshot files, on the same thread;
    // it never holds up or fails the check.
    auto recordReading = [recorder = m_recorder](const std::shared_ptr<Work> &work,
                                                 ReadingRecorder::Reading &reading) {
        if (!recorder)
            return;
        reading.ended = QDateTime::currentDateTime();
        work->historyError = recorder->record(reading, work->outcome);
    };
    if (kind == Reading::Check) {
        // The comparison (with the confirmation of the changes by the
        // reading's source) and the new snapshot files are made on the
        // reading's thread; the lists it compares with are shared, not copied.
        afterReading = [work, snapshot = state.snapshotNames, links = state.currentLinks,
                        snapshotSource = state.snapshotSource, unconfirmed = state.unconfirmedChecks,
                        engine = m_context.engine, prepare, reading,
                        recordReading](ScrapeResult &result, MemberSource &source,
                                       const std::atomic_bool &cancel) mutable {
            work->outcome = compareAndSave(snapshot, links, std::move(result), engine, &cancel,
                                           {snapshotSource, &source, unconfirmed});
            recordReading(work, reading);
            if (prepare)
                work->written = browserSnapshotUnlessStopped(work->outcome, cancel);
        };
    } else {
        afterReading = [work, engine = m_context.engine, prepare, reading,
                        recordReading](ScrapeResult &result, MemberSource &, const std::atomic_bool &cancel) mutable {
            work->outcome = saveFirstSnapshot(std::move(result), engine, &cancel);
            recordReading(work, reading);
            if (prepare)
                work->written = browserSnapshotUnlessStopped(work->outcome, cancel);
        };
    }
    // The source, the community and the key that the state names now.
    if (!m_context.scrape.start(readingSpec(state, m_context.engine), std::move(afterReading)))
        return false;
    m_work = std::move(work);
    m_kind = kind;
    m_reading = true;
    emit readingStarted();
    return true;
}

void CheckRunner::stopAll(const QString &why)
{
    m_stopped = true;
    m_startWhenReady = false;
    m_stopReason = why;
    if (m_reading)
        m_context.scrape.cancel();
}

void CheckRunner::endWithProgram()
{
    m_reporter.ending = true;
    stopAll(QStringLiteral("программа завершается"));
    // Its end, reported to this object, is delivered here: the event loop
    // has ended.
    if (m_reading)
        m_context.scrape.waitForFinished(-1);
}

void CheckRunner::onReadingFinished(const ScrapeResult &)
{
    if (!m_reading)
        return; // not a reading of ours
    m_reading = false;
    std::shared_ptr<Work> work = std::exchange(m_work, nullptr);
    const Reading kind = m_kind;
    if (kind == Reading::FirstSnapshot)
        m_takingFirstSnapshot = false;
    MonitorState &state = m_context.state;
    CheckOutcome &outcome = work->outcome;

    if (m_stopped && !outcome.saved) {
        // The checks were stopped meanwhile (another community is being
        // chosen): this reading must not become anybody's snapshot. Once its
        // files are written, though, they are what is saved, and shown as such.
        if (kind != Reading::FirstSnapshot)
            reportIncompleteCheck(m_reporter, m_stopReason);
    } else if (kind == Reading::Check) {
        // The check stays running while its summary box is open: a timer
        // tick or a menu command inside that box must not start a second one.
        m_written = work->written; // taken by the browser when the outcome shows the snapshot
        applyCheckOutcome(state, std::move(outcome), m_reporter);
        m_written.reset();
    } else {
        m_written = work->written;
        finishSnapshot(outcome, kind == Reading::FirstSnapshot);
        m_written.reset();
    }
    // Behind the report, so that a check's lines stay together.
    reportHistory(work->historyError);
    // A large community's replaced lists take a while to free: not here.
    releaseElsewhere(work);

    if (kind != Reading::FirstSnapshot) {
        endCheck();
        return;
    }
    const bool saved = files::isFile(m_context.file(SnapshotNamesFile)) && !state.snapshotStale;
    emit firstSnapshotFinished(saved);
    if (saved) {
        startHeldCheck();
    } else {
        // Nothing to compare with: the held check is dropped, and the next
        // check takes the snapshot instead.
        m_startWhenReady = false;
    }
}

void CheckRunner::finishSnapshot(CheckOutcome &outcome, bool atStartUp)
{
    MonitorState &state = m_context.state;
    if (takeKeyOutcome(state, m_reporter, outcome, atStartUp))
        return;
    switch (outcome.status) {
    case ScrapeResult::Status::Offline:
        m_reporter.showError(offlineCaption(), offlineText());
        m_reporter.requestEnd();
        return;
    case ScrapeResult::Status::Cancelled:
        return;
    case ScrapeResult::Status::Failed:
        if (atStartUp)
            m_reporter.appendEvent(firstSnapshotFailedLine(outcome.reason));
        else
            reportFailedCheck(state, m_reporter, outcome.reason);
        return;
    case ScrapeResult::Status::Completed:
        break;
    }
    if (!outcome.saved) {
        // A snapshot that is not on the disk is no snapshot: the lists stay
        // as they were, and the next check finds no last.txt and tries again.
        reportSnapshotNotSaved(m_reporter, outcome.reason);
        return;
    }
    outcome.retiredNames = std::exchange(state.snapshotNames, outcome.names);
    outcome.retiredLinks = std::exchange(state.currentLinks, std::move(outcome.links));
    state.previousLinks.clear();
    state.snapshotStale = false;
    state.snapshotSource = outcome.source;
    m_reporter.showSnapshot();
    if (atStartUp)
        return;

    reportChecksPassAgain(state, m_reporter);
    const QString taken = QStringLiteral("Список участников сохранён (участников: %1). "
                                         "Изменения покажет следующая проверка.")
                              .arg(state.snapshotNames.size());
    m_reporter.appendEvent(taken.toUtf8());
    m_reporter.appendEvent(QByteArray());
    showSummary(taken, taken);
}

void CheckRunner::reportHistory(const QString &error)
{
    if (error.isEmpty()) {
        m_historyFailing = false;
        return;
    }
    // Told once for a run of failures; every next reading tries again.
    if (std::exchange(m_historyFailing, true))
        return;
    m_reporter.appendEvent(QStringLiteral("История сообщества не записана: %1. "
                                          "Список участников сохранён; следующая проверка запишет историю снова.")
                               .arg(error)
                               .toUtf8());
}

void CheckRunner::endCheck()
{
    m_running = false;
    emit finished();
}

void CheckRunner::startHeldCheck()
{
    if (std::exchange(m_startWhenReady, false))
        start();
}

void CheckRunner::releaseElsewhere(std::shared_ptr<Work> &work)
{
    if (m_release.joinable())
        m_release.join(); // the last one, long done
    m_release = std::thread([dropped = std::move(work)]() mutable { dropped.reset(); });
}

void CheckRunner::showSummary(const QString &oneLine, const QString &box)
{
    if (m_reporter.isTrayIconShown())
        m_reporter.showBalloon(oneLine);
    else
        m_reporter.showMessage(box);
}

} // namespace kessamont
