#pragma once

#include <QByteArray>

// Addresses of the watched social network and of the connectivity probe.
// Fixed at build time; nothing here is read from a file or the environment.
namespace kessamont::config {

inline const QByteArray ServiceDomain = QByteArrayLiteral("vk.com");
inline const QByteArray LegacyServiceDomain = QByteArrayLiteral("vkontakte.ru");
inline const QByteArray MobileSiteHost = QByteArrayLiteral("m.vk.com");
inline const QByteArray ProfileUrlBase = QByteArrayLiteral("http://vk.com");
inline const QByteArray ConnectivityProbeUrl = QByteArrayLiteral("http://www.google.com");

// The network's official API: its host, reached over HTTPS only, and the one
// version of it that every request names (the newest documented one).
inline const QByteArray ApiHost = QByteArrayLiteral("api.vk.com");
inline const QByteArray ApiVersion = QByteArrayLiteral("5.199");
// The page of the network's documentation for developers that explains its
// access keys and how to get one (opened from the dialogs' link).
inline const QByteArray AccessKeyHelpUrl = QByteArrayLiteral("https://dev.vk.com/ru/api/access-token/getting-started");

} // namespace kessamont::config
