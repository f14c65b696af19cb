#include "CommunityLookup.h"

#include "ServiceConfig.h"
#include "VkApiAnswers.h"

#include <QRegularExpression>

namespace kessamont {

namespace {

using Outcome = CommunityLookup::Outcome;
using Kind = ApiError::Kind;

const QString BadAddressReason =
    QStringLiteral("адрес сообщества не распознан: укажите его так, как он выглядит в браузере, например "
                   "vk.com/club123 или vk.com/имя_сообщества");

// The hosts of the network, with or without the mobile or www prefix.
bool isServiceHost(const QString &host)
{
    for (const QByteArray &domain : {config::ServiceDomain, config::LegacyServiceDomain}) {
        const QString d = QString::fromLatin1(domain);
        if (host == d || host == QStringLiteral("m.") + d || host == QStringLiteral("www.") + d)
            return true;
    }
    return false;
}

CommunityLookup failedWith(const ApiError &error, Outcome outcome, QString reason = QString())
{
    CommunityLookup lookup;
    lookup.outcome = outcome;
    lookup.error = error;
    lookup.reason = reason.isEmpty() ? error.reason : std::move(reason);
    return lookup;
}

// The outcome of an error that is not the community's own.
Outcome outcomeOf(const ApiError &error)
{
    switch (error.kind) {
    case Kind::KeyRefused: return Outcome::KeyRefused;
    case Kind::NotFound: return Outcome::NoSuchCommunity;
    case Kind::AccessDenied: return Outcome::Closed;
    case Kind::Captcha: return Outcome::Captcha;
    case Kind::Validation: return Outcome::ValidationRequired;
    case Kind::RateLimit: return Outcome::RateLimited;
    case Kind::Network: return Outcome::NetworkFailure;
    case Kind::Cancelled: return Outcome::Cancelled;
    default: return Outcome::Failed;
    }
}

QString notFoundReason(const QByteArray &groupId)
{
    return QStringLiteral("сообщество «%1» не найдено: проверьте адрес").arg(QString::fromUtf8(groupId));
}

QString closedReason(const QString &name)
{
    return QStringLiteral("сообщество «%1» закрыто: его участников видят только те, кто в нём состоит — "
                          "нужен ключ, которому это сообщество открыто: ключ самого сообщества (его создают "
                          "администраторы) или ключ того, кто в нём состоит")
        .arg(name);
}

QString hiddenReason(const QString &name)
{
    return QStringLiteral("сообщество «%1» скрывает список участников: прочитать его через VK API нельзя")
        .arg(name);
}

} // namespace

std::optional<QByteArray> communityIdFromAddress(const QString &address, QString *reason)
{
    auto bad = [reason](const QString &why) -> std::optional<QByteArray> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    QString text = address.trimmed();
    static const QRegularExpression scheme(QStringLiteral("\\A[A-Za-z][A-Za-z0-9+.-]*://"));
    const auto schemeMatch = scheme.match(text);
    if (schemeMatch.hasMatch()) {
        const QString name = schemeMatch.captured(0).toLower();
        if (name != QStringLiteral("http://") && name != QStringLiteral("https://"))
            return bad(BadAddressReason);
        text = text.mid(schemeMatch.capturedLength());
    }
    // Query and fragment go; so does a closing slash.
    text = text.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    QString path = text;
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        if (!isServiceHost(text.left(slash).toLower()))
            return bad(QStringLiteral("адрес ведёт не на сайт %1: укажите адрес сообщества на %1")
                           .arg(QString::fromLatin1(config::ServiceDomain)));
        path = text.mid(slash + 1);
    } else if (schemeMatch.hasMatch() || isServiceHost(text.toLower())) {
        return bad(BadAddressReason); // a host alone
    }
    // The community's own segment; anything behind it (a section of its page) is not needed.
    path = path.section(QLatin1Char('/'), 0, 0);
    static const QRegularExpression screenName(QStringLiteral("\\A[A-Za-z0-9_.]{1,64}\\z"));
    if (!screenName.match(path).hasMatch())
        return bad(BadAddressReason);
    static const QRegularExpression numbered(QStringLiteral("\\A(?:club|public|event)([0-9]{1,15})\\z"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto number = numbered.match(path);
    if (number.hasMatch() && number.captured(1).toLongLong() > 0)
        return number.captured(1).toLatin1();
    static const QRegularExpression person(QStringLiteral("\\Aid[0-9]+\\z"), QRegularExpression::CaseInsensitiveOption);
    if (person.match(path).hasMatch())
        return bad(QStringLiteral("это адрес страницы человека, а не сообщества"));
    return path.toLatin1();
}

CommunityLookup lookUpCommunity(VkApiClient &client, const QString &address)
{
    QString why;
    const std::optional<QByteArray> groupId = communityIdFromAddress(address, &why);
    if (!groupId) {
        CommunityLookup lookup;
        lookup.outcome = Outcome::BadAddress;
        lookup.reason = why;
        return lookup;
    }

    const ApiAnswer byId = client.call("groups.getById", {{"group_id", *groupId}, {"fields", "members_count"}});
    if (!byId.ok()) {
        const Outcome outcome = outcomeOf(byId.error);
        return failedWith(byId.error, outcome, outcome == Outcome::NoSuchCommunity ? notFoundReason(*groupId) : QString());
    }
    const std::optional<QList<ApiGroup>> groups = groupsById(byId.response);
    if (!groups) {
        ApiError error;
        error.kind = Kind::WrongShape;
        error.method = "groups.getById";
        error.reason = VkApiClient::reasonFor(error);
        return failedWith(error, Outcome::Failed);
    }
    if (groups->isEmpty())
        return failedWith(ApiError{}, Outcome::NoSuchCommunity, notFoundReason(*groupId));
    const ApiGroup &group = groups->first();
    if (!group.deactivated.isEmpty())
        return failedWith(ApiError{}, Outcome::NoSuchCommunity,
                          QStringLiteral("сообщество «%1» %2")
                              .arg(group.name, group.deactivated == QLatin1String("banned")
                                                   ? QStringLiteral("заблокировано")
                                                   : QStringLiteral("удалено")));

    const ApiAnswer probe = client.call("groups.getMembers", {{"group_id", QByteArray::number(group.id)},
                                                              {"offset", "0"},
                                                              {"count", "1"},
                                                              {"sort", "id_asc"},
                                                              {"fields", MemberFields}});
    if (!probe.ok()) {
        if (probe.error.kind == Kind::AccessDenied)
            return group.isClosed != 0 ? failedWith(probe.error, Outcome::Closed, closedReason(group.name))
                                       : failedWith(probe.error, Outcome::MembersHidden, hiddenReason(group.name));
        const Outcome outcome = outcomeOf(probe.error);
        return failedWith(probe.error, outcome, outcome == Outcome::NoSuchCommunity ? notFoundReason(*groupId) : QString());
    }
    const std::optional<ApiMemberPage> page = memberPage(probe.response);
    if (!page) {
        ApiError error;
        error.kind = Kind::WrongShape;
        error.method = "groups.getMembers";
        error.reason = VkApiClient::reasonFor(error);
        return failedWith(error, Outcome::Failed);
    }

    CommunityLookup lookup;
    lookup.outcome = Outcome::Found;
    lookup.id = group.id;
    lookup.screenName = group.screenName;
    lookup.name = group.name;
    lookup.memberCount = group.membersCount >= 0 ? group.membersCount : page->count;
    return lookup;
}

} // namespace kessamont
