#include "InstanceGuard.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kessamont {

namespace {

InstanceGuard *g_current = nullptr;

const QByteArray ShowRequest = "show\n";
constexpr int SocketWaitMs = 2000;
constexpr int RetryMs = 100;
constexpr int ReceiptWaitMs = 1000; // for the holder to say that it has the request
constexpr int ShowAttempts = 2;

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

QString InstanceGuard::socketName(const QDir &folder)
{
    QString path = QFileInfo(folder.absolutePath()).canonicalFilePath();
    if (path.isEmpty())
        path = folder.absolutePath();
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("kessamont-") + QString::fromLatin1(hash);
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
            m_error = QStringLiteral("не удалось создать файл %1").arg(m_folder.filePath(lockFileName()));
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
#ifndef Q_OS_WIN
    // Windows gives a pipe to its creator and the administrators anyway.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
#endif
    const QString name = socketName(m_folder);
    // A socket left by a killed run: the lock (and the socket's silence)
    // says that it is nobody's now.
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
    // A request to come forward is sent again, on a new connection, until the
    // holder says that it has it by closing the connection: under Wine a start
    // that connected just as the holder began to listen was now and then never
    // noticed by it (one start in four of three at once), and the running
    // window stayed behind. A holder of an older version never says so: it
    // gets the request twice, a second later.
    bool reached = false;
    for (int attempt = 0; attempt < ShowAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketName(m_folder));
        if (!socket.waitForConnected(SocketWaitMs))
            return reached;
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
