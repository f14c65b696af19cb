#pragma once

#include "ApiKeyProfile.h"
#include "LineList.h"
#include "MemberSourceKind.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace kessamont {

// The values that live for the whole run of the program. The application owns
// one instance and hands it to the engine and the windows by reference.
struct MonitorState
{
    QByteArray communityAddress;  // first line of settings.isf

    // Where the readings of this run take the member list from, and the
    // access key that the API's readings send (empty with the pages). Filled
    // at start-up from the key file (AccessKeyFile.h). The key is a secret:
    // it is never written to a log, the event list, the history or a message.
    MemberSourceKind source = MemberSourceKind::Pages;
    QByteArray accessKey;

    // What the API said of the key: its kind, whether it may call execute,
    // its requests a second. Nothing while it is to be asked: the start-up
    // and a new key leave it so, and the next reading asks and puts the
    // answer here. (A state that no start-up set reads as an unknown key.)
    std::optional<ApiKeyProfile> keyProfile = ApiKeyProfile{};
    // The API refused the key at a reading (expired, revoked): the checks
    // wait for a new key; the reason was told once.
    bool keyRefused = false;

    LineList snapshotNames; // lines of last.txt
    LineList currentNames;  // names found by the running check
    LineList currentLinks;  // links that pair with the latest names
    LineList previousLinks; // links that pair with snapshotNames during a check

    // The lists may not be what last.txt and last_ids.txt hold: reading them
    // failed, or a recovery changed the files. A check then reads the files
    // before it compares, and fails when they cannot be read: an unreadable
    // snapshot is never taken for an empty one.
    bool snapshotStale = false;

    // The source that took the snapshot of snapshotNames (what last_source.txt
    // says of the saved files); nothing when no source can be told for it.
    // A snapshot is compared only with a reading of its own source.
    std::optional<MemberSourceKind> snapshotSource = MemberSourceKind::Pages;

    // Why the checks of the current run of failures fail; empty while checks
    // pass. The first failure of a run is announced, its repeats only logged.
    std::optional<QString> failingReason;

    // Of the API's changes, the members whose confirmation the API refused
    // (a deleted or banned account), with the checks in a row that could not
    // confirm them: kept as the snapshot had them, asked again at every
    // check, reported once at the third.
    QHash<qint64, int> unconfirmedChecks;

    // The difference between the API's count and the members read (count
    // less read) that the event list told last; nothing until one is told.
    std::optional<qint64> countDifferenceTold;
};

} // namespace kessamont
