#pragma once

#include "CommunityStore.h"
#include "SiteRouter.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

// The social network's official API as the fake site answers it: POST (or
// GET) /method/<name> on the API host, the parameters form-encoded in the
// body (or the query), answers in JSON as the API gives them at version 5.199:
// {"response": ...} or {"error": {"error_code", "error_msg", "request_params"}},
// and for execute {"response": [...], "execute_errors": [...]} with false in
// place of every call that failed.
//
// Methods: users.get and groups.getTokenPermissions (see the keys below),
// groups.getById (group_id or group_ids, fields=members_count),
// groups.getMembers (group_id, offset, count up to 1000, sort id_asc or
// id_desc, fields: with a field of the user object that the method's page
// documents the items are objects with id, first_name and last_name,
// without one bare ids), groups.isMember (group_id, user_ids up to 500 or
// user_id, answered with a bare 0 or 1) and execute, whose code must
// have exactly the form the program sends:
//
//     return [API.groups.getMembers({"group_id":1,"offset":0}),API.groups.isMember({...})];
//
// (calls of the methods above, each with one JSON object of parameters,
// separated by commas; no blanks outside the objects; at most 25 calls).
//
// Driven by files of the data folder, read at every request:
//
// - <name>.members (the member list the pages show too): a member's id is
//   the number of an "/id<N>" link; any other link gets 10^9 plus a hash of
//   the link. first_name is the display name up to its first blank,
//   last_name the rest. Members are served in the order of their ids. The
//   parsed list is kept while the file's size and time stay the same, so a
//   million members are not read again for every request.
// - <name>.conf's "churn N": N members replaced at the start of every reading
//   (a groups.getMembers, alone or first in an execute, of more than one
//   member from offset 0), as the pages replace them at page 0
//   (CommunityStore::churn).
// - <name>.conf's "live_churn <leaves> <joins> [<every> [<seed>]]": members
//   leave and join while the list is read, as for the pages and on the same
//   count of requests (CommunityStore::applyLiveChurn): every request of the
//   API about the community that the site answers (not one refused for the
//   rate) is one request, an execute once whatever it calls. Those who join
//   get new ids, larger than the others' (/id8<step><n>); those who leave
//   leave from anywhere. Each change goes to <name>.churn.log. The parsed
//   list follows the changes without being read again.
// - <name>.api, the community's API side, one directive a line ("#" starts
//   a comment): "id N" (default: N of a name club<N>, public<N> or event<N>,
//   else a number made from the name), "name <text>" (default "Сообщество
//   <name>"), "closed 0|1|2" (is_closed; a closed community hides its
//   members with error 203 unless "hidden" says otherwise), "hidden <code>"
//   (getMembers and isMember answer this error, 15, 203 or 30; 0: readable),
//   "deactivated deleted|banned", "type group|page|event", "count_skew N"
//   (groups.getMembers gives a count N more than it has: a list that the
//   API cuts short, or counts wrong). A community
//   exists for the API when it has a .members or an .api file; its screen
//   name is <name>.
// - api.conf, the API as a whole:
//   "key <token> [user|service|community] [expires_ms N]" a key that the API
//   accepts (any other is refused with error 5; a service key is refused
//   execute with error 28), of that kind (default community, the kind a
//   user is told to get), refused with error
//   5 "access_token has expired" once N ms have passed since its first
//   request (0: from its first request on). What tells the kind:
//   groups.getTokenPermissions answers a community key only (a user key
//   gets error 15, a service key 28), users.get without ids gives a user
//   key its user and the others nobody;
//   "rate_limit N" requests in any one second (default 3, 0: none), past it
//   error 6; "delay_ms N" before every answer; "execute_max_members N":
//   error 13 for an execute whose answer would hold more members;
//   "execute_max_calls N" (default 25);
//   "fault <method|*> <fault> [once|always|<n>]" where <fault> is
//   error:<code>, http:<status>, not_json, truncated (half the answer, with
//   a length that matches it), wrong_shape (the method's response of another
//   shape) or no_envelope (JSON without response or error); once is the
//   method's first call, <n> its n-th (counting calls inside execute), "*"
//   any request. Inside execute only error and wrong_shape apply, to the
//   call. A changed api.conf starts the counts and the rate window afresh.
//   "member_error <user id> <code>": groups.isMember answers this error to
//   any call that asks about that id (a deleted or banned account: 18);
//   "is_member_bare": groups.isMember answers a bare 0 or 1 for user_ids
//   that name one id, as for user_id;
//   "churn_per_call": every call inside execute is a request of its own for
//   the live churn, so that members come and go between the calls of one
//   execute.
//
// With a log, one line per request: "<ms since start> <method> v=<v>
// <outcome>", outcome "ok", "error <code>", "http <status>", "not_json",
// "truncated", "wrong_shape" or "no_envelope"; an execute adds its number
// of calls and of failed calls. The access key is never logged.
class ApiRouter
{
public:
    static constexpr char kApiHost[] = "api.vk.com";

    // `store` is the pages' own: the live churn of both counts the requests
    // of both on one list.
    ApiRouter(QString dataDir, CommunityStore &store);

    bool openLog(const QString &fileName);

    // `target` is the path (and query) of the request inside the tunnel.
    Reply route(const QByteArray &method, const QByteArray &target, const QByteArray &body);

    // One call of an execute's code.
    struct Call
    {
        QByteArray method;
        QJsonObject params;
    };
    // The calls of an execute's code of the form above; nothing when the
    // code has any other form.
    static std::optional<QList<Call>> parseExecuteCode(const QByteArray &code);

    // A member's id for its link (see above).
    static qint64 memberId(QByteArrayView link);

private:
    struct Fault
    {
        enum class Kind { Error, Http, NotJson, Truncated, WrongShape, NoEnvelope };
        QByteArray method; // "*": any request
        Kind kind = Kind::Error;
        int value = 0;
        int nth = 0; // 0: every call
    };

    struct Key
    {
        enum class Kind { User, Service, Community };
        Kind kind = Kind::Community;
        qint64 expiresMs = -1; // after its first request; -1: never
    };

    struct Conf
    {
        QByteArray source;
        QHash<QByteArray, Key> keys; // token -> what it is
        int rateLimit = 3;
        int delayMs = 0;
        int executeMaxMembers = -1;
        int executeMaxCalls = 25;
        QList<Fault> faults;
        QHash<qint64, int> memberErrors; // user id -> the error isMember answers
        bool isMemberBare = false;
        bool churnPerCall = false;
    };

    struct Community
    {
        QString name;
        qint64 id = 0;
        QByteArray title;
        int isClosed = 0;
        int hiddenCode = 0;
        qint64 countSkew = 0;
        QByteArray deactivated;
        QByteArray type = "group";
    };

    // The members of a community, parsed once per version of its file.
    struct Roster
    {
        struct Entry
        {
            qint64 id;
            quint32 start;    // of the display name in `names`
            quint32 length;
            quint32 firstLength; // first_name's bytes; the rest after a blank is last_name
        };
        qint64 fileSize = -1;
        QDateTime modified;
        QDateTime changed;
        QByteArray names;
        std::vector<Entry> entries; // by id, ascending
    };

    // A method's answer: the response's JSON text, or an error.
    struct Result
    {
        QByteArray json;
        int errorCode = 0;
        QByteArray errorMessage;
        qint64 members = 0; // member items in the response
    };

    using Params = QList<QPair<QByteArray, QByteArray>>;

    void loadConf();
    // The live churn of one request that names a community.
    void churnFor(const QByteArray &method, const Params &params);
    void followChurn(const QString &name, const LiveChurnStep &step);
    std::optional<Community> community(const QByteArray &groupId) const;
    std::optional<Community> communityByName(const QString &name) const;
    const Roster &roster(const QString &name);
    const Fault *faultFor(const QByteArray &method, int call, bool inner) const;

    // A method's answer, with no fault of the configuration.
    Result runMethod(const QByteArray &method, const Params &params);
    // A call inside execute: counted, with its error or wrong-shape fault.
    Result callInside(const QByteArray &method, const Params &params);
    Result getById(const Params &params);
    Result getMembers(const Params &params);
    Result isMember(const Params &params);
    Result usersGet(const Params &params) const;
    Result tokenPermissions() const;
    Reply execute(const Params &params, QByteArray &outcome);

    static QByteArray value(const Params &params, const QByteArray &key);
    static QByteArray wrongShape(const QByteArray &method);
    Reply errorAnswer(int code, const QByteArray &message, const QByteArray &method, const Params &params) const;
    void log(const QByteArray &method, const QByteArray &v, const QByteArray &outcome);

    QString m_dir;
    CommunityStore &m_store;
    Conf m_conf;
    QHash<QByteArray, int> m_calls; // method ("*": any request) -> calls so far
    QHash<QByteArray, qint64> m_keyFirstUse; // token -> ms of its first request
    Key m_key; // of the request being answered
    std::deque<qint64> m_arrivals;  // ms of the requests of the last second
    QHash<QString, Roster> m_rosters;
    QElapsedTimer m_clock;
    QFile m_log;
};
