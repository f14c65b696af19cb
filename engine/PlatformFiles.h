#pragma once

#include <QString>

// The few file-system calls whose form differs between Linux and Windows, for
// the writers that need more than QFile gives: a write synced to the disk, a
// rename that replaces, two files swapped in one step, an append of one
// block. Every call returns 0 or an errno value; on Windows the system's
// errors are mapped to the nearest errno (ENOSPC, EACCES, ENOENT, EISDIR,
// EIO), so that one set of reasons serves both.
namespace kessamont::platform {

// A file opened by one of the calls below; closed when it goes out of scope,
// as the system closes it when the process dies.
class File
{
public:
    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File() { close(); }

    bool isOpen() const { return m_fd >= 0; }
    // 0 or the errno of the close.
    int close();

    // A new, empty file in place of any old one.
    int openForWriting(const QString &path);
    // Writes go to the end of the file, which is made when missing.
    int openForAppending(const QString &path);
    // A new file that only this user can read or write, made so in the one
    // call that creates it (mode 0600 on Unix, never widened afterwards);
    // EEXIST when anything stands at the path already, a link included. On
    // Windows its access list grants the current user alone, whatever the
    // folder's grants.
    int createPrivate(const QString &path);

    int writeAll(const char *data, qsizetype size);
    // Cuts the file back to its first `bytes` bytes.
    int truncate(qint64 bytes);
    // The file's content and size to the disk.
    int sync();
    int size(qint64 &bytes) const;

private:
    int m_fd = -1;
};

// The folder's entries (a rename, a new or removed file) to the disk. Windows
// keeps them with the files themselves: nothing to do there.
int syncFolder(const QString &folder);

// Whether anything stands at the path (a dangling link counts), and whether a
// folder does.
bool exists(const QString &path);
bool isFolder(const QString &path);

// Removes a file; one that is not there is no error.
int removeFile(const QString &path);

// Renames `from` to `to`, replacing a file that stands there, in one step.
int replaceFile(const QString &from, const QString &to);

// Swaps two files in one step. Where the system cannot (Windows, some file
// systems on Linux), ENOSYS or EINVAL; the caller then replaces instead.
int exchangeFiles(const QString &a, const QString &b);

// Whether new files can be made in the folder by this user.
bool folderWritable(const QString &folder);

// The folder of the running executable, asked of the system (there need be no
// application object).
QString executableFolder();

} // namespace kessamont::platform
