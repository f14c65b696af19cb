#pragma once

#include <QString>
#include <QtGlobal>

namespace kessamont {

// An exclusive lock on one file, held the way the system holds it for an
// open file: on Linux flock() on an open descriptor, on Windows LockFileEx()
// on an open handle. The system lets go of it when the process ends, however
// it ends (killed, crashed, its Wine server killed, the power gone), so a
// file that an ended run left behind never counts, whatever it holds: only a
// live process's open file does.
//
// The file is created when it is missing and never removed: were it removed,
// a process that had opened it just before could lock the removed file while
// another locked a new one of the same name. While the lock is held, the file
// holds the holder's process number, program and host in the layout of
// QLockFile, for a person or an older version of the program to read; here
// they decide nothing.
class InstanceLock
{
public:
    enum class Result {
        Taken,  // this process holds the lock now
        Held,   // another open file holds it (another process, or another lock here)
        Failed,  // the file could not be opened: see errorString()
        Refused, // the file is open, but the system refuses to lock it (no
                 // locks on that file system): see errorString()
    };

    explicit InstanceLock(const QString &path);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock without waiting. Taken again when it is held already.
    Result tryLock();
    // Lets go of it (closes the file); the file stays.
    void unlock();

    bool isLocked() const;
    QString path() const { return m_path; }
    // Why the last tryLock() failed or was refused (the system's words).
    QString errorString() const { return m_error; }

private:
    QString m_path;
    qintptr m_handle; // a descriptor on Linux, a HANDLE on Windows; -1 while not held
    QString m_error;
};

} // namespace kessamont
