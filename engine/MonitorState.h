#pragma once

#include "LineList.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kessamont {

// Where the member list is read: the mobile pages, or the network's API
// with the user's access key.
enum class MemberSourceKind { Pages, Api };

// The values that live for the whole run of the program. The application owns
// one instance and hands it to the engine and the windows by reference.
struct MonitorState
{
    QByteArray communityAddress;  // first line of settings.isf
    // The source of the member list, and the access key of the API (empty
    // with the pages). Filled at start-up from the key file (AccessKeyFile.h).
    MemberSourceKind source = MemberSourceKind::Pages;
    QByteArray accessKey;
    LineList snapshotNames; // lines of last.txt
    LineList currentNames;  // names found by the running check
    LineList currentLinks;  // links that pair with the latest names
    LineList previousLinks; // links that pair with snapshotNames during a check

    // The lists may not be what last.txt and last_ids.txt hold: reading them
    // failed, or a recovery changed the files. A check then reads the files
    // before it compares, and fails when they cannot be read: an unreadable
    // snapshot is never taken for an empty one.
    bool snapshotStale = false;

    // Why the checks of the current run of failures fail; empty while checks
    // pass. The first failure of a run is announced, its repeats only logged.
    std::optional<QString> failingReason;
};

} // namespace kessamont
