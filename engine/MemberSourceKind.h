#pragma once

namespace kessamont {

// Where a reading takes the member list from: the mobile site's pages (no
// login), or the network's official API with the user's access key. Members
// of the pages are told apart by their names, those of the API by their ids;
// a snapshot taken from one is never compared with a reading of the other.
enum class MemberSourceKind {
    Pages,
    Api,
};

} // namespace kessamont
