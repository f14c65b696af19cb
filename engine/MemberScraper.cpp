#include "MemberScraper.h"

#include "CancellablePause.h"
#include "DownloadFaults.h"
#include "Downloader.h"
#include "EngineError.h"
#include "NameHash.h"
#include "PageCutter.h"
#include "Probes.h"
#include "ServiceConfig.h"
#include "TextFiles.h"
#include "TextPrimitives.h"
#include "WgetDownloader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace kessamont {

namespace {

constexpr int PollMs = 50; // how often a wait looks at the cancel flag
// The overlap once a page had to be read again, at least, and at most.
constexpr int RereadOverlap = 5;
constexpr int MostOverlap = MembersPerPage / 2;
// A reading aimed at the front's members begins this far into them.
constexpr int AimInto = 5;
// Pages in a row that bring nobody new: the site is going round its list.
constexpr int MaxIdlePages = 3;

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

// The links a reading took so far, found by their bytes: an open hash table
// of their numbers in the reading's list of links, four bytes a slot, so
// that a reading of millions of members holds a few megabytes for it. Links
// are names that members choose: the table hashes them under the run's key
// (NameHash.h), as the comparison does, so that no set of crafted links
// piles up on one slot.
class TakenLinks
{
public:
    explicit TakenLinks(const LineList &links)
        : m_links(links)
    {
    }

    bool contains(QByteArrayView link) const
    {
        if (m_slots.empty())
            return false;
        for (size_t i = slotOf(link); m_slots[i] != 0; i = (i + 1) & mask())
            if (m_links.at(qsizetype(m_slots[i]) - 1) == link)
                return true;
        return false;
    }

    // Takes in line `index` of the links.
    void add(qsizetype index)
    {
        if (2 * (m_count + 1) > m_slots.size())
            grow();
        insert(index);
        ++m_count;
    }

private:
    size_t mask() const { return m_slots.size() - 1; }

    size_t slotOf(QByteArrayView link) const
    {
        return size_t(nameHash(m_key, std::string_view(link.data(), size_t(link.size())))) & mask();
    }

    void insert(qsizetype index)
    {
        size_t i = slotOf(m_links.at(index));
        while (m_slots[i] != 0)
            i = (i + 1) & mask();
        m_slots[i] = quint32(index + 1);
    }

    void grow()
    {
        std::vector<quint32> old(std::max<size_t>(1024, 2 * m_slots.size()), 0);
        old.swap(m_slots);
        for (const quint32 slot : old)
            if (slot != 0)
                insert(qsizetype(slot) - 1);
    }

    const LineList &m_links;
    const NameHashKey m_key = runNameHashKey();
    std::vector<quint32> m_slots; // line number + 1; 0 is a free slot
    size_t m_count = 0;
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
        qint64 offset = 0;
        std::optional<PageFault> fault;
        bool final = false; // a failure that no further try can mend; `reason` is set
        QString reason;
        QByteArray content;
        PageCut cut;
    };

    // The page that brought the latest members into the list, as far as the
    // reading goes: where the next page's members should begin, and the
    // members it shows, by which the next page joins.
    struct Front
    {
        qint64 offset = 0;
        bool fresh = false; // read again just now, not as planned
        PageCut cut;
    };

    // One member of a page, in page order: the numbers of his link and his
    // name in the page's cut, where the page gives them.
    struct PageMember
    {
        qsizetype link = -1;
        qsizetype name = -1;
    };

    // The members of a page in page order: an anchor with its link and the
    // name inside it, and a member block outside every anchor (a member the
    // page does not link) on his own, where he stands.
    static std::vector<PageMember> membersOf(const PageCut &cut)
    {
        std::vector<PageMember> members;
        const qsizetype links = cut.links.size();
        const qsizetype names = cut.names.size();
        qsizetype l = 0;
        qsizetype n = 0;
        while (l < links || n < names) {
            const int anchor = std::min(l < links ? cut.linkAnchors.at(l) : INT_MAX,
                                        n < names ? cut.nameAnchors.at(n) : INT_MAX);
            while (n < names && cut.nameAnchors.at(n) == anchor && !cut.nameInAnchor.at(n))
                members.push_back({-1, n++});
            PageMember member;
            if (l < links && cut.linkAnchors.at(l) == anchor)
                member.link = l++;
            if (n < names && cut.nameAnchors.at(n) == anchor && cut.nameInAnchor.at(n))
                member.name = n++;
            if (member.link >= 0 || member.name >= 0)
                members.push_back(member);
        }
        return members;
    }

    // What tells a member from the others: his link; a member without a
    // link, his name.
    static QByteArray keyOf(const PageCut &cut, const PageMember &member)
    {
        if (member.link >= 0)
            return 'L' + cut.links.at(member.link).toByteArray();
        return 'N' + cut.names.at(member.name).toByteArray();
    }

    // Where a page joins its front: the page's members that the front shows
    // too (numbers in the page's members).
    struct Joint
    {
        qsizetype last = -1; // the last of them; -1: none
        QSet<qsizetype> shared;
    };

    // Whether the front was short of members: the list ended on it when it
    // was read. A member without a link is a member all the same.
    bool frontShort() const
    {
        return m_frontRead && m_front.cut.memberBlocks < MembersPerPage
               && m_front.cut.memberAnchors < MembersPerPage;
    }

    // Where a page joins the list read so far; nothing when it does not.
    //
    // A page joins by members that its front shows, matched in the front's
    // order by link (a member without a link by name; a link the front
    // shows before one already matched is another member of the same link):
    // whoever stayed between the front's first member and the last one
    // matched was on the front, and whoever stands between that one and this
    // page's last member is on this page, as members who stay keep their
    // order. Two members matched at least, where both pages show two, so
    // that a link listed once more elsewhere in the list cannot join the page
    // across a gap alone; a link anywhere else in the reading never joins.
    // An empty page with the end text joins a front that was short of
    // members: nobody who was there when it was read stood behind its last
    // member.
    std::optional<Joint> joint(const PageCut &page, const std::vector<PageMember> &members) const
    {
        const PageCut &front = m_front.cut;
        const std::vector<PageMember> frontMembers = membersOf(front);
        QHash<QByteArray, QList<int>> inFront; // each member's places on the front, in order
        for (size_t i = 0; i < frontMembers.size(); ++i)
            inFront[keyOf(front, frontMembers[i])].append(int(i));
        Joint joint;
        int frontAt = -1;
        for (size_t i = 0; i < members.size() && !inFront.isEmpty(); ++i) {
            const auto places = inFront.constFind(keyOf(page, members[i]));
            if (places == inFront.cend())
                continue;
            const auto next = std::upper_bound(places->cbegin(), places->cend(), frontAt);
            if (next == places->cend())
                continue;
            frontAt = *next;
            joint.last = qsizetype(i);
            joint.shared.insert(joint.last);
        }
        const qsizetype needed = std::min<qsizetype>({2, qsizetype(frontMembers.size()), qsizetype(members.size())});
        if (!joint.shared.isEmpty() && joint.shared.size() >= needed)
            return joint;
        const bool empty = members.empty() && page.memberAnchors == 0 && page.memberBlocks == 0;
        if (page.lastPage && empty && frontShort())
            return Joint();
        return std::nullopt;
    }

    QString pagePath(int page) const { return m_folder.filePath(pageFileName(page)); }

    bool cancelled() const { return m_cancel && m_cancel->load(); }

    // Waits `ms`, or less when the reading is cancelled; false then.
    bool pause(int ms) const { return pauseUnlessCancelled(ms, m_cancel); }

    // How far page `page` stands from the page before, as planned: closer
    // once a page had to be read again.
    int stepTo(int page) const
    {
        if (m_overlap > 0)
            return MembersPerPage - m_overlap;
        return page < FirstSteppedPages ? FirstPagesStep : MemberPageStep;
    }

    // The pages side by side for the reading at `page` (ScrapeLimits).
    int inFlight(int page) const
    {
        if (m_busy || page < m_limits.sequentialPages || frontShort())
            return 1;
        const int most = std::max(1, m_limits.pagesInFlight);
        if (m_limits.pagesPerMoreInFlight <= 0)
            return most;
        return std::min(most, 2 + (page - m_limits.sequentialPages) / m_limits.pagesPerMoreInFlight);
    }

    void startDownload(int page, qint64 offset)
    {
        m_offsets[page] = offset;
        DownloadRequest request{pageFileName(page), QString(), memberPageUrl(m_mobile, offset)};
        request.stop = &m_stop;
        // A page past the limit ends its download at once: a broken site's
        // endless answer never fills the disk.
        request.maxFileBytes = m_limits.maxPageBytes;
        m_downloads.start(page, request);
    }

    // Keeps the downloads ahead of `page` going, as many as inFlight says.
    void launchAhead(int page)
    {
        const int ahead = inFlight(page);
        while (m_nextLaunch < m_limits.maxPages && m_nextLaunch - page < ahead) {
            if (m_busy && m_nextLaunch > 0 && !pause(m_limits.busyPauseMs))
                return;
            if (m_nextLaunch > 0)
                m_nextOffset += stepTo(m_nextLaunch);
            startDownload(m_nextLaunch, m_nextOffset);
            ++m_nextLaunch;
        }
    }

    // Takes the page that the download left, and cuts it. Each page is cut on
    // its own, as the first one: the pages overlap, so the page before ends
    // on members this one shows again, and no link carried from it may end
    // this page's links; after a whole page the link pass carries only the
    // empty piece behind its last link anyway. The joint drops what the two
    // pages share.
    Arrival receive(int page, const DownloadOutcome &outcome) const
    {
        Arrival arrival;
        arrival.offset = m_offsets.at(page);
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
        CutState fresh;
        arrival.cut = cutMemberPage(arrival.content, fresh, m_limits.maxPieceBytes);
        // Delivered as whole (an old-style answer closed early, a length
        // that matched a short body) and yet cut short.
        if (!arrival.cut.lastPage && !arrival.cut.complete)
            arrival.fault = PageFault{QStringLiteral("страница пришла не целиком"), true};
        return arrival;
    }

    // Gets page `page` whole, trying afresh after each pause of the limits;
    // sets the result's failure or cancel otherwise. With `offset` the page
    // is downloaded again there, else it comes as it was launched.
    std::optional<Arrival> fetchPage(int page, ScrapeResult &result, std::optional<qint64> offset = std::nullopt)
    {
        if (offset)
            startDownload(page, *offset);
        for (int attempt = 0;; ++attempt) {
            launchAhead(page);
            const std::optional<DownloadOutcome> outcome = m_downloads.take(page, [this] { return cancelled(); });
            if (!outcome || outcome->status == DownloadOutcome::Status::Cancelled || cancelled()) {
                result.status = ScrapeResult::Status::Cancelled;
                return std::nullopt;
            }
            Arrival arrival = receive(page, *outcome);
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
            startDownload(page, m_offsets.at(page));
        }
    }

    // Whether a page may stand in the list at all; sets the failure otherwise.
    // A page read again to join the list is not held against the pages
    // before: it may well show members that a page before showed elsewhere.
    bool vetted(const Arrival &arrival, int page, ScrapeResult &result, bool asPlanned = true)
    {
        const PageCut &cut = arrival.cut;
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
        // A site that answers every offset with the same page never ends:
        // the bytes of a page read at another offset once more. (The same
        // offset may well give the same bytes again.)
        if (!asPlanned)
            return true;
        const QByteArray pageDigest = digest(arrival.content);
        const auto earlier = m_pageOffsets.constFind(pageDigest);
        if (!cut.lastPage && earlier != m_pageOffsets.cend() && *earlier != arrival.offset) {
            result = failed(QStringLiteral("сайт повторяет одну и ту же страницу списка участников "
                                           "(страница %1), конец списка не найден")
                                .arg(pageForUser(page)));
            return false;
        }
        m_pageOffsets.insert(pageDigest, arrival.offset);
        return true;
    }

    // What a page brought into the list.
    struct Taken
    {
        qsizetype links = 0;
        qsizetype names = 0;
        qsizetype fresh = 0; // members new to the reading: links it had not, members without a link
    };

    // Takes the members of a page that the list has not yet into it: those
    // behind the joint, all of them; before it, those the front does not
    // show (members who came in between), but for a member whose link the
    // reading brought before (the list moved down past the front: he is on
    // a page before it) and a member without a link (the front may well
    // show him under a name that changed). A member's name and link go
    // together.
    Taken take(const PageCut &cut, const std::vector<PageMember> &members, const Joint &joint, ScrapeResult &result)
    {
        const qsizetype linksBefore = result.links.size();
        const qsizetype namesBefore = result.names.size();
        Taken taken;
        for (size_t i = 0; i < members.size(); ++i) {
            const PageMember &member = members[i];
            const bool seen = member.link >= 0 && m_taken->contains(cut.links.at(member.link));
            if (joint.shared.contains(qsizetype(i)) || (qsizetype(i) < joint.last && (member.link < 0 || seen)))
                continue;
            if (member.link >= 0)
                result.links.append(cut.links.at(member.link));
            if (member.name >= 0)
                result.names.append(cut.names.at(member.name));
            taken.fresh += seen ? 0 : 1;
        }
        // Only now: a link twice on one page is two members, as ever.
        for (qsizetype i = linksBefore; i < result.links.size(); ++i)
            m_taken->add(i);
        taken.links = result.links.size() - linksBefore;
        taken.names = result.names.size() - namesBefore;
        return taken;
    }

    QString unjoinedReason(int page, int rereads) const
    {
        return QStringLiteral("страница %1 списка участников не сходится с предыдущей: список менялся "
                              "во время чтения (повторных загрузок: %2)")
            .arg(pageForUser(page))
            .arg(rereads);
    }

    // How far the front's members moved up since the front was read (down is
    // below 0), as far as the readings that missed them tell. A reading that
    // tells otherwise than an earlier one outweighs it: the list moved on.
    struct Drift
    {
        bool hasLeast = false;
        bool hasMost = false;
        qint64 least = 0;
        qint64 most = 0;

        bool known() const { return hasLeast || hasMost; }

        void atLeast(qint64 value)
        {
            least = hasLeast ? std::max(least, value) : value;
            hasLeast = true;
            hasMost = hasMost && most >= least;
        }

        void atMost(qint64 value)
        {
            most = hasMost ? std::min(most, value) : value;
            hasMost = true;
            hasLeast = hasLeast && least <= most;
        }

        // Between the bounds; past a single one by a good part of a page
        // (a page that brought nobody new is a page short of the front's
        // last member at least).
        qint64 guess() const
        {
            if (hasLeast && hasMost)
                return (least + most) / 2;
            if (hasLeast)
                return least + FirstPagesStep / 2;
            if (hasMost)
                return most - FirstPagesStep;
            return 0;
        }
    };

    // Joins page `page` to the list. A page that does not join is kept
    // waiting, and the list is read again elsewhere until a reading joins
    // it and brings the members the list lacks; then the waiting pages must
    // join in turn. A reading that does not join shows members past the
    // front's: they moved up since the front was read (members left above
    // them); one that joins and brings nobody new shows members above them:
    // they moved down (members joined). The next reading aims at where they
    // are now. `fresh` counts the members new to the reading. A page that
    // had to be read again makes every later page overlap more.
    bool stitch(int page, Arrival &&arrival, qsizetype &fresh, ScrapeResult &result)
    {
        struct Waiting
        {
            Arrival arrival;
            int probeOf = -1; // the front it was read to join (its number), or -1: the page as planned
        };
        std::vector<Waiting> pending; // the last read on top
        pending.push_back({std::move(arrival)});
        int frontNumber = 0; // counts the fronts this page met
        Drift drift;
        int rereads = 0;
        while (!pending.empty()) {
            Waiting &next = pending.back();
            const bool probe = next.probeOf == frontNumber;
            const qint64 missedBy = m_front.offset - next.arrival.offset;
            const std::vector<PageMember> members = membersOf(next.arrival.cut);
            if (const std::optional<Joint> joined = joint(next.arrival.cut, members)) {
                const Taken taken = take(next.arrival.cut, members, *joined, result);
                fresh += taken.fresh;
                if (taken.links > 0 || next.probeOf < 0) {
                    m_front = {next.arrival.offset, next.probeOf >= 0, std::move(next.arrival.cut)};
                    ++frontNumber;
                    drift = Drift();
                } else if (probe) {
                    drift.atMost(missedBy); // nobody new: it ends above the front's last member
                }
                pending.pop_back();
                continue;
            }
            if (probe)
                drift.atLeast(missedBy + MembersPerPage); // it begins past the front's last member
            if (rereads >= m_limits.maxRereads) {
                result = failed(unjoinedReason(page, rereads));
                return false;
            }
            // Where the front's members are likely now. A reading is aimed 5
            // members into them, which finds them even when they moved by
            // most of a page; a front read just now, halfway into them, so
            // that the reading may reach the waiting page as well.
            const qint64 into = m_front.fresh && !drift.known() ? MembersPerPage / 2 : AimInto;
            const qint64 offset = std::max<qint64>(0, m_front.offset - drift.guess() + into);
            ++rereads;
            ++result.rereads;
            if (m_busy && !pause(m_limits.busyPauseMs)) {
                result.status = ScrapeResult::Status::Cancelled;
                return false;
            }
            std::optional<Arrival> again = fetchPage(page, result, offset);
            if (!again || !vetted(*again, page, result, false))
                return false;
            pending.push_back({std::move(*again), frontNumber});
        }
        if (rereads > 0)
            m_overlap = std::min(MostOverlap, std::max(RereadOverlap, 2 * m_overlap));
        return true;
    }

    // Cuts the pages in page order as their downloads come in; each page file
    // goes as soon as it has been cut.
    bool readPages(ScrapeResult &result)
    {
        TakenLinks taken(result.links);
        m_taken = &taken;
        int idlePages = 0;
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
            std::optional<Arrival> arrival = fetchPage(page, result);
            if (!arrival || !vetted(*arrival, page, result))
                return false;
            const bool lastPage = arrival->cut.lastPage;
            const bool hasMembers = arrival->cut.memberAnchors > 0 || !arrival->cut.names.isEmpty();
            qsizetype fresh = 0;
            if (page == 0) {
                // The top of the list: nothing before it to join.
                fresh = take(arrival->cut, membersOf(arrival->cut), Joint(), result).fresh;
                m_front = {arrival->offset, false, std::move(arrival->cut)};
                m_frontRead = true;
            } else if (!stitch(page, std::move(*arrival), fresh, result)) {
                return false;
            }
            m_offsets.erase(page);
            // A site that goes round its list again, in other bytes,
            // brings only members it brought before.
            idlePages = !lastPage && hasMembers && fresh == 0 ? idlePages + 1 : 0;
            if (idlePages >= MaxIdlePages) {
                result = failed(QStringLiteral("сайт повторяет уже прочитанных участников (страница %1), "
                                               "конец списка не найден")
                                    .arg(pageForUser(page)));
                return false;
            }
            result.pages = page + 1;
            if (m_progress)
                m_progress(page, int(result.names.size()));
            if (lastPage)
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
    qint64 m_nextOffset = 0; // where the latest page launched as planned stands
    int m_overlap = 0;       // members a page shares with the one before, once a page was read again
    bool m_busy = false;  // the site said it is busy: one page at a time from now on
    std::map<int, qint64> m_offsets;           // the offset of each page's latest download
    QHash<QByteArray, qint64> m_pageOffsets;   // the digest of each page read, and its offset
    TakenLinks *m_taken = nullptr;             // the links of the list so far
    Front m_front;                             // the page the next one joins
    bool m_frontRead = false;
};

} // namespace

QByteArray mobileAddress(const QByteArray &communityAddress)
{
    return text::replaceAllIgnoringAsciiCase(communityAddress, config::ServiceDomain,
                                             config::MobileSiteHost);
}

qint64 plannedPageOffset(int page)
{
    if (page < FirstSteppedPages)
        return qint64(page) * FirstPagesStep;
    return qint64(FirstSteppedPages - 1) * FirstPagesStep + qint64(page - FirstSteppedPages + 1) * MemberPageStep;
}

QByteArray memberPageUrl(const QByteArray &mobile, qint64 offset)
{
    return mobile + "?act=members&offset=" + QByteArray::number(offset);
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
