#pragma once

#include "MemberScraper.h"

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <vector>

namespace kessamont {

class ApiRateLimiter;
class Downloader;

// Why a request to the API did not bring its response.
struct ApiError
{
    enum class Kind {
        None,              // no error: the response came
        Busy,              // 6 (too many requests), 9 (flood control), 10 (internal error), an HTTP 5xx or 429
        RateLimit,         // 29: the key's limit for the day is reached
        KeyRefused,        // 5, 27, 28 (28 outside execute): the key is wrong, revoked or expired
        AccessDenied,      // 15, 203, 30: the community is closed or hides its members
        NotFound,          // 100, 125: no such community
        Captcha,           // 14
        Validation,        // 17: the user must confirm the login on the site
        TooBig,            // 13: execute's answer too big, or its code ran too long
        MethodUnavailable, // 3 or 28 for execute: this key may not call execute
        OtherApiError,     // any other error code of the API
        HttpError,         // an HTTP error other than 5xx or 429
        NotJson,           // the answer is not JSON
        Truncated,         // the answer is JSON cut short (or empty)
        WrongShape,        // JSON, but not the shape the method answers with
        Network,           // the download tool could not reach the API
        LocalFailure,      // the request's file could not be written in the program's folder
        Cancelled,         // the caller asked to stop
    };
    Kind kind = Kind::None;
    int code = 0;       // the API's error_code; 0 when the API gave none
    int httpStatus = 0; // the HTTP status of an error answer; 0 when none was seen
    QByteArray method;  // the method that failed (inside execute: the called one)
    QString reason;     // Russian, for the user: what happened and what to do; empty for None
    QString detail;     // Network, LocalFailure: the cause (Russian); WrongShape: what was wrong, if more is known
    // KeyRefused: the API said that the key has expired (error 5 with such a message).
    bool keyExpired = false;

    // Whether the same request may succeed a little later: Busy, NotJson,
    // Truncated, and a network failure of a passing kind. The client has
    // already sent such a request again as often as its limits allow.
    bool passing = false;

    bool ok() const { return kind == Kind::None; }

    // The kind of an error code of the API for a call of `method`.
    static Kind kindOf(int code, const QByteArray &method);
    // The error of an error code for a call of `method`, with its reason.
    static ApiError fromCode(int code, const QByteArray &method);
};

// A method's parameters in the order they are sent.
using ApiParams = QList<QPair<QByteArray, QByteArray>>;

// What one call brought back.
struct ApiAnswer
{
    // The "response" member of the answer, when the call succeeded. The
    // client checks the envelope (and for execute that the response is an
    // array); the shape of the response itself is the caller's to check
    // (VkApiAnswers.h), and one that is not as expected is a failed request.
    QJsonValue response = QJsonValue(QJsonValue::Undefined); // undefined unless the call succeeded
    ApiError error;
    // execute: the error of each call of the code that failed, in the order
    // the API lists them (its "execute_errors"); each failed call stands as
    // false in the response array. Classified like the errors of direct calls.
    QList<ApiError> executeErrors;
    int tries = 0; // requests sent for this call

    bool ok() const { return error.ok(); }
};

struct ApiLimits
{
    // A request that failed for a passing reason (busy, a broken connection,
    // an answer cut short) is sent again after each pause in turn, the pauses
    // of the member pages (2, 4 and 8 s); when they are used up, the call fails.
    std::vector<int> retryPausesMs = ScrapeLimits{}.retryPausesMs;
    // The largest answer: a download is cut off past it.
    qint64 maxAnswerBytes = 64 * 1024 * 1024;
};

// Calls the network's official API with a user's access key. One request is
// one run of the download tool: a POST to https://api.vk.com/method/<name>
// whose body (the parameters, the pinned version and the key, form-encoded)
// lies in a file of the program's folder that only the user can read
// (api-XXXXXX.body, created with mode 0600) and that is deleted when the run
// has ended, whatever happened; the answer goes to api-XXXXXX.answer, read and
// deleted. The key never stands on a command line, in a reason or anywhere
// the client keeps; the user's wgetrc and proxy settings apply as for the
// pages, except that a request goes only over HTTPS to a server whose
// certificate wget verifies (DownloadRequest::verifiedHttpsOnly).
//
// The answer is parsed with Qt's JSON classes; an answer that is not JSON,
// is cut short or has another envelope is a failed call, never an empty
// response. Requests wait for the rate limiter (3 in any second, or the
// key's own rate, shared by every client of the process unless one is given). Busy answers (errors 6,
// 9, 10, HTTP 5xx and 429), answers that are not JSON or cut short, and
// passing network failures are sent again after the pauses of the limits;
// every other error ends the call at once. Each call blocks its thread
// (seconds, with the pauses): run it on a worker, never on the GUI thread.
// Calls from several threads at once are safe; each has its own files.
class VkApiClient
{
public:
    VkApiClient(Downloader &downloader, const QDir &folder, QByteArray accessKey,
                ApiLimits limits = {}, ApiRateLimiter *limiter = nullptr);

    // A set flag ends the call under way (its run of the tool, its waits) with Cancelled.
    void setCancelFlag(const std::atomic_bool *cancel) { m_cancel = cancel; }

    // The requests a second of the key (of its kind), for the limiter that
    // the process shares; a limiter given to the client keeps its own.
    void setRequestsPerSecond(int requests) { m_requestsPerSecond = m_ownLimiter ? 0 : requests; }

    // Calls `method` with `params` (v and access_token are added).
    ApiAnswer call(const QByteArray &method, const ApiParams &params);

    // The code of an execute that makes these calls, each a method and its
    // parameters, and answers the array of their responses, in the one form
    // the fake site reads too:
    //     return [API.<method>(<parameters as compact JSON>),...];
    static QByteArray executeCode(const QList<QPair<QByteArray, QJsonObject>> &calls);

    // The address a request of `method` goes to.
    static QByteArray methodUrl(const QByteArray &method);

    // Whether a key can be sent at all: not empty, printable ASCII without blanks.
    static bool isWellFormedKey(const QByteArray &key);

    // The Russian reason for an error, with the tries it took when more than one.
    static QString reasonFor(const ApiError &error, int tries = 1);

private:
    ApiAnswer once(const QByteArray &method, const QByteArray &body);
    bool cancelled() const { return m_cancel && m_cancel->load(); }

    Downloader &m_downloader;
    const QDir m_folder;
    const QByteArray m_key;
    const ApiLimits m_limits;
    ApiRateLimiter &m_limiter;
    const bool m_ownLimiter;
    int m_requestsPerSecond = 0; // 0: the limiter's own
    const std::atomic_bool *m_cancel = nullptr;
};

} // namespace kessamont
