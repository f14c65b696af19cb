#pragma once

#include "MemberScraper.h"

#include <QByteArray>
#include <QDir>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace kessamont {

class Downloader;

// Runs one reading of the member list (connectivity probe, then every page) on
// a worker thread, so that the windows stay responsive. At most one reading
// runs at a time. Signals arrive on the thread that owns this object.
class BackgroundScrape : public QObject
{
    Q_OBJECT
public:
    // Makes the downloader that a reading uses on its worker thread; the flag
    // is set when the reading is to stop.
    using DownloaderFactory = std::function<std::unique_ptr<Downloader>(const std::atomic_bool *cancel)>;

    BackgroundScrape(const QDir &folder, DownloaderFactory factory, QObject *parent = nullptr);
    ~BackgroundScrape() override; // stops a running reading and waits for its thread

    // Work that runs on the reading's thread right after the reading, before
    // `finished` is sent: it may take the result's lists over. `cancel` is the
    // reading's stop flag.
    using AfterReading = std::function<void(ScrapeResult &result, const std::atomic_bool &cancel)>;

    bool isRunning() const { return m_thread != nullptr; }

    // Starts reading the community at `address`, followed by `afterReading`
    // when given; false (and nothing started) while another reading runs.
    bool start(const QByteArray &address, AfterReading afterReading = {});

    // Asks a running reading to stop; it then finishes with Status::Cancelled.
    void cancel();

    // Blocks until no reading runs or `ms` passed; true when none runs. The
    // finished signal of a reading that ended meanwhile is delivered before it returns.
    bool waitForFinished(int ms);

signals:
    void progress(int page, int namesSoFar);
    void finished(const kessamont::ScrapeResult &result);

private:
    void onThreadFinished();

    QDir m_folder;
    DownloaderFactory m_factory;
    QThread *m_thread = nullptr;
    std::atomic_bool m_cancel{false};
    ScrapeResult m_result;
};

} // namespace kessamont

Q_DECLARE_METATYPE(kessamont::ScrapeResult)
