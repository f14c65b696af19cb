#pragma once

#include "LineList.h"

#include <QDir>
#include <QString>


// The snapshot is a pair of files, last.txt (names) and last_ids.txt (links),
// that pair line by line. They are replaced together or not at all:
//
//   1. both new files are written beside the old ones (last.txt.new,
//      last_ids.txt.new) and synced to the disk;
//   2. the intent is recorded in snapshot.commit (sizes and hashes of the two
//      new files), synced, and the folder synced: from here on the new pair
//      wins once it is complete;
//   3. each new file is swapped with its old one, the folder synced (where
//      the system cannot swap, the old file is moved aside to last.txt.old
//      first, and the new one moved into its place);
//   4. the marker is removed.
//
// A failure at any step undoes what was done, so both old files stay. A
// commit that is killed part way is finished or undone by recoverSnapshot,
// which the program runs at start-up and before every check.
namespace kessamont {

inline const QString SnapshotNamesTemporary = QStringLiteral("last.txt.new");
inline const QString SnapshotLinksTemporary = QStringLiteral("last_ids.txt.new");
inline const QString SnapshotCommitMarker = QStringLiteral("snapshot.commit");
// Where a system that cannot swap two files in one step (Windows) keeps an
// old file while the new one takes its place.
inline const QString SnapshotNamesAside = QStringLiteral("last.txt.old");
inline const QString SnapshotLinksAside = QStringLiteral("last_ids.txt.old");

enum class SnapshotCommit {
    Saved,  // both new files are in place
    Failed, // both old files are in place; *error says why
    Died,   // an injected fault stopped the commit as a kill would (SnapshotFaults.h)
};

// Writes the lines of names to last.txt and of links to last_ids.txt in the
// folder, each line followed by CR LF (the lists' text as it is), both or neither.
SnapshotCommit commitSnapshot(const QDir &folder, const LineList &names, const LineList &links,
                              QString *error);

enum class SnapshotRecovery {
    Clean,         // nothing was interrupted
    RolledBack,    // an unfinished commit's new files were removed
    RolledForward, // a recorded commit was completed: the files changed
    Reset,         // the pair could not be made whole and was removed
    Failed,        // the recovery itself failed; *error says why
};

// Finishes or undoes a commit that was interrupted, so that last.txt and
// last_ids.txt belong together afterwards.
SnapshotRecovery recoverSnapshot(const QDir &folder, QString *error = nullptr);

// A Russian reason that a user can act on, for a failed write with this errno.
QString writeFailureReason(int error);

// What reading the saved snapshot found.
struct SnapshotRead
{
    enum class Status {
        Read,    // the lists of both files; a missing last_ids.txt gives no links
        Missing, // there is no last.txt: no snapshot has been saved
        Failed,  // a file is there but could not be read whole; `error` says which and why
    };
    Status status = Status::Missing;
    LineList names;
    LineList links;
    QString error; // Russian: "не удалось прочитать last.txt (<why>)"
};

// Reads last.txt and last_ids.txt of the folder, side by side. A file that
// cannot be read is never taken for an empty list.
SnapshotRead readSnapshot(const QDir &folder);

// Removes the saved snapshot for good: first what an unfinished commit left
// (the marker, then the new files), so that no recovery can bring a list
// back, then both files. False, with *error, when a file cannot be removed.
bool removeSnapshot(const QDir &folder, QString *error = nullptr);

} // namespace kessamont
