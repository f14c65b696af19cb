#pragma once

#include "VkApiClient.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kessamont {

// What the API says of a community address and an access key: the check
// behind the setup dialog's "Проверить" with the API as the source.
struct CommunityLookup
{
    enum class Outcome {
        Found,              // id, screenName, name and memberCount are set
        BadAddress,         // the address names no community
        KeyRefused,         // the key is wrong, revoked or expired (or none was given)
        NoSuchCommunity,    // no community by that address, or it was deleted or banned
        Closed,             // a closed community whose members this key does not see
        MembersHidden,      // an open community that hides its member list
        Captcha,            // the API wants a captcha answered
        ValidationRequired, // the API wants the login confirmed on the site
        RateLimited,        // the key's limit for the day is reached
        NetworkFailure,     // the API could not be reached
        Failed,             // any other failure (a busy API, an answer the program does not understand)
        Cancelled,
    };
    Outcome outcome = Outcome::Failed;
    qint64 id = 0;
    QString screenName;
    QString name;
    qint64 memberCount = -1;
    QString reason;  // Russian, for the user; empty when Found
    ApiError error;  // the API's error behind the outcome, when there was one

    bool found() const { return outcome == Outcome::Found; }
};

// The community that an address names, as the API's group_id: the number of
// vk.com/club123, vk.com/public123 and vk.com/event123, or the screen name of
// vk.com/screen_name. The address is taken as a user types it: with or
// without http:// or https://, on vk.com, m.vk.com, www.vk.com or the
// former vkontakte.ru, or a bare screen name; a query, a fragment and a
// closing slash are dropped. Nothing, with a Russian reason, when it names
// no community (a person's id<N> page, another host, characters that no
// screen name has).
std::optional<QByteArray> communityIdFromAddress(const QString &address, QString *reason = nullptr);

// Looks the community up with the client's key: groups.getById with
// members_count, then groups.getMembers with count 1. The second call is
// the dependable test of whether the list can be read: the API answers it
// with error 15, 203 or 30 when the community hides its members, or is
// closed to this key; that is Closed when groups.getById says the community
// is closed, else MembersHidden. The member count is members_count of
// groups.getById, or the count of groups.getMembers where the first gives
// none. At most two requests; blocks like the client's calls.
CommunityLookup lookUpCommunity(VkApiClient &client, const QString &address);

} // namespace kessamont
