#pragma once

#include <QByteArray>

#include <optional>

namespace kessamont {

// The community's address as the user typed it, made into the address that
// is probed and saved: an entry that names neither the network's domain nor
// its former one (a case-sensitive search anywhere in it) gets the domain
// and "/" in front; one that names either is taken as typed. An empty or
// blank entry names no community at all: nothing (it would otherwise become
// the bare domain, "vk.com/").
std::optional<QByteArray> communityEntry(const QByteArray &typed);

} // namespace kessamont
