#include "PlatformFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <vector>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kessamont::platform {

#ifdef Q_OS_WIN

namespace {

const wchar_t *wide(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The nearest errno of a Windows error.
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_DIRECTORY:
    case ERROR_DIR_NOT_EMPTY:
        return EISDIR;
    default:
        return EIO;
    }
}

int lastError()
{
    return errnoOf(GetLastError());
}

} // namespace

int File::close()
{
    if (m_fd < 0)
        return 0;
    const int result = ::_close(m_fd);
    m_fd = -1;
    return result == 0 ? 0 : errno;
}

int File::openForWriting(const QString &path)
{
    close();
    if (isFolder(path))
        return EISDIR;
    m_fd = ::_wopen(wide(native(path)), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    return m_fd < 0 ? errno : 0;
}

int File::openForAppending(const QString &path)
{
    close();
    if (isFolder(path))
        return EISDIR;
    m_fd = ::_wopen(wide(native(path)), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    return m_fd < 0 ? errno : 0;
}

int File::createPrivate(const QString &path)
{
    close();
    // The access list of the new file grants the current user alone, and
    // takes nothing from the folder's (a folder that other accounts may
    // read: a portable copy unpacked under C:\ or on a data drive).
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return lastError();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size ? size : 1);
    const bool known = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    const int tokenError = known ? 0 : lastError();
    CloseHandle(token);
    if (!known)
        return tokenError ? tokenError : EACCES;
    PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
    const DWORD aclSize = DWORD(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    std::vector<unsigned char> aclBytes(aclSize);
    PACL acl = reinterpret_cast<PACL>(aclBytes.data());
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)
        || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)
        || !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return lastError();
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
    // CREATE_NEW: whatever stands at the path already is never written through.
    const HANDLE file = CreateFileW(wide(native(path)), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : errnoOf(error);
    }
    m_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (m_fd < 0) {
        CloseHandle(file);
        return EIO;
    }
    return 0;
}

int File::writeAll(const char *data, qsizetype size)
{
    while (size > 0) {
        const unsigned int piece = unsigned(std::min<qsizetype>(size, 1 << 30));
        const int n = ::_write(m_fd, data, piece);
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= n;
    }
    return 0;
}

int File::sync()
{
    return ::_commit(m_fd) == 0 ? 0 : errno;
}

int File::truncate(qint64 bytes)
{
    return ::_chsize_s(m_fd, bytes);
}

int File::size(qint64 &bytes) const
{
    struct _stat64 info {};
    if (::_fstat64(m_fd, &info) != 0)
        return errno;
    bytes = info.st_size;
    return 0;
}

int syncFolder(const QString &)
{
    return 0;
}

bool exists(const QString &path)
{
    return GetFileAttributesW(wide(native(path))) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(wide(native(path)));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int removeFile(const QString &path)
{
    if (DeleteFileW(wide(native(path))))
        return 0;
    const int error = lastError();
    if (error == ENOENT)
        return 0;
    return isFolder(path) ? EISDIR : error;
}

int replaceFile(const QString &from, const QString &to)
{
    if (isFolder(to))
        return EISDIR;
    // Written through: the rename is on the disk when the call returns.
    if (MoveFileExW(wide(native(from)), wide(native(to)), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return lastError();
}

int exchangeFiles(const QString &, const QString &)
{
    return ENOSYS;
}

QString executableFolder()
{
    wchar_t executable[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, executable, DWORD(std::size(executable)));
    return QFileInfo(QString::fromWCharArray(executable, int(length))).absolutePath();
}

bool folderWritable(const QString &folder)
{
    // Access lists decide on Windows, and no call short of trying tells: a
    // file is made and removed again.
    const QString probe = native(folder + QStringLiteral("/.kessamont-write-test"));
    const HANDLE file = CreateFileW(wide(probe), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

#else

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

int File::close()
{
    if (m_fd < 0)
        return 0;
    const int result = ::close(m_fd);
    m_fd = -1;
    return result == 0 ? 0 : errno;
}

int File::openForWriting(const QString &path)
{
    close();
    m_fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return m_fd < 0 ? errno : 0;
}

int File::createPrivate(const QString &path)
{
    close();
    // O_EXCL: a file or a link standing there is never written through.
    m_fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return m_fd < 0 ? errno : 0;
}

int File::openForAppending(const QString &path)
{
    close();
    m_fd = ::open(native(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return m_fd < 0 ? errno : 0;
}

int File::writeAll(const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= n;
    }
    return 0;
}

int File::sync()
{
    return ::fsync(m_fd) == 0 ? 0 : errno;
}

int File::truncate(qint64 bytes)
{
    int result;
    do
        result = ::ftruncate(m_fd, off_t(bytes));
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int File::size(qint64 &bytes) const
{
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return errno;
    bytes = info.st_size;
    return 0;
}

int syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    return synced ? synced : closed;
}

bool exists(const QString &path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0;
}

bool isFolder(const QString &path)
{
    struct stat info {};
    return ::stat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

int removeFile(const QString &path)
{
    if (::unlink(native(path).constData()) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

int replaceFile(const QString &from, const QString &to)
{
    return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
}

int exchangeFiles(const QString &a, const QString &b)
{
    return ::renameat2(AT_FDCWD, native(a).constData(), AT_FDCWD, native(b).constData(), RENAME_EXCHANGE) == 0
               ? 0
               : errno;
}

bool folderWritable(const QString &folder)
{
    return ::access(native(folder).constData(), W_OK | X_OK) == 0;
}

QString executableFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

#endif

} // namespace kessamont::platform
