#pragma once

#include "MemberSource.h"
#include "VkApiClient.h"

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>
#include <vector>

namespace kessamont {

class Downloader;

// The member list read through the network's official API with the user's
// access key, members known by their ids.
//
// read(): the community is looked up (groups.getById, then one member:
// lookUpCommunity), and its members are read in batches of
// groups.getMembers (count 1000, sort=id_asc, objects with the names), up to 25 batches
// per request through execute. An execute that the API finds too big or too
// long (error 13) has its batches halved; one that the key may not call
// (error 3 or 28) gives way to one plain groups.getMembers per request.
//
// Members come and go while a large community is read. Batches overlap (a
// step of 990 over 1,000), and since the API lists the members by id, a
// batch joins the members read so far exactly when it begins at or below
// the last id read: then every member with an id up to its last one who was
// there when it was read is in it. The members are taken by id (each once,
// in the order of the ids). A batch that begins past the last id read (more
// members left below it than the overlap covers) is read again, with four
// times the overlap, and the overlap at the border of two requests follows
// how far the list moved before. Within one execute the list may move
// between its calls too: the overlap of its batches follows how far it
// moved between them, four times as much after a batch that did not join
// (its members read again by the next request), up to half a batch. So a
// member who stays in the community during the whole reading is never
// missing from it, and a community that loses tens of members a second is
// still read, with more requests. A reading is whole when every batch
// joined and the last one ended the list; the count the API gave with the
// last batch decides nothing (deleted and banned accounts, the API's own
// counting): one that differs from the members read by more than the churn
// the joints saw (how far the members they shared moved, and who came or
// went between them) is handed on in ScrapeResult::unexplainedCount. A
// reading that cannot be made whole (joints that do not join after their
// re-reads, a list that never ends, an answer of another shape) is
// abandoned: Failed with a Russian reason, nothing taken.
//
// Names are "first_name last_name" as the API gives them (one blank between,
// none when either is empty; a line break in them becomes a blank, so that
// the snapshot's lines pair), links "/id<number>". At most 3 requests in
// any second (the limiter of the limits, else the process's).
class ApiMemberSource final : public MemberSource
{
public:
    // `keyProfile`: what the key is, when known; nothing: read() asks the API
    // once, after the look-up (askKeyProfile), and hands the answer on with
    // its result. A key that may not call execute reads with plain calls from
    // the start, and the requests follow the rate of the key's kind (unless
    // the limits name a limiter of their own).
    ApiMemberSource(const QByteArray &communityAddress, const QByteArray &accessKey, Downloader &downloader,
                    const QDir &folder, const ApiReadingLimits &limits = {},
                    std::optional<ApiKeyProfile> keyProfile = ApiKeyProfile{});

    MemberSourceKind kind() const override { return MemberSourceKind::Api; }
    ScrapeResult read(const ScrapeProgress &progress, const std::atomic_bool *cancel) override;

    // groups.isMember, up to 500 ids a call (one id with user_id) and as
    // many calls a request as the reading's execute took. A call that the
    // API refuses for the ids it asks about (18, 100, 113: a deleted or
    // banned account, an id that is none) is asked again in halves, and the
    // one id it is about is left unconfirmed; every other error fails the
    // whole. Any answer that does not name each id asked exactly once (or a
    // bare 0 or 1 for one id) fails it.
    MembershipAnswer membersAmong(const std::vector<qint64> &ids, const std::atomic_bool *cancel) override;

    // What the last reading saw, for tests and measurements.
    struct Figures
    {
        qint64 reportedCount = -1; // the count the API gave with the last batch
        qint64 churnSeen = 0;      // the churn that the joints saw
        int callsPerRequest = 0;   // at the end (1 without execute)
        bool execute = true;       // execute was used to the end
        int batches = 0;           // groups.getMembers batches taken
        qint64 callOverlap = 0;    // the overlap of the batches of one request at the end
    };
    const Figures &figures() const { return m_figures; }

    // A member's name as the snapshot holds it.
    static QByteArray nameOf(const QString &firstName, const QString &lastName);

private:
    struct Call
    {
        QByteArray method;
        QJsonObject params;
    };
    enum class Sent {
        Done,      // a response for every call, in their order
        Replan,    // fewer calls per request from now on (13), or no execute: ask again
        Failed,    // `reason` says why
        Cancelled,
    };
    // `idErrors`, when given, takes the error of each call that the API
    // refused for the ids it asked about (none: ok()); such a call's response
    // is undefined, and the others' stand.
    Sent send(const QList<Call> &calls, QList<QJsonValue> &responses, QString &reason,
              QList<ApiError> *idErrors = nullptr);
    Sent failedWith(const ApiError &error, QString &reason);
    ScrapeResult failedReading(const QString &reason) const;
    void useProfile(const ApiKeyProfile &profile);
    int callsPerRequest() const { return m_execute ? m_callsPerRequest : 1; }
    bool cancelled() const { return m_cancel && m_cancel->load(); }

    VkApiClient m_client;
    const QByteArray m_address;
    const ApiReadingLimits m_limits;
    const std::atomic_bool *m_cancel = nullptr;
    qint64 m_groupId = 0; // the community's id, once looked up
    int m_callsPerRequest;
    bool m_execute = true;
    std::optional<ApiKeyProfile> m_keyProfile;
    ApiKeyState m_keyState = ApiKeyState::Accepted; // of the last error of the API
    Figures m_figures;
};

} // namespace kessamont
