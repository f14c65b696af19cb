#pragma once

#include <QString>

#include <functional>

// The faults that tests inject into the snapshot's commit and read (see
// SnapshotStore.h): the program itself never sets any, and nothing but the
// tests includes this header. Each setter replaces its own kind of fault
// only, so that they combine; an empty hook, or true for the swap, is no
// fault.
namespace kessamont {

// The steps of a commit, in their order.
enum class SnapshotStep {
    WriteNames,   // last.txt.new
    WriteLinks,   // last_ids.txt.new
    WriteSource,  // last_source.txt.new (the API's snapshots; the pages' write none)
    SyncFiles,    // the new files to the disk
    WriteMarker,  // snapshot.commit, then the folder to the disk
    RenameNames,  // last.txt.new takes the place of last.txt
    RenameLinks,  // last_ids.txt.new takes the place of last_ids.txt
    RenameSource, // last_source.txt.new takes the place of last_source.txt, or an old one goes aside
    SyncFolder,   // the renames to the disk
    RemoveMarker, // snapshot.commit and the replaced old files go
};
inline constexpr int SnapshotStepCount = 10;

// What an injected fault does to a step: nothing; the step fails with the
// given errno (and is not done); or the program "dies" just before the step,
// leaving the files as a kill would (a write step leaves half its file).
struct SnapshotFault
{
    enum class Kind { None, Fail, Die };
    Kind kind = Kind::None;
    int error = 0;
};

// Consulted before every step of every commit.
using SnapshotFaultHook = std::function<SnapshotFault(SnapshotStep)>;
void setSnapshotFaultHook(SnapshotFaultHook hook);

// False makes every commit move old files aside instead of swapping them,
// as on a system that cannot swap (Windows).
void setSnapshotSwapAllowed(bool allowed);

// Consulted before each snapshot file is read; a non-zero errno makes that
// read fail with it.
using SnapshotReadFaultHook = std::function<int(const QString &fileName)>;
void setSnapshotReadFaultHook(SnapshotReadFaultHook hook);

} // namespace kessamont
