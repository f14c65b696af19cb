#include "ApiMemberSource.h"

#include "CancellablePause.h"
#include "CommunityLookup.h"
#include "FreedMemory.h"
#include "VkApiAnswers.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <deque>
#include <span>

namespace kessamont {

namespace {

using Kind = ApiError::Kind;

// Requests in a row that bring nobody new: the API is going round its list.
constexpr int MaxIdleRequests = 3;

const QByteArray GetMembers = QByteArrayLiteral("groups.getMembers");
const QByteArray IsMember = QByteArrayLiteral("groups.isMember");

// A call's parameters as a plain request sends them.
ApiParams paramsOf(const QJsonObject &object)
{
    ApiParams params;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        const QByteArray text = value.isDouble() ? QByteArray::number(qint64(value.toDouble()))
                                                 : value.toString().toUtf8();
        params.append({it.key().toUtf8(), text});
    }
    return params;
}

// An error that groups.isMember gives for the ids it was asked about (a
// deleted or banned account, an id that is none), not for the community or
// the key: the other ids' answers still count.
bool isAboutTheIds(const ApiError &error)
{
    return error.method == IsMember && (error.code == 18 || error.code == 100 || error.code == 113);
}

ApiError wrongShape(const QByteArray &method, const QString &detail = QString())
{
    ApiError error;
    error.kind = Kind::WrongShape;
    error.method = method;
    error.detail = detail;
    error.reason = VkApiClient::reasonFor(error);
    return error;
}

// How the key fared, by the error that ended a request.
ApiKeyState keyStateOf(const ApiError &error)
{
    if (error.kind != Kind::KeyRefused)
        return ApiKeyState::Accepted;
    return error.keyExpired ? ApiKeyState::Expired : ApiKeyState::Refused;
}

ScrapeResult cancelledReading()
{
    ScrapeResult result;
    result.source = MemberSourceKind::Api;
    result.status = ScrapeResult::Status::Cancelled;
    return result;
}

// A member seen in a batch, and where he stood in the list then.
struct Seen
{
    qint64 id;
    qint64 pos;
};

// What a joint of a batch with the members read before tells: how far the
// list moved since they were read (down is above 0), and how many members
// came or went below the last member taken, as far as it can tell.
struct Joint
{
    bool known = false; // false: the batch lies where nothing was seen before
    qint64 drift = 0;
    qint64 churn = 0;
};

// The joint of `members` (ascending, read at `offset`) with the members seen
// at one moment before (`before`, ascending), up to the last id taken: by the
// highest id that both have; who came or went above it is churn too.
Joint jointOf(const QList<ApiMember> &members, qint64 offset, const std::vector<Seen> &before, qint64 lastId)
{
    Joint joint;
    const auto firstAbove = std::upper_bound(members.cbegin(), members.cend(), lastId,
                                             [](qint64 id, const ApiMember &m) { return id < m.id; });
    const qsizetype shared = firstAbove - members.cbegin(); // members up to the last id taken
    if (shared == 0 || before.empty())
        return joint;
    const qint64 low = members.first().id;
    const qint64 high = members[shared - 1].id; // no higher id of `before` can be told gone
    const auto byId = [](const Seen &seen, qint64 id) { return seen.id < id; };
    const auto beforeLow = std::lower_bound(before.cbegin(), before.cend(), low, byId);
    const auto beforeHigh = std::upper_bound(before.cbegin(), before.cend(), high,
                                             [](qint64 id, const Seen &seen) { return id < seen.id; });
    if (beforeLow == beforeHigh)
        return joint; // nothing seen before in its range
    joint.known = true;
    for (qsizetype i = shared - 1; i >= 0; --i) {
        const auto found = std::lower_bound(beforeLow, beforeHigh, members[i].id, byId);
        if (found != beforeHigh && found->id == members[i].id) {
            joint.drift = found->pos - (offset + i);
            joint.churn = std::abs(joint.drift) + (beforeHigh - found - 1) + (shared - 1 - i);
            return joint;
        }
    }
    // Nobody in common: all of both came or went.
    joint.churn = (beforeHigh - beforeLow) + shared;
    joint.drift = joint.churn;
    return joint;
}

// What the reading has taken so far, and what its joints saw.
struct Coverage
{
    bool started = false;   // a batch was taken
    qint64 lastId = 0;      // the highest id taken
    qint64 lastPos = -1;    // where the member of the last id stands, as far as the batches tell
    std::vector<Seen> lastRequest; // the members of the batches that the last request took, as they stood then
    std::vector<Seen> thisRequest; // and of this request so far
    qint64 churn = 0;       // members who came or went below the joints, as far as they tell
    qint64 count = -1;      // the count the API gave with the latest batch
    qint64 boundaryDrift = 0; // how far the list moved before the latest request
};

} // namespace

ApiMemberSource::ApiMemberSource(const QByteArray &communityAddress, const QByteArray &accessKey,
                                 Downloader &downloader, const QDir &folder, const ApiReadingLimits &limits,
                                 std::optional<ApiKeyProfile> keyProfile)
    : m_client(downloader, folder, accessKey, limits.client, limits.rateLimiter)
    , m_address(communityAddress)
    , m_limits(limits)
    , m_callsPerRequest(std::clamp(limits.callsPerRequest, 1, 25))
    , m_keyProfile(keyProfile)
{
    if (m_keyProfile)
        useProfile(*m_keyProfile);
}

void ApiMemberSource::useProfile(const ApiKeyProfile &profile)
{
    m_execute = profile.execute;
    m_client.setRequestsPerSecond(profile.requestsPerSecond);
}

ScrapeResult ApiMemberSource::failedReading(const QString &reason) const
{
    ScrapeResult result;
    result.source = MemberSourceKind::Api;
    result.status = ScrapeResult::Status::Failed;
    result.reason = reason;
    result.keyProfile = m_keyProfile;
    result.keyState = m_keyState;
    return result;
}

QByteArray ApiMemberSource::nameOf(const QString &firstName, const QString &lastName)
{
    QByteArray name = firstName.toUtf8();
    const QByteArray last = lastName.toUtf8();
    if (!name.isEmpty() && !last.isEmpty())
        name += ' ';
    name += last;
    // One member, one line of last.txt beside his line of last_ids.txt.
    name.replace('\r', ' ').replace('\n', ' ');
    return name;
}

ApiMemberSource::Sent ApiMemberSource::failedWith(const ApiError &error, QString &reason)
{
    if (error.kind == Kind::Cancelled || cancelled())
        return Sent::Cancelled;
    m_keyState = keyStateOf(error);
    reason = error.reason;
    return Sent::Failed;
}

ApiMemberSource::Sent ApiMemberSource::send(const QList<Call> &calls, QList<QJsonValue> &responses, QString &reason,
                                             QList<ApiError> *idErrors)
{
    responses.clear();
    if (idErrors)
        *idErrors = QList<ApiError>(calls.size());
    if (!m_execute) {
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const ApiAnswer answer = m_client.call(calls[i].method, paramsOf(calls[i].params));
            if (!answer.ok() && idErrors && isAboutTheIds(answer.error)) {
                (*idErrors)[i] = answer.error;
                responses.append(QJsonValue(QJsonValue::Undefined));
                continue;
            }
            if (!answer.ok())
                return failedWith(answer.error, reason);
            responses.append(answer.response);
        }
        return Sent::Done;
    }

    QList<QPair<QByteArray, QJsonObject>> code;
    for (const Call &call : calls)
        code.append({call.method, call.params});
    const ApiParams params{{"code", VkApiClient::executeCode(code)}};
    const std::vector<int> &pauses = m_limits.client.retryPausesMs;
    for (size_t attempt = 0;; ++attempt) {
        const ApiAnswer answer = m_client.call("execute", params);
        if (answer.error.kind == Kind::TooBig) {
            // Fewer calls in one request; a single call too big for execute
            // goes without it.
            if (calls.size() > 1)
                m_callsPerRequest = std::max<int>(1, int(calls.size()) / 2);
            else
                m_execute = false;
            return Sent::Replan;
        }
        if (answer.error.kind == Kind::MethodUnavailable) {
            m_execute = false;
            if (m_keyProfile)
                m_keyProfile->execute = false; // the next readings go without it from the start
            return Sent::Replan;
        }
        if (!answer.ok())
            return failedWith(answer.error, reason);
        const QJsonArray results = answer.response.toArray();
        if (results.size() != calls.size())
            return failedWith(wrongShape("execute", QStringLiteral("содержит не столько ответов, сколько вызовов")),
                              reason);
        // Each call that failed stands as false, its error among the
        // execute errors in the same order.
        qsizetype failedCalls = 0;
        for (const QJsonValue &result : results)
            failedCalls += result == QJsonValue(false) ? 1 : 0;
        if (failedCalls != answer.executeErrors.size())
            return failedWith(wrongShape("execute"), reason);
        // A call that failed for the ids it asked about stands on its own,
        // where the caller takes such answers.
        bool busy = false;
        for (const ApiError &error : answer.executeErrors) {
            if (idErrors && isAboutTheIds(error))
                continue;
            if (!error.passing)
                return failedWith(error, reason);
            busy = true;
        }
        if (!busy) {
            qsizetype failed = 0;
            for (qsizetype i = 0; i < results.size(); ++i) {
                if (results[i] == QJsonValue(false)) {
                    (*idErrors)[i] = answer.executeErrors[failed++];
                    responses.append(QJsonValue(QJsonValue::Undefined));
                } else {
                    responses.append(results[i]);
                }
            }
            return Sent::Done;
        }
        // Only calls that were busy: the whole request again after a pause.
        if (attempt >= pauses.size()) {
            ApiError error = answer.executeErrors.first();
            error.reason = VkApiClient::reasonFor(error, int(attempt) + 1);
            return failedWith(error, reason);
        }
        if (!pauseUnlessCancelled(pauses[attempt], m_cancel))
            return Sent::Cancelled;
    }
}

ScrapeResult ApiMemberSource::read(const ScrapeProgress &progress, const std::atomic_bool *cancel)
{
    m_cancel = cancel;
    m_client.setCancelFlag(cancel);
    m_figures = Figures();

    m_keyState = ApiKeyState::Accepted;

    const CommunityLookup lookup = lookUpCommunity(m_client, QString::fromUtf8(m_address));
    if (lookup.outcome == CommunityLookup::Outcome::Cancelled || cancelled())
        return cancelledReading();
    if (!lookup.found()) {
        m_keyState = keyStateOf(lookup.error);
        return failedReading(lookup.reason);
    }
    m_groupId = lookup.id;
    if (!m_keyProfile) {
        // Once for a key: its kind decides the rate and whether execute is tried.
        m_keyProfile = askKeyProfile(m_client);
        if (cancelled())
            return cancelledReading();
        useProfile(*m_keyProfile);
    }

    ScrapeResult result;
    result.source = MemberSourceKind::Api;
    if (lookup.memberCount > 0) {
        // Room for the members that the count promises, a few more for those who join.
        const qsizetype expected = qsizetype(std::min(lookup.memberCount, m_limits.maxMembers));
        result.names.reserve(expected + expected / 64, (expected + expected / 64) * 24);
        result.links.reserve(expected + expected / 64, (expected + expected / 64) * 12);
    }

    const qint64 batch = std::max(2, m_limits.membersPerCall);
    const qint64 overlap = std::clamp<qint64>(m_limits.overlap, 1, batch - 1);
    // The overlap of the batches of one request follows how far the list
    // moved between its calls; never more than half a batch, so that every
    // call still brings members nobody read before.
    const qint64 widestOverlap = std::max(overlap, batch / 2);
    qint64 callOverlap = overlap;
    Coverage taken;
    qint64 boundaryOverlap = overlap; // where a request begins, below the end of the last batch
    int rereadsInARow = 0;
    int idleRequests = 0;
    qint64 countThen = -1; // the count when the last request that took batches was answered
    qint64 expectedCount = std::max<qint64>(0, lookup.memberCount);

    for (int request = 0;; ++request) {
        if (cancelled())
            return cancelledReading();
        const qint64 start = taken.started ? std::max<qint64>(0, taken.lastPos + 1 - boundaryOverlap) : 0;
        const qint64 step = batch - callOverlap;
        // As many batches as the count says are left, and one more for those
        // who join meanwhile.
        const qint64 left = std::max<qint64>(0, std::max(expectedCount, taken.count) - start);
        const int calls = int(std::clamp<qint64>(left / step + 2, 1, callsPerRequest()));
        QList<Call> planned;
        for (int j = 0; j < calls; ++j) {
            planned.append({GetMembers,
                            QJsonObject{{QStringLiteral("group_id"), m_groupId},
                                        {QStringLiteral("offset"), start + j * step},
                                        {QStringLiteral("count"), batch},
                                        {QStringLiteral("sort"), QStringLiteral("id_asc")},
                                        {QStringLiteral("fields"), QLatin1String(MemberFields)}}});
        }
        QList<QJsonValue> responses;
        QString reason;
        switch (send(planned, responses, reason)) {
        case Sent::Done:
            break;
        case Sent::Replan:
            --request;
            continue;
        case Sent::Failed:
            return failedReading(reason);
        case Sent::Cancelled:
            return cancelledReading();
        }
        ++result.pages;

        bool gap = false;
        bool end = false;
        bool measured = false;   // the drift since the last request is known
        qint64 boundaryDrift = 0; // and what it is
        bool lastPosNow = false;  // the last id's place was seen in this request
        qint64 driftInRequest = 0; // the most the list moved between two calls of this request
        const qsizetype before = result.links.size();
        taken.thisRequest.clear();
        qsizetype j = 0;
        for (; j < responses.size() && !gap && !end; ++j) {
            const qint64 offset = start + j * step;
            const std::optional<ApiMemberPage> page = memberPage(responses.at(j));
            if (!page || page->members.size() > batch)
                return failedReading(wrongShape(GetMembers).reason);
            const QList<ApiMember> &members = page->members;
            for (qsizetype i = 1; i < members.size(); ++i) {
                if (members[i].id <= members[i - 1].id)
                    return failedReading(
                        wrongShape(GetMembers, QStringLiteral("перечисляет участников не по возрастанию номеров"))
                            .reason);
            }
            taken.count = page->count;
            // A batch joins when it begins at or below the last id taken.
            if (taken.started && (members.isEmpty() || members.first().id > taken.lastId)) {
                gap = true;
                break;
            }
            ++m_figures.batches;

            // How far the list moved, and who came or went: since this
            // request's batches before (one moment), and since the last
            // request, at the first batch that meets what it saw.
            Joint inRequest;
            if (taken.started && !taken.thisRequest.empty()) {
                inRequest = jointOf(members, offset, taken.thisRequest, taken.lastId);
                taken.churn += inRequest.churn;
                driftInRequest = std::max(driftInRequest, std::abs(inRequest.drift));
            }
            if (taken.started && !measured) {
                const Joint sinceLast = jointOf(members, offset, taken.lastRequest, taken.lastId);
                if (sinceLast.known) {
                    taken.churn += sinceLast.churn;
                    taken.boundaryDrift = std::abs(sinceLast.drift);
                    boundaryDrift = sinceLast.drift;
                    measured = true;
                }
            }

            const qsizetype newBefore = result.links.size();
            for (const ApiMember &member : members) {
                if (taken.started && member.id <= taken.lastId)
                    continue;
                result.names.append(nameOf(member.firstName, member.lastName));
                result.links.append(memberLinkOfId(member.id));
                taken.lastId = member.id;
            }
            const qint64 endOfBatch = offset + members.size() - 1;
            if (!taken.started || result.links.size() > newBefore) {
                taken.lastPos = endOfBatch; // the last id taken ends this batch
                lastPosNow = true;
            } else {
                // The last id taken lies past this batch, where the list moved it.
                const qint64 drift = lastPosNow ? inRequest.drift : boundaryDrift;
                taken.lastPos = std::max(endOfBatch, taken.lastPos - drift);
            }
            taken.started = true;
            for (qsizetype i = 0; i < members.size(); ++i) {
                if (taken.thisRequest.empty() || members[i].id > taken.thisRequest.back().id)
                    taken.thisRequest.push_back({members[i].id, offset + i});
            }
            if (members.size() < batch)
                end = true; // the list ended in it, as it stood then
            if (result.links.size() > m_limits.maxMembers)
                return failedReading(QStringLiteral("список участников длиннее %1, его конец не найден")
                                         .arg(m_limits.maxMembers));
        }
        if (!taken.thisRequest.empty()) {
            taken.lastRequest = std::move(taken.thisRequest);
            countThen = taken.count;
        }
        if (progress)
            progress(request, int(result.names.size()));
        if (end)
            break;
        const bool progressed = result.links.size() > before;
        if (gap && j > 0) {
            // A call of this request began past the members its calls before
            // took: the list moved more between two calls than their overlap
            // covers. The calls of the requests to come overlap four times as
            // much (or as the list moved), and this request's members stand.
            callOverlap = std::min(widestOverlap, std::max(callOverlap * 4, overlap + 2 * driftInRequest));
        } else if (responses.size() > 1 && driftInRequest > 0) {
            callOverlap = std::min(widestOverlap, std::max(overlap, overlap + 2 * driftInRequest));
        }
        if (gap && progressed) {
            // Members were taken: the next request goes on from there, with
            // the overlap that the list's movement asks for.
            ++result.rereads;
            rereadsInARow = 0;
            idleRequests = 0;
            const qint64 moved = countThen >= 0 && taken.count >= 0 ? std::abs(countThen - taken.count) : 0;
            boundaryOverlap = std::min<qint64>(std::max({overlap + 2 * taken.boundaryDrift, overlap + 2 * moved, callOverlap}),
                                               m_limits.maxMembers);
            continue;
        }
        if (gap) {
            // The list moved down past the overlap: read again from lower down.
            ++result.rereads;
            if (++rereadsInARow > m_limits.maxRereads)
                return failedReading(QStringLiteral("список участников менялся во время чтения сильнее, чем "
                                                    "позволяют повторные чтения (повторных чтений подряд: %1)")
                                         .arg(m_limits.maxRereads));
            // Four times the overlap, or more when the count tells of more
            // members gone since the last batches were taken.
            const qint64 moved = countThen >= 0 && taken.count >= 0 ? std::abs(countThen - taken.count) : 0;
            boundaryOverlap = std::min<qint64>(std::max(boundaryOverlap * 4, overlap + 2 * moved), m_limits.maxMembers);
            continue;
        }
        rereadsInARow = 0;
        // The next request begins below the last member taken by the overlap
        // and twice as far as the list moved last time.
        boundaryOverlap = std::max(overlap, overlap + 2 * taken.boundaryDrift);
        idleRequests = result.links.size() == before ? idleRequests + 1 : 0;
        if (idleRequests >= MaxIdleRequests)
            return failedReading(QStringLiteral("VK API повторяет уже прочитанных участников, конец списка не найден"));
    }

    m_figures.reportedCount = taken.count;
    m_figures.churnSeen = taken.churn;
    m_figures.callsPerRequest = callsPerRequest();
    m_figures.execute = m_execute;
    m_figures.callOverlap = callOverlap;
    // Whole by its joints, and ended where the list ends: the reading
    // stands, whatever the count says. A count that the changes during the
    // reading do not explain is told to whoever shows the reading.
    const qint64 read = result.links.size();
    if (std::abs(read - taken.count) > taken.churn)
        result.unexplainedCount = taken.count;
    result.status = ScrapeResult::Status::Completed;
    result.keyProfile = m_keyProfile;
    result.names.squeeze();
    result.links.squeeze();
    // The answers parsed on the way are freed: their memory goes back rather
    // than stay beside the lists through the comparison.
    returnFreedMemory();
    return result;
}

MembershipAnswer ApiMemberSource::membersAmong(const std::vector<qint64> &ids, const std::atomic_bool *cancel)
{
    m_cancel = cancel;
    m_client.setCancelFlag(cancel);
    MembershipAnswer answer;
    if (m_groupId <= 0) {
        answer.reason = QStringLiteral("сообщество не найдено в VK API");
        return answer;
    }
    std::vector<qint64> asked = ids;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    const size_t perCall = size_t(std::clamp(m_limits.idsPerMembershipCall, 1, 500));
    // The ids still to ask about, a call's worth each: [from, to) of `asked`.
    // A call that the API refuses for the ids in it is asked again in
    // halves, down to the one id that it is about.
    std::deque<std::pair<size_t, size_t>> pending;
    for (size_t from = 0; from < asked.size(); from += perCall)
        pending.push_back({from, std::min(asked.size(), from + perCall)});
    while (!pending.empty()) {
        if (cancelled()) {
            answer.status = MembershipAnswer::Status::Cancelled;
            return answer;
        }
        QList<Call> calls;
        QList<std::pair<size_t, size_t>> chunks;
        while (!pending.empty() && calls.size() < callsPerRequest()) {
            const auto [from, to] = pending.front();
            pending.pop_front();
            QJsonObject params{{QStringLiteral("group_id"), m_groupId}};
            if (to - from == 1) {
                // One id: asked as the method's page documents it, answered 0 or 1.
                params.insert(QStringLiteral("user_id"), asked[from]);
            } else {
                QByteArray list;
                for (size_t i = from; i < to; ++i) {
                    if (i > from)
                        list += ',';
                    list += QByteArray::number(asked[i]);
                }
                params.insert(QStringLiteral("user_ids"), QString::fromLatin1(list));
            }
            calls.append({IsMember, params});
            chunks.append({from, to});
        }
        QList<QJsonValue> responses;
        QList<ApiError> idErrors;
        QString reason;
        switch (send(calls, responses, reason, &idErrors)) {
        case Sent::Done:
            break;
        case Sent::Replan:
            for (qsizetype j = chunks.size() - 1; j >= 0; --j)
                pending.push_front(chunks[j]);
            continue;
        case Sent::Failed:
            answer.reason = reason;
            return answer;
        case Sent::Cancelled:
            answer.status = MembershipAnswer::Status::Cancelled;
            return answer;
        }
        for (qsizetype j = 0; j < responses.size(); ++j) {
            const auto [from, to] = chunks.at(j);
            if (!idErrors.at(j).ok()) {
                if (to - from == 1) {
                    answer.unconfirmed.push_back(asked[from]);
                    answer.unconfirmedReason = idErrors.at(j).reason;
                } else {
                    const size_t middle = from + (to - from) / 2;
                    pending.push_back({from, middle});
                    pending.push_back({middle, to});
                }
                continue;
            }
            const std::span<const qint64> chunk(asked.data() + from, to - from);
            const std::optional<std::vector<qint64>> members = membersOfAnswer(responses.at(j), chunk);
            if (!members) {
                answer.reason = wrongShape(IsMember).reason;
                return answer;
            }
            answer.members.insert(answer.members.end(), members->begin(), members->end());
        }
    }
    std::sort(answer.members.begin(), answer.members.end());
    std::sort(answer.unconfirmed.begin(), answer.unconfirmed.end());
    answer.status = MembershipAnswer::Status::Answered;
    return answer;
}

} // namespace kessamont
