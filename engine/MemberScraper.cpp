#include "MemberScraper.h"

#include "DownloadFaults.h"
#include "Downloader.h"
#include "EngineError.h"
#include "PageCutter.h"
#include "Probes.h"
#include "ServiceConfig.h"
#include "TextFiles.h"
#include "TextPrimitives.h"
#include "WgetDownloader.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace kessamont {

namespace {

constexpr int PageSize = 50;
constexpr int PollMs = 50; // how often a wait looks at the cancel flag

QString pageForUser(int page)
{
    return QString::number(page + 1);
}

// A page's download fault (DownloadFaults.h).
using PageFault = DownloadFault;

// A size in the words of a reason: "8 МБ", "256 КБ", "1000 байт".
QString sizeForUser(qint64 bytes)
{
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = 1024 * KiB;
    if (bytes > 0 && bytes % MiB == 0)
        return QStringLiteral("%1 МБ").arg(bytes / MiB);
    if (bytes > 0 && bytes % KiB == 0)
        return QStringLiteral("%1 КБ").arg(bytes / KiB);
    return QStringLiteral("%1 байт").arg(bytes);
}

QString oversizedReason(int page, qint64 maxBytes)
{
    return QStringLiteral("страница %1 списка участников слишком велика (больше %2)")
        .arg(pageForUser(page), sizeForUser(maxBytes));
}

// What became of a page file read under a size limit.
enum class PageFile {
    Read,      // whole, no larger than the limit
    Missing,   // not there or not readable
    Oversized, // larger than the limit: not read
};

// Reads the page file only when it fits the limit, so that an oversized one
// is never held in memory.
PageFile readPageFile(const QString &path, qint64 maxBytes, QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return PageFile::Missing;
    const qint64 size = file.size();
    if (size > maxBytes)
        return PageFile::Oversized;
    content = file.read(size);
    // Nothing writes the file any more; should it have grown all the same,
    // what lies past the size taken is not read either.
    if (!file.read(1).isEmpty()) {
        content.clear();
        return PageFile::Oversized;
    }
    return PageFile::Read;
}

ScrapeResult failed(QString reason)
{
    ScrapeResult result;
    result.status = ScrapeResult::Status::Failed;
    result.reason = std::move(reason);
    return result;
}

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// The page downloads under way, each on a thread of its own; their outcomes
// wait here until the reading takes them in page order.
class PageDownloads
{
public:
    explicit PageDownloads(Downloader &downloader)
        : m_downloader(downloader)
    {
    }

    ~PageDownloads() { waitForAll(); }

    PageDownloads(const PageDownloads &) = delete;
    PageDownloads &operator=(const PageDownloads &) = delete;

    void start(int page, const DownloadRequest &request)
    {
        QThread *thread = QThread::create([this, page, request] {
            DownloadOutcome outcome = m_downloader.download(request);
            const std::lock_guard lock(m_mutex);
            m_outcomes[page] = std::move(outcome);
            m_changed.notify_all();
        });
        m_threads[page] = thread;
        thread->start();
    }

    // The outcome of the download of `page`, once it ended; nothing when
    // `interrupted` says so first.
    template<typename Interrupted>
    std::optional<DownloadOutcome> take(int page, const Interrupted &interrupted)
    {
        std::optional<DownloadOutcome> outcome;
        {
            std::unique_lock lock(m_mutex);
            while (m_outcomes.count(page) == 0) {
                if (interrupted())
                    return std::nullopt;
                m_changed.wait_for(lock, std::chrono::milliseconds(PollMs));
            }
            outcome = std::move(m_outcomes[page]);
            m_outcomes.erase(page);
        }
        const auto thread = m_threads.find(page);
        thread->second->wait();
        delete thread->second;
        m_threads.erase(thread);
        return outcome;
    }

    void waitForAll()
    {
        for (auto &[page, thread] : m_threads) {
            thread->wait();
            delete thread;
        }
        m_threads.clear();
        m_outcomes.clear();
    }

private:
    Downloader &m_downloader;
    std::map<int, QThread *> m_threads; // touched by the reading's own thread only
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, DownloadOutcome> m_outcomes;
};

class Scrape
{
public:
    Scrape(const QByteArray &address, Downloader &downloader, const QDir &folder,
           const ScrapeProgress &progress, const std::atomic_bool *cancel,
           const ScrapeLimits &limits)
        : m_mobile(mobileAddress(address))
        , m_downloads(downloader)
        , m_folder(folder)
        , m_progress(progress)
        , m_cancel(cancel)
        , m_limits(limits)
    {
    }

    ~Scrape()
    {
        // Downloads still under way (pages past the end, a failure, a
        // cancel) stop now; then no page file stays.
        m_stop = true;
        m_downloads.waitForAll();
        for (int page = 0; page < m_nextLaunch; ++page)
            files::remove(pagePath(page));
    }

    ScrapeResult run()
    {
        ScrapeResult result;
        if (readPages(result)) {
            result.status = ScrapeResult::Status::Completed;
            // The lists grew page by page; they are kept for a while.
            result.names.squeeze();
            result.links.squeeze();
        }
        return result;
    }

private:
    // A page as it came: cut, or why it could not be had.
    struct Arrival
    {
        std::optional<PageFault> fault;
        bool final = false; // a failure that no further try can mend; `reason` is set
        QString reason;
        QByteArray content;
        PageCut cut;
        CutState state; // the cut state after this page
    };

    QString pagePath(int page) const { return m_folder.filePath(pageFileName(page)); }

    bool cancelled() const { return m_cancel && m_cancel->load(); }

    // Waits `ms`, or less when the reading is cancelled; false then.
    bool pause(int ms) const
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (cancelled())
                return false;
            QThread::msleep(std::min<qint64>(PollMs, std::max<qint64>(1, deadline.remainingTime())));
        }
        return !cancelled();
    }

    void startDownload(int page)
    {
        DownloadRequest request{pageFileName(page), QString(), memberPageUrl(m_mobile, page)};
        request.stop = &m_stop;
        // A page past the limit ends its download at once: a broken site's
        // endless answer never fills the disk.
        request.maxFileBytes = m_limits.maxPageBytes;
        m_downloads.start(page, request);
    }

    // Keeps the downloads ahead of `page` going: one at a time for the first
    // pages and after the site said it is busy, otherwise up to the limit.
    void launchAhead(int page)
    {
        const bool oneAtATime = m_busy || page < m_limits.sequentialPages;
        const int inFlight = oneAtATime ? 1 : std::max(1, m_limits.pagesInFlight);
        while (m_nextLaunch < m_limits.maxPages && m_nextLaunch - page < inFlight) {
            if (m_busy && m_nextLaunch > 0 && !pause(m_limits.busyPauseMs))
                return;
            startDownload(m_nextLaunch++);
        }
    }

    // Takes the page that the download left, and cuts it with a copy of the state.
    Arrival receive(int page, const DownloadOutcome &outcome, const CutState &state) const
    {
        Arrival arrival;
        auto oversized = [&] {
            arrival.final = true;
            arrival.reason = oversizedReason(page, m_limits.maxPageBytes);
            return arrival;
        };
        // Cut off at the limit: no other try would bring a smaller page.
        if (outcome.status == DownloadOutcome::Status::TooLarge) {
            files::remove(pagePath(page));
            return oversized();
        }
        if (!outcome.succeeded()) {
            arrival.fault = downloadFault(outcome, m_folder, pageFileName(page));
            return arrival;
        }
        // The size again, for a downloader that does not hold the file to
        // the limit: looked at before the file is read, never after.
        QByteArray loaded;
        const PageFile read = readPageFile(pagePath(page), m_limits.maxPageBytes, loaded);
        files::remove(pagePath(page));
        if (read == PageFile::Oversized)
            return oversized();
        if (read == PageFile::Missing) {
            arrival.final = true;
            arrival.reason = QStringLiteral("страница %1 списка участников не сохранена")
                                 .arg(pageForUser(page));
            return arrival;
        }
        if (loaded.isEmpty()) {
            arrival.fault = PageFault{QStringLiteral("страница пришла пустой"), true};
            return arrival;
        }
        arrival.content = std::move(loaded);
        arrival.state = state;
        arrival.cut = cutMemberPage(arrival.content, arrival.state, m_limits.maxPieceBytes);
        // Delivered as whole (an old-style answer closed early, a length
        // that matched a short body) and yet cut short.
        if (!arrival.cut.lastPage && !arrival.cut.complete)
            arrival.fault = PageFault{QStringLiteral("страница пришла не целиком"), true};
        return arrival;
    }

    // Gets page `page` whole, trying afresh after each pause of the limits;
    // sets the result's failure or cancel otherwise.
    std::optional<Arrival> fetchPage(int page, const CutState &state, ScrapeResult &result)
    {
        for (int attempt = 0;; ++attempt) {
            launchAhead(page);
            const std::optional<DownloadOutcome> outcome = m_downloads.take(page, [this] { return cancelled(); });
            if (!outcome || outcome->status == DownloadOutcome::Status::Cancelled || cancelled()) {
                result.status = ScrapeResult::Status::Cancelled;
                return std::nullopt;
            }
            Arrival arrival = receive(page, *outcome, state);
            if (arrival.final) {
                result = failed(arrival.reason);
                return std::nullopt;
            }
            if (!arrival.fault)
                return arrival;
            const PageFault &fault = *arrival.fault;
            const int tries = attempt + 1;
            if (!fault.passing || attempt >= int(m_limits.retryPausesMs.size())) {
                const QString cause = tries > 1 ? QStringLiteral("%1; попыток: %2").arg(fault.cause).arg(tries)
                                                : fault.cause;
                result = failed(QStringLiteral("не удалось загрузить страницу %1 списка участников (%2)")
                                    .arg(pageForUser(page), cause));
                return std::nullopt;
            }
            m_busy = m_busy || fault.busy;
            if (!pause(m_limits.retryPausesMs[size_t(attempt)])) {
                result.status = ScrapeResult::Status::Cancelled;
                return std::nullopt;
            }
            // A fresh download into a fresh file: nothing of the broken one stays.
            files::remove(pagePath(page));
            startDownload(page);
        }
    }

    // Cuts the pages in page order as their downloads come in; each page file
    // goes as soon as it has been cut.
    bool readPages(ScrapeResult &result)
    {
        CutState cutState;
        QSet<QByteArray> earlierPages, earlierNames;
        for (int page = 0;; ++page) {
            if (cancelled()) {
                result.status = ScrapeResult::Status::Cancelled;
                return false;
            }
            if (page >= m_limits.maxPages) {
                result = failed(QStringLiteral("список участников длиннее %1 страниц, его конец не найден")
                                    .arg(m_limits.maxPages));
                return false;
            }
            std::optional<Arrival> arrival = fetchPage(page, cutState, result);
            if (!arrival)
                return false;
            const PageCut &cut = arrival->cut;
            if (!cut.lastPage && !cut.hasMemberBlock) {
                result = failed(QStringLiteral("страница %1 не содержит ни участников, ни признака конца "
                                               "списка (сообщество закрыто, нужен вход или сайт изменил разметку)")
                                    .arg(pageForUser(page)));
                return false;
            }
            if (cut.pieceTooLong) {
                result = failed(QStringLiteral("неожиданная разметка страницы %1 списка участников")
                                    .arg(pageForUser(page)));
                return false;
            }
            // A list that comes round again never ends: any earlier page's
            // bytes, or its names, once more.
            const QByteArray pageDigest = digest(arrival->content);
            const QByteArray namesDigest = cut.names.isEmpty() ? QByteArray() : digest(cut.names.text());
            if (!cut.lastPage
                && (earlierPages.contains(pageDigest) || (!cut.names.isEmpty() && earlierNames.contains(namesDigest)))) {
                result = failed(QStringLiteral("сайт повторяет одну и ту же страницу списка участников "
                                               "(страница %1), конец списка не найден")
                                    .arg(pageForUser(page)));
                return false;
            }
            earlierPages.insert(pageDigest);
            if (!cut.names.isEmpty())
                earlierNames.insert(namesDigest);
            cutState = arrival->state;
            result.names.append(cut.names);
            result.links.append(cut.links);
            result.pages = page + 1;
            if (m_progress)
                m_progress(page, int(result.names.size()));
            if (cut.lastPage)
                return true;
        }
    }

    const QByteArray m_mobile;
    std::atomic_bool m_stop{false}; // ends every download still under way
    PageDownloads m_downloads;
    const QDir m_folder;
    const ScrapeProgress &m_progress;
    const std::atomic_bool *m_cancel;
    const ScrapeLimits m_limits;
    int m_nextLaunch = 0; // pages 0 .. m_nextLaunch - 1 have been asked for
    bool m_busy = false;  // the site said it is busy: one page at a time from now on
};

} // namespace

QByteArray mobileAddress(const QByteArray &communityAddress)
{
    return text::replaceAllIgnoringAsciiCase(communityAddress, config::ServiceDomain,
                                             config::MobileSiteHost);
}

QByteArray memberPageUrl(const QByteArray &mobile, int page)
{
    return mobile + "?act=members&offset=" + QByteArray::number(qint64(page) * PageSize);
}

QString pageFileName(int page)
{
    return QStringLiteral("pg%1.txt").arg(page);
}

ScrapeResult scrapeMemberPages(const QByteArray &communityAddress, Downloader &downloader,
                               const QDir &folder, const ScrapeProgress &progress,
                               const std::atomic_bool *cancel, const ScrapeLimits &limits)
{
    if (text::isBlank(communityAddress))
        return failed(QStringLiteral("в settings.isf не указан адрес сообщества"));
    return Scrape(communityAddress, downloader, folder, progress, cancel, limits).run();
}

ScrapeResult fetchMembers(const QByteArray &communityAddress, Downloader &downloader,
                          const QDir &folder, const ScrapeProgress &progress,
                          const std::atomic_bool *cancel, const ScrapeLimits &limits)
{
    auto cancelledResult = [] {
        ScrapeResult result;
        result.status = ScrapeResult::Status::Cancelled;
        return result;
    };
    try {
        if (!IsOnline(downloader, folder)) {
            ScrapeResult result;
            result.status = ScrapeResult::Status::Offline;
            return result;
        }
    } catch (const EngineError &error) {
        // A probe stopped by the cancel leaves no log to read: that is the cancel, not a fault.
        if (cancel && cancel->load())
            return cancelledResult();
        return failed(QStringLiteral("проверка подключения не удалась: %1").arg(error.message()));
    }
    return scrapeMemberPages(communityAddress, downloader, folder, progress, cancel, limits);
}

} // namespace kessamont
