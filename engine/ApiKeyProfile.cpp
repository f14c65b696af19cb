#include "ApiKeyProfile.h"

#include "VkApiClient.h"

#include <QJsonArray>

namespace kessamont {

int requestsPerSecondOf(ApiKeyKind kind)
{
    return kind == ApiKeyKind::Community ? 20 : 3;
}

ApiKeyProfile profileOf(ApiKeyKind kind)
{
    ApiKeyProfile profile;
    profile.kind = kind;
    profile.requestsPerSecond = requestsPerSecondOf(kind);
    return profile;
}

QString keyKindName(ApiKeyKind kind)
{
    switch (kind) {
    case ApiKeyKind::User: return QStringLiteral("ключ пользователя");
    case ApiKeyKind::Community: return QStringLiteral("ключ сообщества");
    case ApiKeyKind::Service: return QStringLiteral("сервисный ключ приложения");
    case ApiKeyKind::Unknown: break;
    }
    return QString();
}

ApiKeyProfile askKeyProfile(VkApiClient &client)
{
    const ApiAnswer permissions = client.call("groups.getTokenPermissions", {});
    if (permissions.ok() && permissions.response.isObject())
        return profileOf(ApiKeyKind::Community);
    if (permissions.error.kind == ApiError::Kind::Cancelled)
        return ApiKeyProfile();

    const ApiAnswer me = client.call("users.get", {});
    ApiKeyKind kind = ApiKeyKind::Unknown;
    if (me.ok() && me.response.isArray())
        kind = me.response.toArray().isEmpty() ? ApiKeyKind::Service : ApiKeyKind::User;
    else if (me.error.code == 28)
        kind = ApiKeyKind::Service;
    ApiKeyProfile profile = profileOf(kind);
    if (kind != ApiKeyKind::Service)
        return profile;

    // Whether the service keys may call execute the documentation has said
    // both ways: the API is asked.
    const ApiAnswer probe = client.call("execute", {{"code", VkApiClient::executeCode({{"users.get", {}}})}});
    if (probe.error.kind == ApiError::Kind::MethodUnavailable)
        profile.execute = false;
    return profile;
}

} // namespace kessamont
