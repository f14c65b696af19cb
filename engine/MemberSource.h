#pragma once

#include "MemberScraper.h"
#include "MemberSourceKind.h"
#include "VkApiClient.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace kessamont {

class ApiRateLimiter;
class Downloader;

// How a reading through the API goes.
struct ApiReadingLimits
{
    // groups.getMembers calls that one execute makes (the API's limit is 25);
    // halved whenever the API answers that an execute's answer is too big or
    // ran too long (error 13).
    int callsPerRequest = 25;
    int membersPerCall = 1000; // the API's largest count
    // Consecutive batches overlap by this many members (a step of 990 over
    // 1,000): members who leave below the reading's position move every later
    // member down, and the overlap keeps the one who crosses a batch's border.
    int overlap = 10;
    // A batch that begins past the last member read (the list moved down by
    // more than the overlap) is read again with four times the overlap, up
    // to this many times in a row; then the reading is abandoned.
    int maxRereads = 6;
    // A longer list is not read to its end.
    qint64 maxMembers = 10'000'000;
    // Ids of one groups.isMember call (the API's limit is 500).
    int idsPerMembershipCall = 500;
    // The retry pauses and the largest answer of each request.
    ApiLimits client = {};
    // Null: the limiter that the whole process shares (3 requests in any second).
    ApiRateLimiter *rateLimiter = nullptr;
};

// Which of the ids asked about are members of the community now: how a check
// confirms the joins and leaves it found by id.
struct MembershipAnswer
{
    enum class Status { Answered, Failed, Cancelled };
    Status status = Status::Failed;
    std::vector<qint64> members; // of the ids asked, those that are members now, ascending
    // Of the ids asked, those the source could not answer for on their own
    // (the API refused them: a deleted or banned account), ascending; with
    // the reason of the last of them. Neither members nor not.
    std::vector<qint64> unconfirmed;
    QString unconfirmedReason;
    QString reason;              // Russian, when it failed
};

// Where a reading takes the member list from: one of the ways to read a
// community, behind one seam. The check, the snapshot, the member browser
// and the history take what any source reads; the source says how its
// members are told apart (ScrapeResult::source) and confirms the changes
// that a comparison by id found. A source lives for one reading and the
// check that follows it, on the reading's thread.
class MemberSource
{
public:
    virtual ~MemberSource() = default;

    virtual MemberSourceKind kind() const = 0;

    // Reads the whole member list; blocks (run it on a worker).
    virtual ScrapeResult read(const ScrapeProgress &progress, const std::atomic_bool *cancel) = 0;

    // Which of `ids` are members now, asked after read(); a source that knows
    // no ids cannot answer (Failed).
    virtual MembershipAnswer membersAmong(const std::vector<qint64> &ids, const std::atomic_bool *cancel);
};

// A member of the API in the snapshot: "/id<number>" in last_ids.txt, and
// back (nothing for a link of any other form, leading zeros included).
QByteArray memberLinkOfId(qint64 id);
std::optional<qint64> memberIdOfLink(QByteArrayView link);

// What a reading is to read, and how.
struct MemberSourceSpec
{
    MemberSourceKind kind = MemberSourceKind::Pages;
    QByteArray communityAddress; // as settings.isf holds it
    QByteArray accessKey;        // the API's; a secret, never logged
    // What the key is, when known; nothing: the reading asks the API.
    std::optional<ApiKeyProfile> keyProfile = ApiKeyProfile{};
    ScrapeLimits pageLimits = {};
    ApiReadingLimits apiLimits = {};
};

// The mobile site's pages: the connectivity probe, then every page
// (fetchMembers). Members are told apart by name; nothing is confirmed.
class PagesSource final : public MemberSource
{
public:
    PagesSource(const QByteArray &communityAddress, Downloader &downloader, const QDir &folder,
                const ScrapeLimits &limits = {});

    MemberSourceKind kind() const override { return MemberSourceKind::Pages; }
    ScrapeResult read(const ScrapeProgress &progress, const std::atomic_bool *cancel) override;

private:
    QByteArray m_address;
    Downloader &m_downloader;
    QDir m_folder;
    ScrapeLimits m_limits;
};

// The source that `spec` names, downloading with `downloader` in `folder`.
std::unique_ptr<MemberSource> makeMemberSource(const MemberSourceSpec &spec, Downloader &downloader,
                                               const QDir &folder);

} // namespace kessamont
