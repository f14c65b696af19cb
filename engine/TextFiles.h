#pragma once

#include "LineList.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <optional>

// Reading and writing the program's small text files (settings, snapshots,
// scratch files of the download tool).
namespace kessamont::files {

// The whole file, or nothing when it does not exist or cannot be read whole:
// an error of the read, or fewer bytes than the file had when it was opened,
// is no content. *error, when given, then says why (the system's words).
std::optional<QByteArray> readAll(const QString &path, QString *error = nullptr);

// The file's lines (see text::splitLines), or nothing when it cannot be read.
std::optional<QByteArrayList> readLines(const QString &path);

// The lines of a file, or no lines at all when it cannot be read.
QByteArrayList readLinesOrEmpty(const QString &path);

// The file's lines in one buffer (see LineList::fromText): the file is read
// once and, when it is in CR LF form already, its bytes are the list's.
// Nothing when it cannot be read whole (see readAll).
std::optional<LineList> readLineList(const QString &path, QString *error = nullptr);

// The lines of a file as one LineList, or no lines when it cannot be read.
LineList readLineListOrEmpty(const QString &path);

// True when the file holds exactly these bytes. Read piece by piece, so that
// a large file is never held whole beside them.
bool holdsExactly(const QString &path, const QByteArray &content);

// Writes every line followed by CR LF. The new content is written beside the
// file and renamed over it, so a crash leaves either the old file or the new
// one, whole. On failure returns false and sets *error when given.
bool writeLines(const QString &path, const QByteArrayList &lines, QString *error = nullptr);

// True when path names an existing regular file (a folder does not count).
bool isFile(const QString &path);

// Deletes the file; a file that does not exist is no error.
void remove(const QString &path);

} // namespace kessamont::files
