#include "InstanceGuard.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kessamont {

namespace {

InstanceGuard *g_current = nullptr;

const QByteArray ShowRequest = "show\n";
constexpr int SocketWaitMs = 2000;
constexpr int RetryMs = 100;
constexpr int ReceiptWaitMs = 1000; // for the holder to say that it has the request
constexpr int ShowAttempts = 2;

#ifndef Q_OS_WIN
// A folder that only this user can enter: one that stands at `path`, or is
// made there, as a real folder (not a link), owned by this user, closed to
// everyone else (a folder of his own that is wider is closed). Empty when
// another account has the name, or it cannot be made.
QString privateFolder(const QString &path, bool make)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    const QByteArray name = QFile::encodeName(path);
    if (make && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    if ((info.st_mode & 077) != 0 && (!make || ::chmod(name.constData(), 0700) != 0))
        return {};
    return path;
}

// Where this user's sockets go: the runtime folder the session gives him
// ($XDG_RUNTIME_DIR), else a folder of his own in the temporary folder, else
// (another account took that name) one in his cache folder. Never a name in a
// shared folder that another account could take first.
QString socketFolder()
{
    QString folder = privateFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), false);
    if (folder.isEmpty())
        folder = privateFolder(QDir(QDir::tempPath()).filePath(QStringLiteral("kessamont-%1").arg(::geteuid())), true);
    if (folder.isEmpty()) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (!cache.isEmpty() && QDir().mkpath(cache))
            folder = privateFolder(QDir(cache).filePath(QStringLiteral("kessamont")), true);
    }
    return folder;
}

// Whether the process that listens at the other end of `socket` runs as this
// user: a socket of another account's is never handed a start.
bool listenerIsThisUser(const QLocalSocket &socket)
{
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
           && peer.uid == ::geteuid();
}
#endif

} // namespace

InstanceGuard::InstanceGuard(const QDir &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
    , m_lock(folder.filePath(lockFileName()))
{
}

InstanceGuard::~InstanceGuard()
{
    release();
}

InstanceGuard *InstanceGuard::current()
{
    return g_current;
}

QString InstanceGuard::lockFileName()
{
    return QStringLiteral("kessamont.lock");
}

QString InstanceGuard::socketFileName(const QDir &folder)
{
    QString path = QFileInfo(folder.absolutePath()).canonicalFilePath();
    if (path.isEmpty())
        path = folder.absolutePath();
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("kessamont-") + QString::fromLatin1(hash);
}

QString InstanceGuard::socketName(const QDir &folder)
{
#ifdef Q_OS_WIN
    // A pipe: its access list lets only this user in (see listen()).
    return socketFileName(folder);
#else
    const QString place = socketFolder();
    return place.isEmpty() ? QString() : QDir(place).filePath(socketFileName(folder));
#endif
}

InstanceGuard::Outcome InstanceGuard::acquire(int waitMs, Request request)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        switch (m_lock.tryLock()) {
        case InstanceLock::Result::Taken:
            // The lock file of a running instance may have been deleted
            // (the lock taken here is then on a new file): one that still
            // answers on the folder's socket holds the folder all the same.
            if (reachHolder(request)) {
                m_lock.unlock();
                return Outcome::HandedOver;
            }
            if (!listen()) {
                m_lock.unlock();
                return Outcome::Failed;
            }
            g_current = this;
            return Outcome::First;
        case InstanceLock::Result::Failed:
            m_error = QStringLiteral("не удалось создать файл %1: %2")
                          .arg(m_folder.filePath(lockFileName()), m_lock.errorString());
            return Outcome::Failed;
        case InstanceLock::Result::Refused:
            m_error = QStringLiteral("не удалось заблокировать файл %1: %2")
                          .arg(m_folder.filePath(lockFileName()), m_lock.errorString());
            return Outcome::Failed;
        case InstanceLock::Result::Held:
            break;
        }
        // Held: by a running instance, or by one that is just starting (and
        // not yet listening) or ending (as in a restart).
        if (reachHolder(request))
            return Outcome::HandedOver;
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("программа уже запущена из папки %1 и не отвечает")
                          .arg(QDir::toNativeSeparators(m_folder.absolutePath()));
            return Outcome::Failed;
        }
        QThread::msleep(RetryMs);
    }
}

bool InstanceGuard::listen()
{
    m_server = std::make_unique<QLocalServer>();
    // Only this user may connect: on Windows the pipe's access list names
    // him alone; on Linux the socket is his alone, in a folder of his own.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = socketName(m_folder);
    if (name.isEmpty()) {
        m_error = QStringLiteral("не найдена папка для сокета программы, закрытая для других пользователей "
                                 "($XDG_RUNTIME_DIR, %1 или папка в %2)")
                      .arg(QDir(QDir::tempPath()).filePath(QStringLiteral("kessamont-<uid>")),
                           QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
        m_server.reset();
        return false;
    }
    // A socket left by a killed run (or another account's, in a folder of
    // this user's): the lock says that it is nobody's now.
    if (!m_server->listen(name)) {
        QLocalServer::removeServer(name);
        if (!m_server->listen(name)) {
            m_error = m_server->errorString();
            m_server.reset();
            return false;
        }
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(ShowRequest)) {
                    emit showRequested();
                    // Says "received" to the start that asked, which waits
                    // for it before it ends (see reachHolder).
                    socket->disconnectFromServer();
                }
            });
        }
    });
    return true;
}

bool InstanceGuard::reachHolder(Request request) const
{
    QStringList names{socketName(m_folder)};
#ifndef Q_OS_WIN
    // Where versions before the private folder listened (in the shared
    // temporary folder): a running one of them is found there, but only
    // when it runs as this user.
    names.append(socketFileName(m_folder));
#endif
    for (const QString &name : std::as_const(names))
        if (!name.isEmpty() && reachHolderAt(name, request))
            return true;
    return false;
}

bool InstanceGuard::reachHolderAt(const QString &name, Request request) const
{
    // A request to come forward is sent again, on a new connection, until the
    // holder says that it has it by closing the connection: under Wine a start
    // that connected just as the holder began to listen was now and then never
    // noticed by it (one start in four of three at once), and the running
    // window stayed behind. A holder of an older version never says so: it
    // gets the request twice, a second later.
    bool reached = false;
    for (int attempt = 0; attempt < ShowAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(SocketWaitMs))
            return reached;
#ifndef Q_OS_WIN
        if (!listenerIsThisUser(socket))
            return false; // another account's: this start is not handed to it
#endif
        reached = true; // being answered at all tells that it is there
        bool received = true;
        if (request == Request::ComeForward) {
#ifdef Q_OS_WIN
            // Windows lets only the foreground process, which a start by the
            // user is, hand the foreground on: without this, the holder's
            // window would only flash on the taskbar.
            AllowSetForegroundWindow(ASFW_ANY);
#endif
            socket.write(ShowRequest);
            if (!socket.waitForBytesWritten(SocketWaitMs))
                return false;
            received = socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(ReceiptWaitMs);
        }
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(SocketWaitMs);
        if (received)
            return true;
    }
    return reached;
}

void InstanceGuard::release()
{
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    if (m_lock.isLocked())
        m_lock.unlock();
    if (g_current == this)
        g_current = nullptr;
}

bool InstanceGuard::retake()
{
    if (holds())
        return true;
    return acquire(0, Request::Nothing) == Outcome::First;
}

} // namespace kessamont
