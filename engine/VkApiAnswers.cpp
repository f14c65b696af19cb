#include "VkApiAnswers.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace kessamont {

namespace {

std::optional<qint64> whole(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

// An optional string member: absent is empty, anything else but a string is wrong.
bool optionalString(const QJsonObject &object, QLatin1String key, QString &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

std::optional<ApiMemberPage> memberPage(const QJsonValue &response)
{
    if (!response.isObject())
        return std::nullopt;
    const QJsonObject object = response.toObject();
    const std::optional<qint64> count = whole(object.value(QLatin1String("count")));
    const QJsonValue items = object.value(QLatin1String("items"));
    if (!count || *count < 0 || !items.isArray())
        return std::nullopt;
    ApiMemberPage page;
    page.count = *count;
    const QJsonArray array = items.toArray();
    page.members.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject member = item.toObject();
        const std::optional<qint64> id = whole(member.value(QLatin1String("id")));
        const QJsonValue first = member.value(QLatin1String("first_name"));
        const QJsonValue last = member.value(QLatin1String("last_name"));
        if (!id || *id <= 0 || !first.isString() || !last.isString())
            return std::nullopt;
        ApiMember m;
        m.id = *id;
        m.firstName = first.toString();
        m.lastName = last.toString();
        if (!optionalString(member, QLatin1String("deactivated"), m.deactivated))
            return std::nullopt;
        page.members.append(std::move(m));
    }
    return page;
}

std::optional<QList<ApiGroup>> groupsById(const QJsonValue &response)
{
    const QJsonValue groups = response.toObject().value(QLatin1String("groups"));
    if (!response.isObject() || !groups.isArray())
        return std::nullopt;
    QList<ApiGroup> result;
    for (const QJsonValue &item : groups.toArray()) {
        const QJsonObject object = item.toObject();
        const std::optional<qint64> id = whole(object.value(QLatin1String("id")));
        const QJsonValue name = object.value(QLatin1String("name"));
        if (!item.isObject() || !id || *id <= 0 || !name.isString())
            return std::nullopt;
        ApiGroup group;
        group.id = *id;
        group.name = name.toString();
        if (!optionalString(object, QLatin1String("screen_name"), group.screenName)
            || !optionalString(object, QLatin1String("deactivated"), group.deactivated))
            return std::nullopt;
        const QJsonValue closed = object.value(QLatin1String("is_closed"));
        if (!closed.isUndefined()) {
            const std::optional<qint64> value = whole(closed);
            if (!value || *value < 0 || *value > 2)
                return std::nullopt;
            group.isClosed = int(*value);
        }
        const QJsonValue members = object.value(QLatin1String("members_count"));
        if (!members.isUndefined()) {
            const std::optional<qint64> value = whole(members);
            if (!value || *value < 0)
                return std::nullopt;
            group.membersCount = *value;
        }
        result.append(std::move(group));
    }
    return result;
}

std::optional<QList<ApiMembership>> membership(const QJsonValue &response)
{
    if (!response.isArray())
        return std::nullopt;
    QList<ApiMembership> result;
    for (const QJsonValue &item : response.toArray()) {
        const QJsonObject object = item.toObject();
        const std::optional<qint64> user = whole(object.value(QLatin1String("user_id")));
        const QJsonValue member = object.value(QLatin1String("member"));
        const std::optional<qint64> flag = member.isBool() ? std::optional<qint64>(member.toBool() ? 1 : 0) : whole(member);
        if (!item.isObject() || !user || *user <= 0 || !flag || (*flag != 0 && *flag != 1))
            return std::nullopt;
        result.append({*user, *flag == 1});
    }
    return result;
}

std::optional<std::vector<qint64>> membersOfAnswer(const QJsonValue &response, std::span<const qint64> asked)
{
    if (asked.size() == 1 && !response.isArray()) {
        const std::optional<qint64> flag =
            response.isBool() ? std::optional<qint64>(response.toBool() ? 1 : 0) : whole(response);
        if (!flag || (*flag != 0 && *flag != 1))
            return std::nullopt;
        return *flag == 1 ? std::vector<qint64>{asked.front()} : std::vector<qint64>{};
    }
    std::optional<QList<ApiMembership>> answers = membership(response);
    // Each id asked, once: an answer about anyone else decides nothing.
    if (!answers || answers->size() != qsizetype(asked.size()))
        return std::nullopt;
    std::sort(answers->begin(), answers->end(),
              [](const ApiMembership &a, const ApiMembership &b) { return a.userId < b.userId; });
    std::vector<qint64> members;
    for (size_t i = 0; i < asked.size(); ++i) {
        const ApiMembership &answer = answers->at(qsizetype(i));
        if (answer.userId != asked[i])
            return std::nullopt;
        if (answer.member)
            members.push_back(answer.userId);
    }
    return members;
}

} // namespace kessamont
