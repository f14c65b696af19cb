#pragma once

#include <QString>

namespace kessamont {

class VkApiClient;

// The kinds of access key that the network's API takes.
enum class ApiKeyKind {
    Unknown,   // the API did not tell
    User,      // a user's key: made by the network's sign-in, lasts an hour
    Community, // a community's own key, made by its administrators; does not expire
    Service,   // the service key of an application; does not expire
};

// What the program knows of a key: its kind, whether it may call execute,
// and the requests it may send in a second. Asked of the API once
// (askKeyProfile) and kept while the key is in force.
struct ApiKeyProfile
{
    ApiKeyKind kind = ApiKeyKind::Unknown;
    // execute may be called (an unknown key tries it, and gives way to plain
    // calls when the API refuses it).
    bool execute = true;
    int requestsPerSecond = 3;

    bool operator==(const ApiKeyProfile &) const = default;
};

// How a key fared with the API at a reading.
enum class ApiKeyState {
    Accepted, // or nothing was said against it
    Refused,  // errors 5, 27 or 28: wrong, revoked or expired
    Expired,  // error 5, the API saying that the key has expired
};

// The documented limit of requests in any second for a kind of key: 20 for a
// community's key, 3 for a user's and an application's service key, and 3
// where the kind is unknown.
int requestsPerSecondOf(ApiKeyKind kind);

// The profile of a kind as the documentation gives it (execute for every kind;
// whether a service key may call it the API is asked).
ApiKeyProfile profileOf(ApiKeyKind kind);

// The kind in the dialogs' words: "ключ сообщества", "сервисный ключ
// приложения", "ключ пользователя"; empty when unknown.
QString keyKindName(ApiKeyKind kind);

// Asks the API which kind the client's key is:
//  1. groups.getTokenPermissions, which only a community's key may call: an
//     answer makes it a community key;
//  2. users.get without ids: the key's own user for a user's key, nobody
//     for an application's service key (or error 28, a method not for it);
//  3. for a service key, execute with one call: refused (error 3 or 28),
//     the key reads with plain calls.
// Two or three requests; any other answer leaves the kind unknown (3 requests
// a second, execute tried). Blocks like the client's calls.
ApiKeyProfile askKeyProfile(VkApiClient &client);

} // namespace kessamont
