#include "CheckRunner.h"

#include "AppContext.h"
#include "BackgroundScrape.h"
#include "CheckReporter.h"
#include "MemberCheck.h"
#include "MemberSearch.h"
#include "TextFiles.h"

#include <QScopeGuard>

#include <utility>

namespace kessamont {

// What the reading's thread makes of a check for the GUI thread.
struct CheckRunner::Work
{
    CheckOutcome outcome;
    // The browser's snapshot of the lists written, when the files hold
    // exactly them (and the browser wants it).
    std::shared_ptr<const MemberSnapshot> written;
};

CheckRunner::CheckRunner(AppContext &context, CheckReporter &reporter, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_reporter(reporter)
{
    connect(&m_context.scrape, &BackgroundScrape::finished, this, &CheckRunner::onReadingFinished);
}

bool CheckRunner::canStart() const
{
    return !m_stopped && !m_running && !m_snapshotLoading && !m_context.scrape.isRunning();
}

void CheckRunner::setSnapshotLoading(bool loading)
{
    m_snapshotLoading = loading;
    if (!loading && std::exchange(m_startWhenLoaded, false))
        start();
}

bool CheckRunner::start()
{
    if (m_snapshotLoading && !m_stopped) {
        // Compared against the saved snapshot once it is in the state.
        m_startWhenLoaded = true;
        return false;
    }
    if (!canStart())
        return false;

    MonitorState &state = m_context.state;
    beginCheck(state, m_context.engine, m_reporter); // may finish an interrupted snapshot write
    m_takingSnapshot = !files::isFile(m_context.file(SnapshotNamesFile));
    BackgroundScrape::AfterReading compare;
    if (!m_takingSnapshot) {
        // The comparison and the new snapshot files are made on the reading's
        // thread; the lists it compares with are shared, not copied.
        auto work = std::make_shared<Work>();
        compare = [work, snapshot = state.snapshotNames, links = state.currentLinks, engine = m_context.engine,
                   prepare = m_prepareBrowserSnapshot](ScrapeResult &result, const std::atomic_bool &cancel) {
            work->outcome = compareAndSave(snapshot, links, std::move(result), engine, &cancel);
            if (prepare && work->outcome.filesHoldLists) {
                // Shown by the browser as it is: its names folded here, not
                // on the GUI thread or at the first key typed.
                auto written = std::make_shared<MemberSnapshot>(work->outcome.names, work->outcome.links);
                written->keys();
                work->written = std::move(written);
            }
        };
        m_work = std::move(work);
    }
    if (!m_context.scrape.start(state.communityAddress, std::move(compare))) {
        m_work.reset();
        reportNotCompleted(QStringLiteral("уже идёт чтение списка участников"));
        return false;
    }
    m_running = true;
    m_reading = true;
    emit started();
    return true;
}

void CheckRunner::stopAll(const QString &why)
{
    m_stopped = true;
    m_startWhenLoaded = false;
    if (m_reading) {
        m_stopReason = why;
        m_context.scrape.cancel();
    }
}

void CheckRunner::onReadingFinished(const ScrapeResult &result)
{
    if (!m_reading)
        return; // the first snapshot's reading, not ours
    m_reading = false;
    // The check stays running while its summary box is open: a timer tick or
    // a menu command inside that box must not start a second check.
    const auto done = qScopeGuard([this] { m_running = false; });
    std::shared_ptr<Work> work = std::exchange(m_work, nullptr);

    if (m_stopped) {
        // The checks were stopped meanwhile (another community is being
        // chosen): this reading must not become anybody's snapshot.
        reportNotCompleted(m_stopReason);
    } else if (m_takingSnapshot) {
        finishSnapshot(result);
    } else if (work) {
        m_written = work->written; // taken by the browser when the outcome shows the snapshot
        applyCheckOutcome(m_context.state, std::move(work->outcome), m_reporter);
        m_written.reset();
    }
    if (work) {
        // A large community's replaced lists take a while to free: not here.
        releaseElsewhere(work);
    }
    m_running = false;
    emit finished();
}

CheckRunner::~CheckRunner()
{
    if (m_release.joinable())
        m_release.join();
}

void CheckRunner::releaseElsewhere(std::shared_ptr<Work> &work)
{
    if (m_release.joinable())
        m_release.join(); // the last one, long done
    m_release = std::thread([dropped = std::move(work)]() mutable { dropped.reset(); });
}

void CheckRunner::finishSnapshot(const ScrapeResult &result)
{
    MonitorState &state = m_context.state;
    if (!applyScrape(state, state.snapshotNames, /*forCheck*/ false, result, m_context.engine, m_reporter)) {
        // A snapshot that could not be written has been reported by applyScrape.
        if (result.status == ScrapeResult::Status::Failed)
            reportFailedCheck(state, m_reporter, result.reason);
        return;
    }
    reportChecksPassAgain(state, m_reporter);
    const QString taken = QStringLiteral("Список участников сохранён (участников: %1). "
                                         "Изменения покажет следующая проверка.")
                              .arg(state.snapshotNames.size());
    m_reporter.appendEvent(taken.toUtf8());
    m_reporter.appendEvent(QByteArray());
    m_reporter.showSnapshot();
    showSummary(taken, taken);
}

void CheckRunner::reportNotCompleted(const QString &reason)
{
    reportIncompleteCheck(m_reporter, reason);
}

void CheckRunner::showSummary(const QString &oneLine, const QString &box)
{
    if (m_reporter.isTrayIconShown())
        m_reporter.showBalloon(oneLine);
    else
        m_reporter.showMessage(box);
}

} // namespace kessamont
