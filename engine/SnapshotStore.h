#pragma once

#include "LineList.h"
#include "MemberSourceKind.h"

#include <QDir>
#include <QString>

#include <optional>

// The snapshot is a pair of files, last.txt (names) and last_ids.txt (links),
// that pair line by line, with a third one that names the source of a
// snapshot read through the API: last_source.txt, one line "api <size>
// <sha256>" that also binds it to the last_ids.txt it was written with. A
// snapshot of the pages has no such file (as every snapshot before there
// was an API), so a file that was not written with the pair, or a pair that
// another program rewrote, never passes for a snapshot of the API. They are
// replaced together or not at all:
//
//   1. the new files are written beside the old ones (last.txt.new,
//      last_ids.txt.new, last_source.txt.new) and synced to the disk;
//   2. the intent is recorded in snapshot.commit (sizes and hashes of the
//      new files; "none" for a source file that must not be there), synced,
//      and the folder synced: from here on the new snapshot wins once it is
//      complete;
//   3. each new file is swapped with its old one, the folder synced (where
//      the system cannot swap, the old file is moved aside to last.txt.old
//      first, and the new one moved into its place); an old source file that
//      the new snapshot must not have is moved aside;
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
// The source of an API snapshot, with its temporary and its place aside.
inline const QString SnapshotSourceFile = QStringLiteral("last_source.txt");
inline const QString SnapshotSourceTemporary = QStringLiteral("last_source.txt.new");
inline const QString SnapshotSourceAside = QStringLiteral("last_source.txt.old");

enum class SnapshotCommit {
    Saved,  // both new files are in place
    Failed, // both old files are in place; *error says why
    Died,   // an injected fault stopped the commit as a kill would (SnapshotFaults.h)
};

// Writes the lines of names to last.txt and of links to last_ids.txt in the
// folder, each line followed by CR LF (the lists' text as it is), with the
// source's file (an API snapshot's last_source.txt; none for the pages'),
// all or nothing.
SnapshotCommit commitSnapshot(const QDir &folder, const LineList &names, const LineList &links,
                              MemberSourceKind source, QString *error);
// A snapshot of the pages.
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
    // Which source took it: the pages when there is no last_source.txt; the
    // API when that file says so of this very last_ids.txt; nothing when the
    // file says anything else (a pair rewritten without it, a file of
    // another kind): such a snapshot is compared with no reading.
    std::optional<MemberSourceKind> source = MemberSourceKind::Pages;
    QString error; // Russian: "не удалось прочитать last.txt (<why>)"
};

// Reads last.txt, last_ids.txt and last_source.txt of the folder. A file
// that cannot be read is never taken for an empty list.
SnapshotRead readSnapshot(const QDir &folder);

// Removes the saved snapshot for good: first what an unfinished commit left
// (the marker, then the new files), so that no recovery can bring a list
// back, then both files, and the source's file last (a snapshot without it
// would pass for one of the pages). False, with *error, when a file cannot
// be removed.
bool removeSnapshot(const QDir &folder, QString *error = nullptr);

} // namespace kessamont
