#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <span>
#include <vector>

// The responses of the API's methods that the program reads, checked for
// their shape at the pinned version (5.199). Each parser answers nothing
// when the response has any other shape: the caller then treats the request
// as failed (ApiError::Kind::WrongShape), never as an empty list.
namespace kessamont {

struct ApiMember
{
    qint64 id = 0;
    QString firstName;
    QString lastName;
    QString deactivated; // "deleted", "banned" or empty
};

struct ApiMemberPage
{
    qint64 count = 0; // the members the community has, as the API counts them
    QList<ApiMember> members;
};

// The fields that groups.getMembers is asked for: one documented field of
// the user object, the smallest. Any field makes it list objects (id,
// first_name, last_name: the user object's base fields) rather than bare ids.
inline constexpr char MemberFields[] = "sex";

// groups.getMembers with fields (MemberFields): {"count": N,
// "items": [{"id", "first_name", "last_name", ...}, ...]}, every id a
// positive whole number.
std::optional<ApiMemberPage> memberPage(const QJsonValue &response);

struct ApiGroup
{
    qint64 id = 0;
    QString screenName;
    QString name;
    int isClosed = 0;         // 0 open, 1 closed, 2 private
    QString deactivated;      // "deleted", "banned" or empty
    qint64 membersCount = -1; // -1: not given
};

// groups.getById: {"groups": [{"id", "name", "screen_name", "is_closed",
// "members_count", ...}], "profiles": [...]}.
std::optional<QList<ApiGroup>> groupsById(const QJsonValue &response);

struct ApiMembership
{
    qint64 userId = 0;
    bool member = false;
};

// groups.isMember with user_ids: [{"member": 0|1, "user_id": N}, ...].
std::optional<QList<ApiMembership>> membership(const QJsonValue &response);

// Which of `asked` (ascending, each once) groups.isMember's answer names as
// members, ascending: the list above naming each id asked exactly once, or,
// for one id (asked with user_id, or with user_ids where the API answers so),
// a bare 0 or 1. Nothing for any other answer.
std::optional<std::vector<qint64>> membersOfAnswer(const QJsonValue &response, std::span<const qint64> asked);

} // namespace kessamont
