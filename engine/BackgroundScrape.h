#pragma once

#include "MemberScraper.h"
#include "MemberSource.h"

#include <QByteArray>
#include <QDir>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace kessamont {

class Downloader;

// Runs one reading of the member list (from the source that the reading
// names: the pages' connectivity probe and every page, or the API's
// requests) on a worker thread, so that the windows stay responsive. At most
// one reading runs at a time. Signals arrive on the thread that owns this
// object.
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
    // `finished` is sent: it may take the result's lists over, and ask the
    // reading's source (which lives until it returns) to confirm changes.
    // `cancel` is the reading's stop flag.
    using AfterReading = std::function<void(ScrapeResult &result, MemberSource &source, const std::atomic_bool &cancel)>;

    bool isRunning() const { return m_thread != nullptr; }

    // Starts the reading that `spec` names, followed by `afterReading` when
    // given; false (and nothing started) while another reading runs.
    bool start(const MemberSourceSpec &spec, AfterReading afterReading = {});
    // Reads the pages of the community at `address`.
    bool start(const QByteArray &address, AfterReading afterReading = {});

    // Asks a running reading to stop; it then finishes with Status::Cancelled.
    void cancel();
    // Whether the reading under way (or the last one) was asked to stop.
    bool cancelRequested() const { return m_cancel.load(); }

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
