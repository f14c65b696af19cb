#include "CheckRunner.h"

#include "AppContext.h"
#include "BackgroundScrape.h"
#include "CheckReporter.h"
#include "MemberCheck.h"
#include "TextFiles.h"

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
    if (!m_context.scrape.start(state.communityAddress)) {
        reportNotCompleted(QStringLiteral("уже идёт чтение списка участников"));
        return false;
    }
    m_running = true;
    emit started();
    return true;
}

void CheckRunner::stopAll()
{
    m_stopped = true;
    if (m_running)
        m_context.scrape.cancel();
}

void CheckRunner::onReadingFinished(const ScrapeResult &result)
{
    if (!m_running)
        return; // the first snapshot's reading, not ours
    m_running = false;

    if (m_stopped) {
        // Another community has been chosen meanwhile: this reading belongs
        // to the old one and must not become anybody's snapshot.
        reportNotCompleted(QStringLiteral("выбрано другое сообщество"));
    } else if (m_takingSnapshot) {
        finishSnapshot(result);
    } else {
        finishCheck(m_context.state, result, m_context.engine, m_reporter);
    }
    emit finished();
}

void CheckRunner::finishSnapshot(const ScrapeResult &result)
{
    MonitorState &state = m_context.state;
    if (!applyScrape(state, state.snapshotNames, /*forCheck*/ false, result, m_context.engine, m_reporter)) {
        // A snapshot that could not be written has been reported by applyScrape.
        if (result.status == ScrapeResult::Status::Failed)
            reportNotCompleted(result.reason);
        return;
    }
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
