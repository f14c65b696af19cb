#pragma once

#include "InstanceLock.h"

#include <QDir>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace kessamont {

// One running watcher per folder. The first instance holds the system's lock
// on the folder's lock file (InstanceLock) and listens on a local socket
// named after the folder, which only its user can reach; a later one finds
// the lock held, asks the first to come forward and ends. A later one hands
// over only to a listener of its own user: another account's socket never
// keeps the program from starting. The lock ends with its process however it ends, so
// the file that a killed run left is simply locked again.
class InstanceGuard : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        First,      // this instance holds the folder now
        HandedOver, // another instance holds it (and has been asked to come forward)
        Failed,     // neither: see errorString()
    };
    // What a later instance asks of the one that holds the folder.
    enum class Request {
        ComeForward, // to bring its window forward
        Nothing,     // only whether it is there
    };

    explicit InstanceGuard(const QDir &folder, QObject *parent = nullptr);
    ~InstanceGuard() override;

    // Takes the folder's lock. While another instance holds it, makes the
    // request of that one; one that does not answer (it is just ending, as
    // in a restart) is waited for up to `waitMs`.
    Outcome acquire(int waitMs, Request request = Request::ComeForward);

    // Lets go of the folder for the instance that a restart starts; retake()
    // takes it again when that start failed.
    void release();
    bool retake();

    bool holds() const { return m_lock.isLocked(); }
    QString errorString() const { return m_error; }

    // The instance's guard while it holds a folder, else null.
    static InstanceGuard *current();

    // The lock file's name in the folder, and the socket's name for it:
    // on Linux a path in a folder that only this user can enter (empty when
    // there is none), on Windows the pipe's name.
    static QString lockFileName();
    static QString socketName(const QDir &folder);
    // The socket's own name, without a folder (as versions before the
    // private folder named it in the shared temporary folder).
    static QString socketFileName(const QDir &folder);

signals:
    // Another instance has been started on this folder.
    void showRequested();

private:
    bool listen();
    // Makes the request of the instance that listens for the folder, of
    // this user's only; false when none answers.
    bool reachHolder(Request request) const;
    bool reachHolderAt(const QString &name, Request request) const;

    QDir m_folder;
    InstanceLock m_lock;
    std::unique_ptr<QLocalServer> m_server;
    QString m_error;
};

} // namespace kessamont
