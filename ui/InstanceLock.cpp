#include "InstanceLock.h"
#include "InstanceLockFaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kessamont {

namespace {

constexpr qintptr NotHeld = -1;

int g_lockFault = 0; // set by tests only

// The holder's process number, program and host, one a line, as QLockFile
// writes them: an older version that judges the file by them finds a live
// holder while this one runs.
QByteArray holderContents()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n'
           + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
           + QSysInfo::machineHostName().toUtf8() + '\n';
}

} // namespace

void setInstanceLockFault(int error)
{
    g_lockFault = error;
}

InstanceLock::InstanceLock(const QString &path)
    : m_path(path)
    , m_handle(NotHeld)
{
}

InstanceLock::~InstanceLock()
{
    unlock();
}

bool InstanceLock::isLocked() const
{
    return m_handle != NotHeld;
}

#ifdef Q_OS_WIN

// The lock is on one byte far beyond anything the file holds, so that
// others can still read what it says; the file is shared for reading and
// writing, so that every later start can open it to try the lock. The
// handle is not inherited by the child processes (wget.exe, a restart).
namespace {
constexpr DWORD LockOffsetHigh = 0x7fffffff;
}

InstanceLock::Result InstanceLock::tryLock()
{
    if (isLocked())
        return Result::Taken;
    const QString native = QDir::toNativeSeparators(m_path);
    const auto name = reinterpret_cast<const wchar_t *>(native.utf16());
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    bool writable = true;
    HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // A file left read-only: locked all the same, through a handle for reading.
        handle = CreateFileW(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        writable = false;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // An older version holds the file open without sharing it for writing.
        if (error == ERROR_SHARING_VIOLATION)
            return Result::Held;
        m_error = qt_error_string(int(error));
        return Result::Failed;
    }
    OVERLAPPED at = {};
    at.OffsetHigh = LockOffsetHigh;
    const bool locked =
        g_lockFault == 0 && LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    if (!locked) {
        const DWORD error = g_lockFault != 0 ? DWORD(g_lockFault) : GetLastError();
        CloseHandle(handle);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return Result::Held;
        m_error = qt_error_string(int(error));
        return Result::Refused;
    }
    m_handle = reinterpret_cast<qintptr>(handle);
    if (writable) {
        const QByteArray contents = holderContents();
        DWORD written = 0;
        if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER
            && WriteFile(handle, contents.constData(), DWORD(contents.size()), &written, nullptr))
            SetEndOfFile(handle);
    }
    return Result::Taken;
}

void InstanceLock::unlock()
{
    if (!isLocked())
        return;
    const auto handle = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED at = {};
    at.OffsetHigh = LockOffsetHigh;
    UnlockFileEx(handle, 0, 1, 0, &at);
    CloseHandle(handle);
    m_handle = NotHeld;
}

#else

// flock() locks belong to the open file, not to the process: another
// descriptor of the same file, in this process or another, is refused. The
// descriptor is closed on exec, so that wget and a restarted program do not
// hold the lock on.
InstanceLock::Result InstanceLock::tryLock()
{
    if (isLocked())
        return Result::Taken;
    const QByteArray name = QFile::encodeName(m_path);
    bool writable = true;
    // Only this user's: another account that could open the file could
    // hold the lock and keep the program from starting.
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // A file left read-only, or a folder that became so: locked all the same.
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        writable = false;
    }
    if (fd < 0) {
        m_error = qt_error_string(errno);
        return Result::Failed;
    }
    int locked;
    do
        locked = g_lockFault != 0 ? (errno = g_lockFault, -1) : ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::Held;
        m_error = qt_error_string(error);
        return Result::Refused;
    }
    m_handle = fd;
    if (writable) {
        ::fchmod(fd, 0600); // one left readable by others by an older version
        const QByteArray contents = holderContents();
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, contents.constData(), size_t(contents.size()), 0) < 0) {
            // What the file says is for reading only; the lock is held either way.
        }
    }
    return Result::Taken;
}

void InstanceLock::unlock()
{
    if (!isLocked())
        return;
    ::close(int(m_handle)); // ends the lock
    m_handle = NotHeld;
}

#endif

} // namespace kessamont
