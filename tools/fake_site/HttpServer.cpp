#include "HttpServer.h"

#include "ApiRouter.h"
#include "PageRenderer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#endif

namespace {

constexpr int kIdleTimeoutMs = 30000;          // close clients that never finish a head
constexpr qsizetype kMaxDiscardBytes = 1 << 20; // give up skipping an oversized head

// Index just past the blank line that ends the head, or -1.
qsizetype headEnd(const QByteArray &data)
{
    const qsizetype crlf = data.indexOf("\r\n\r\n");
    const qsizetype lf = data.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

Reply errorReply(int status)
{
    Reply reply;
    reply.status = status;
    reply.body = PageRenderer::errorPage(status, SiteRouter::reasonPhrase(status));
    return reply;
}

} // namespace

// Hands out sockets that can start TLS later (a CONNECT tunnel) once TLS is
// enabled; plain ones otherwise.
class HttpServer::Listener : public QTcpServer
{
public:
    bool tls = false;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket = nullptr;
#if QT_CONFIG(ssl)
        if (tls)
            socket = new QSslSocket(this);
#endif
        if (!socket)
            socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        addPendingConnection(socket);
    }
};

struct HttpServer::Tls
{
#if QT_CONFIG(ssl)
    QSslConfiguration configuration;
#endif
};

HttpServer::HttpServer(SiteRouter &router, ApiRouter &api, QObject *parent)
    : QObject(parent)
    , m_router(router)
    , m_api(api)
    , m_server(std::make_unique<Listener>())
{
    connect(m_server.get(), &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress(QHostAddress::LocalHost), port);
}

quint16 HttpServer::port() const
{
    return m_server->serverPort();
}

QString HttpServer::errorString() const
{
    return m_server->errorString();
}

bool HttpServer::tlsAvailable()
{
#if QT_CONFIG(ssl)
    return QSslSocket::supportsSsl();
#else
    return false;
#endif
}

bool HttpServer::enableTls(const QString &certificateFile, const QString &keyFile, QString &error)
{
#if QT_CONFIG(ssl)
    if (!QSslSocket::supportsSsl()) {
        error = QStringLiteral("this Qt has no TLS backend");
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        error = QStringLiteral("no certificate in %1").arg(certificateFile);
        return false;
    }
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1").arg(keyFile);
        return false;
    }
    const QByteArray keyPem = keyIn.readAll();
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        key = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        error = QStringLiteral("no RSA or EC private key in %1").arg(keyFile);
        return false;
    }
    m_tls = std::make_unique<Tls>();
    m_tls->configuration = QSslConfiguration::defaultConfiguration();
    m_tls->configuration.setLocalCertificateChain(chain);
    m_tls->configuration.setPrivateKey(key);
    m_tls->configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->tls = true;
    return true;
#else
    Q_UNUSED(certificateFile);
    Q_UNUSED(keyFile);
    error = QStringLiteral("this build has no TLS");
    return false;
#endif
}

bool HttpServer::openLog(const QString &fileName)
{
    m_log.setFileName(fileName);
    return m_log.open(QIODevice::WriteOnly | QIODevice::Append);
}

void HttpServer::logRequest(const QByteArray &method, const QByteArray &target)
{
    if (!m_log.isOpen())
        return;
    m_log.write(method + ' ' + target + '\n');
    m_log.flush();
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_connections.insert(socket, Connection{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
        QTimer::singleShot(kIdleTimeoutMs, socket, [this, socket] {
            auto it = m_connections.constFind(socket);
            if (it != m_connections.constEnd() && !it->answered)
                socket->abort();
        });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void HttpServer::onReadyRead(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    const QByteArray chunk = socket->readAll();
    if (it == m_connections.end() || it->answered)
        return; // one request per connection; anything more is ignored

    Connection &c = *it;
    if (c.oversized) {
        // Keep only a short tail so the blank line can be found across chunks.
        c.buffer = c.buffer.right(3) + chunk;
        c.discarded += chunk.size();
        if (headEnd(c.buffer) >= 0 || c.discarded > kMaxDiscardBytes)
            rejectOversized(socket, c);
        return;
    }

    c.buffer += chunk;
    if (c.bodyLength >= 0) {
        // The head came before: the body follows.
        if (c.buffer.size() >= c.bodyLength) {
            c.answered = true;
            handleRequest(socket, c, c.head, c.buffer.left(c.bodyLength));
        }
        return;
    }
    const qsizetype end = headEnd(c.buffer);
    if (end >= 0 && end <= kMaxHeadBytes) {
        const QByteArray head = c.buffer.left(end);
        const qint64 length = contentLength(head);
        if (length == -2 || length > kMaxBodyBytes) {
            c.answered = true;
            logRequest("-", length == -2 ? "(bad Content-Length)" : "(body larger than 1 MiB)");
            send(socket, errorReply(length == -2 ? 400 : 413), false);
            return;
        }
        if (length > 0) {
            c.head = head;
            c.bodyLength = length;
            c.buffer = c.buffer.mid(end);
            if (c.buffer.size() >= length) {
                c.answered = true;
                handleRequest(socket, c, c.head, c.buffer.left(length));
            }
            return;
        }
        c.answered = true;
        handleRequest(socket, c, head, QByteArray());
        return;
    }
    if (c.buffer.size() > kMaxHeadBytes) {
        c.oversized = true;
        if (end >= 0)
            rejectOversized(socket, c);
        else
            c.buffer = c.buffer.right(3);
    }
}

void HttpServer::rejectOversized(QTcpSocket *socket, Connection &c)
{
    c.answered = true;
    logRequest("-", "(head larger than 16 KiB)");
    send(socket, errorReply(400), false);
}

QByteArray HttpServer::stripProxyHost(const QByteArray &target)
{
    const qsizetype scheme = target.indexOf("://");
    if (target.startsWith('/') || scheme < 0)
        return target;
    const qsizetype hostStart = scheme + 3;
    qsizetype pathStart = hostStart;
    while (pathStart < target.size() && target[pathStart] != '/' && target[pathStart] != '?')
        ++pathStart;
    QByteArray rest = target.mid(pathStart);
    if (!rest.startsWith('/'))
        rest.prepend('/');
    return rest;
}

void HttpServer::handleRequest(QTcpSocket *socket, Connection &c, const QByteArray &head,
                               const QByteArray &body)
{
    QByteArray requestLine = head.trimmed(); // leading blank lines are allowed
    const qsizetype eol = requestLine.indexOf('\n');
    if (eol >= 0)
        requestLine = requestLine.left(eol);
    const QList<QByteArray> parts = requestLine.trimmed().split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || parts[1].isEmpty()) {
        logRequest("-", "(malformed request line)");
        send(socket, errorReply(400), false);
        return;
    }

    const QByteArray &method = parts[0];
    if (method == "CONNECT") {
        logRequest(method, parts[1]);
        if (m_tls && !c.tunnel && parts[1].toLower() == QByteArray(ApiRouter::kApiHost) + ":443") {
            openTunnel(socket, c);
            return;
        }
        send(socket, errorReply(501), false);
        return;
    }

    if (c.tunnel) {
        // The request that came through the tunnel: the API's.
        logRequest(method, parts[1]);
        send(socket, m_api.route(method, parts[1], body), method == "HEAD");
        return;
    }

    const QByteArray target = stripProxyHost(parts[1]);
    logRequest(method, target);
    if (method != "GET" && method != "HEAD") {
        send(socket, errorReply(405), false);
        return;
    }
    if (!target.startsWith('/')) {
        send(socket, errorReply(400), false);
        return;
    }
    send(socket, m_router.route(target), method == "HEAD", rangeStart(head));
}

void HttpServer::openTunnel(QTcpSocket *socket, Connection &c)
{
#if QT_CONFIG(ssl)
    auto *ssl = qobject_cast<QSslSocket *>(socket);
    if (!ssl) {
        send(socket, errorReply(501), false);
        return;
    }
    ssl->write("HTTP/1.1 200 Connection established\r\n\r\n");
    ssl->flush();
    // The connection starts afresh: TLS, then one request of its own.
    c = Connection{};
    c.tunnel = true;
    // A handshake that fails is logged: the client only learns that it failed.
    connect(ssl, &QSslSocket::errorOccurred, this, [this, ssl](QAbstractSocket::SocketError error) {
        if (!ssl->isEncrypted() && error != QAbstractSocket::RemoteHostClosedError)
            logRequest("-", "(TLS handshake failed: " + ssl->errorString().toUtf8() + ')');
    });
    connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            logRequest("-", "(TLS error: " + error.errorString().toUtf8() + ')');
    });
    ssl->setSslConfiguration(m_tls->configuration);
    ssl->startServerEncryption();
#else
    Q_UNUSED(c);
    send(socket, errorReply(501), false);
#endif
}

qint64 HttpServer::contentLength(const QByteArray &head)
{
    for (const QByteArray &line : head.split('\n')) {
        const QByteArray field = line.trimmed();
        if (!field.toLower().startsWith("content-length:"))
            continue;
        bool ok = false;
        const qint64 length = field.mid(15).trimmed().toLongLong(&ok);
        return ok && length >= 0 ? length : -2;
    }
    return -1;
}

qint64 HttpServer::rangeStart(const QByteArray &head)
{
    for (const QByteArray &line : head.split('\n')) {
        const QByteArray field = line.trimmed();
        if (!field.toLower().startsWith("range:"))
            continue;
        const QByteArray value = field.mid(6).trimmed();
        if (!value.startsWith("bytes=") || !value.endsWith('-'))
            return -1;
        bool ok = false;
        const qint64 from = value.mid(6, value.size() - 7).toLongLong(&ok);
        return ok && from >= 0 ? from : -1;
    }
    return -1;
}

void HttpServer::send(QTcpSocket *socket, const Reply &reply, bool headOnly, qint64 rangeFrom)
{
    if (reply.delayMs > 0) {
        // The timer dies with the socket if the client goes away first.
        QTimer::singleShot(reply.delayMs, Qt::PreciseTimer, socket,
                           [this, socket, reply, headOnly, rangeFrom] { writeNow(socket, reply, headOnly, rangeFrom); });
        return;
    }
    writeNow(socket, reply, headOnly, rangeFrom);
}

void HttpServer::writeNow(QTcpSocket *socket, const Reply &reply, bool headOnly, qint64 rangeFrom)
{
    if (reply.endless) {
        writeEndless(socket, reply, headOnly);
        return;
    }
    const qsizetype half = reply.body.size() / 2;
    if (reply.closeEarly) {
        // An old-style answer: no length, so the end of the connection ends the body.
        QByteArray out = "HTTP/1.0 " + QByteArray::number(reply.status) + ' '
                         + SiteRouter::reasonPhrase(reply.status) + "\r\n"
                         + "Content-Type: text/html; charset=utf-8\r\n\r\n";
        if (!headOnly)
            out += reply.body.left(half);
        socket->write(out);
        socket->disconnectFromHost();
        return;
    }

    const bool partial = reply.status == 200 && rangeFrom > 0 && rangeFrom < reply.body.size()
                         && !reply.shortLength;
    QByteArray body = reply.shortLength ? reply.body.left(half) : reply.body;
    const qsizetype fullSize = body.size();
    if (partial)
        body = body.mid(rangeFrom);
    const int status = partial ? 206 : reply.status;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' '
                     + (partial ? QByteArray("Partial Content") : SiteRouter::reasonPhrase(reply.status)) + "\r\n"
                     + "Content-Type: "
                     + (reply.contentType.isEmpty() ? QByteArray("text/html; charset=utf-8") : reply.contentType)
                     + "\r\n" + "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!reply.location.isEmpty())
        out += "Location: " + reply.location + "\r\n";
    if (partial)
        out += "Content-Range: bytes " + QByteArray::number(rangeFrom) + '-' + QByteArray::number(fullSize - 1)
               + '/' + QByteArray::number(fullSize) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!headOnly)
        out += reply.dropHalf ? body.left(body.size() / 2) : body;
    socket->write(out);

    if (reply.dropHalf && !headOnly) {
        // Close abruptly once the partial body has left our buffer.
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
            if (socket->bytesToWrite() == 0)
                socket->abort();
        });
        return;
    }
    socket->disconnectFromHost(); // flushes the buffer, then closes
}

void HttpServer::writeEndless(QTcpSocket *socket, const Reply &reply, bool headOnly)
{
    // An answer without a length ends with the connection; this one's never
    // does. The page's head, then its member list over and over, a piece
    // whenever the last one has left, until the client goes away.
    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n");
    if (headOnly) {
        socket->disconnectFromHost();
        return;
    }
    const qsizetype listStart = std::max<qsizetype>(0, reply.body.indexOf("</h4>"));
    socket->write(reply.body.left(listStart));
    QByteArray piece = reply.body.mid(listStart, reply.body.lastIndexOf("</div>") - listStart);
    while (piece.size() < 64 * 1024)
        piece += piece.isEmpty() ? QByteArray("<div>...</div>\n") : piece;
    auto more = [socket, piece] {
        if (socket->bytesToWrite() < piece.size())
            socket->write(piece);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}
