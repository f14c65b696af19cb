#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace kessamont {

// The address of a member's page: the site's profile base followed directly by
// the link path as stored. Only a path on the site itself ("/...") gives one;
// anything else could lead to another host and gives nothing.
std::optional<QUrl> profileUrl(const QByteArray &link);

} // namespace kessamont
