#pragma once

#include "ApiKeyProfile.h"
#include "LineList.h"
#include "MemberSourceKind.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace kessamont {

class Downloader;

// What one reading of the member list brought back.
struct ScrapeResult
{
    enum class Status {
        Completed, // every page read up to the one with the end text
        Offline,   // the connectivity probe found no Internet connection
        Failed,    // abandoned; `reason` says why
        Cancelled, // the caller asked to stop
    };
    Status status = Status::Failed;
    // Where the list comes from: how its members are told apart (the pages'
    // by name, the API's by id) and which snapshot it may be compared with.
    MemberSourceKind source = MemberSourceKind::Pages;
    LineList names; // in page order, as cut from the pages (the API's: in the order of the ids)
    LineList links; // the link paths, cut independently of the names (the API's: /id<number>, one per name)
    int pages = 0;        // member-list pages of the reading, the one with the end text included (the API's: requests)
    int rereads = 0;      // pages read again because a page did not join the pages before (the API's: batches)
    QString reason;       // Russian, for a failed reading
    // The API's: the members its count gives, when a reading that is whole
    // by its joints differs from it by more than the changes seen during the
    // reading explain (deleted or banned accounts, the API's own counting);
    // -1 when it does not.
    qint64 unexplainedCount = -1;

    // The API's: what its key turned out to be (asked at the first reading
    // of a key, then kept by whoever holds the state), and whether the
    // reading failed because the API refused the key.
    std::optional<ApiKeyProfile> keyProfile;
    ApiKeyState keyState = ApiKeyState::Accepted;
};

// Called after every page with the page number (from 0) and the names found
// so far; a reading through the API calls it after every request.
using ScrapeProgress = std::function<void(int page, int namesSoFar)>;

// Member-list pages downloaded side by side during a reading, at most.
inline constexpr int PagesInFlight = 4;

// A member-list page shows the 50 members from its offset on. Each page of a
// reading begins with the last members of the page before (its overlap), so
// that members who leave above the reading's position while it goes on, and
// move every later member up, are still read: the first pages, read while
// nothing is known of the community, share 5 members (45 apart); from the
// fifth page on, a list that held still shares 3 (47 apart), which costs a
// community of any size a few percent of requests and still joins a page
// whose request the site took before the page before it with a member
// gone or come in between. A page that
// had to be read again shows a list that moves: every later page then shares
// more (5, then twice as many after each page read again, up to half a page).
inline constexpr int MembersPerPage = 50;
inline constexpr int FirstPagesStep = 45;
inline constexpr int FirstSteppedPages = 4; // pages 0 to 3 stand 45 apart
inline constexpr int MemberPageStep = 47;

// Where page `page` of a reading stands while no page was read again.
qint64 plannedPageOffset(int page);

struct ScrapeLimits
{
    int maxPages = 100000;                 // 4,500,000 members
    // The largest member-list page: a download is cut off past it, and a
    // larger page file is never read.
    qsizetype maxPageBytes = 8 * 1024 * 1024;
    qsizetype maxPieceBytes = 16 * 1024;   // a longer name or link means the layout is not the list's
    int pagesInFlight = PagesInFlight;
    // The first pages come one at a time: a small community is read page
    // after page, and nothing is fetched past its end. Then two go side by
    // side, and one more every `pagesPerMoreInFlight` pages (0: all of
    // `pagesInFlight` at once), so that what a reading asks for past the end
    // of the list stays a small part of what it needed. After a page short
    // of members (the list ends there) the next comes alone.
    int sequentialPages = 8;
    int pagesPerMoreInFlight = 24;
    // A page that failed for a passing reason (a broken connection, a page
    // cut short, a busy site) is downloaded afresh after each pause in turn;
    // when they are used up, the reading is abandoned.
    std::vector<int> retryPausesMs = {2000, 4000, 8000};
    // Once the site said it is busy (429, 503): one page at a time, each
    // after this pause.
    int busyPauseMs = 1000;
    // A page that shares no member with the pages before (the list moved by
    // more than the overlap between two downloads) has the list read again,
    // lower or higher, at most this many times; then the reading is abandoned.
    int maxRereads = 6;
};

// The community's address on the mobile site: every occurrence of the service
// domain, whatever the case of its ASCII letters, becomes the mobile host.
QByteArray mobileAddress(const QByteArray &communityAddress);

// The address of the member-list page at `offset`.
QByteArray memberPageUrl(const QByteArray &mobile, qint64 offset);

// The page file of page number `page`: pg0.txt, pg1.txt, ...
QString pageFileName(int page);

// Downloads the member-list pages into page files of `folder`, up to
// `limits.pagesInFlight` at a time on threads of their own, and cuts out names
// and links page by page in page order; progress is reported in that order.
//
// Pages overlap (plannedPageOffset), and each page is joined to the list by
// the page before it (the front): it joins only by members that the front
// shows too, matched by link in the front's order, at least two of them
// where the two pages have as many links. Those members are in the list
// already and are dropped; so is a member without a link among them. Every
// member behind the last of them is taken, also one whose link came earlier
// (a link listed twice is two members); names and links of one member anchor
// together. A page that does not join is waited with, and the list is read
// again where the front's members have moved to, until a reading joins and
// reaches the waiting page (at most `limits.maxRereads` readings). The list
// ends at a page with the end text whose front was short of members (the
// list ended on it when it was read) or that joined by its own members. A
// member who stays in the community during the whole reading is therefore
// never missing from it, however members come and go; the reading is
// abandoned rather than missing him.
// Touches no list or snapshot of the program and needs no window, so it can
// run on a worker thread. Page files are deleted as soon as they are cut, and
// every one left (pages fetched past the end, a failure, a cancel) before it
// returns. The downloader must take calls from several threads at once.
//
// A page whose download failed for a passing reason, or that arrived cut
// short, is downloaded afresh (`limits.retryPausesMs`). A reading is abandoned
// (Failed) rather than returning a partial list when a page cannot be had,
// a page file is missing, a page is larger than `limits.maxPageBytes` (its
// download ends there, and it is not tried again), a page does not join the
// page before after its re-reads, or the end of the list never comes: a page
// that has neither member blocks nor the end text, a page whose bytes repeat
// those of a page at another offset, three pages in a row that bring nobody
// new, or more pages than `limits.maxPages`.
ScrapeResult scrapeMemberPages(const QByteArray &communityAddress, Downloader &downloader,
                               const QDir &folder, const ScrapeProgress &progress = {},
                               const std::atomic_bool *cancel = nullptr,
                               const ScrapeLimits &limits = {});

// The connectivity probe followed by scrapeMemberPages: the whole reading that a
// check or a first snapshot makes. Worker-safe.
ScrapeResult fetchMembers(const QByteArray &communityAddress, Downloader &downloader,
                          const QDir &folder, const ScrapeProgress &progress = {},
                          const std::atomic_bool *cancel = nullptr,
                          const ScrapeLimits &limits = {});

} // namespace kessamont
