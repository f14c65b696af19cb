#include "CheckRunner.h"

#include "AppContext.h"
#include "BackgroundScrape.h"
#include "CheckReporter.h"
#include "MemberCheck.h"
#include "TextFiles.h"

#include <QScopeGuard>

#include <utility>

namespace kessamont {

CheckRunner::CheckRunner(AppContext &context, CheckReporter &reporter, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_reporter(reporter)
{
    connect(&m_context.scrape, &BackgroundScrape::finished, this, &CheckRunner::onReadingFinished);
}

bool CheckRunner::canStart() const
{
    return !m_stopped && !m_running && !m_context.scrape.isRunning();
}

bool CheckRunner::start()
{
    if (!canStart())
        return false;

    MonitorState &state = m_context.state;
    beginCheck(state, m_context.engine, m_reporter); // may finish an interrupted snapshot write
    m_takingSnapshot = !files::isFile(m_context.file(SnapshotNamesFile));
    BackgroundScrape::AfterReading compare;
    if (!m_takingSnapshot) {
        // The comparison and the new snapshot files are made on the reading's
        // thread; the lists it compares with are shared, not copied.
        auto outcome = std::make_shared<CheckOutcome>();
        compare = [outcome, snapshot = state.snapshotNames, links = state.currentLinks,
                   engine = m_context.engine](ScrapeResult &result, const std::atomic_bool &cancel) {
            *outcome = compareAndSave(snapshot, links, std::move(result), engine, &cancel);
        };
        m_outcome = std::move(outcome);
    }
    if (!m_context.scrape.start(state.communityAddress, std::move(compare))) {
        m_outcome.reset();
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
    std::shared_ptr<CheckOutcome> outcome = std::exchange(m_outcome, nullptr);

    if (m_stopped) {
        // The checks were stopped meanwhile (another community is being
        // chosen): this reading must not become anybody's snapshot.
        reportNotCompleted(m_stopReason);
    } else if (m_takingSnapshot) {
        finishSnapshot(result);
    } else if (outcome) {
        applyCheckOutcome(m_context.state, std::move(*outcome), m_reporter);
    }
    if (outcome) {
        // A large community's replaced lists take a while to free: not here.
        releaseElsewhere(outcome);
    }
    m_running = false;
    emit finished();
}

CheckRunner::~CheckRunner()
{
    if (m_release.joinable())
        m_release.join();
}

void CheckRunner::releaseElsewhere(std::shared_ptr<CheckOutcome> &outcome)
{
    if (m_release.joinable())
        m_release.join(); // the last one, long done
    m_release = std::thread([dropped = std::move(outcome)]() mutable { dropped.reset(); });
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
