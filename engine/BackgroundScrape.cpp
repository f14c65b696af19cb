#include "BackgroundScrape.h"

#include "Downloader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace kessamont {

BackgroundScrape::BackgroundScrape(const QDir &folder, DownloaderFactory factory, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
    , m_factory(std::move(factory))
{
    qRegisterMetaType<kessamont::ScrapeResult>();
}

BackgroundScrape::~BackgroundScrape()
{
    if (m_thread) {
        m_cancel = true;
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
}

bool BackgroundScrape::start(const QByteArray &address, AfterReading afterReading)
{
    MemberSourceSpec spec;
    spec.communityAddress = address;
    return start(spec, std::move(afterReading));
}

bool BackgroundScrape::start(const MemberSourceSpec &spec, AfterReading afterReading)
{
    if (m_thread)
        return false;
    m_cancel = false;
    const QDir folder = m_folder;
    m_thread = QThread::create([this, spec = MemberSourceSpec(spec), folder, afterReading = std::move(afterReading)]() mutable {
        const std::unique_ptr<Downloader> downloader = m_factory(&m_cancel);
        auto report = [this](int page, int names) {
            QMetaObject::invokeMethod(this, [this, page, names] { emit progress(page, names); },
                                      Qt::QueuedConnection);
        };
        const std::unique_ptr<MemberSource> source = makeMemberSource(spec, *downloader, folder);
        spec = MemberSourceSpec(); // the key no longer than needed
        m_result = source->read(report, &m_cancel);
        if (afterReading) {
            afterReading(m_result, *source, m_cancel);
            afterReading = nullptr; // what it holds is let go here, off the windows' thread
        }
    });
    connect(m_thread, &QThread::finished, this, &BackgroundScrape::onThreadFinished, Qt::QueuedConnection);
    m_thread->start();
    return true;
}

void BackgroundScrape::cancel()
{
    m_cancel = true;
}

bool BackgroundScrape::waitForFinished(int ms)
{
    QDeadlineTimer deadline(ms);
    while (m_thread) {
        if (!m_thread->wait(QDeadlineTimer(std::min<qint64>(50, deadline.remainingTime())))) {
            if (deadline.hasExpired())
                return false;
            continue;
        }
        // Deliver the queued progress reports and the finish.
        QCoreApplication::sendPostedEvents(this);
        if (m_thread)
            onThreadFinished();
    }
    return true;
}

void BackgroundScrape::onThreadFinished()
{
    if (!m_thread || m_thread->isRunning())
        return;
    m_thread->deleteLater();
    m_thread = nullptr;
    const ScrapeResult result = std::move(m_result);
    m_result = ScrapeResult();
    emit finished(result);
}

} // namespace kessamont
