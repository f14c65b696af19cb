#pragma once

#include "SiteRouter.h"

#include <QFile>
#include <QHash>
#include <QObject>
#include <QTcpServer>

#include <memory>

class ApiRouter;
class QTcpSocket;

// Single-threaded HTTP/1.1 server on 127.0.0.1. One request per connection;
// every reply carries "Connection: close". A "Range: bytes=N-" request of a
// successful answer gets the rest of the body from byte N (206), as a real
// server lets a downloader continue a broken transfer. Accepts origin-form targets
// ("/path?q") and proxy-form targets ("http://host:port/path?q"); the host of
// the latter is ignored.
//
// With TLS enabled (a certificate for the API host and its key), the server
// is also the proxy through which a client reaches the API: "CONNECT
// <api host>:443" is answered "200 Connection established", TLS is spoken
// on that connection with the certificate, and the one request that comes
// through the tunnel goes to the API router. Any other CONNECT is refused
// (501), as it is without TLS. A request with a body (POST) is read up to
// its Content-Length.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    HttpServer(SiteRouter &router, ApiRouter &api, QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;
    bool openLog(const QString &fileName);

    // Whether this build of the server can speak TLS (Qt with a TLS backend).
    static bool tlsAvailable();
    // Serves the API host over TLS with this certificate (PEM; the site's
    // certificate first, then any intermediate ones) and its private key
    // (PEM, RSA or EC). False, with the reason in `error`, when it cannot.
    bool enableTls(const QString &certificateFile, const QString &keyFile, QString &error);

    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

private:
    struct Connection
    {
        QByteArray buffer;
        bool oversized = false; // head cap exceeded: discard until its end
        bool answered = false;
        qint64 discarded = 0;
        bool tunnel = false;    // inside a CONNECT tunnel to the API host, over TLS
        QByteArray head;        // a request's head while its body is read
        qint64 bodyLength = -1; // the body bytes that request waits for; -1: none
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void rejectOversized(QTcpSocket *socket, Connection &c);
    void handleRequest(QTcpSocket *socket, Connection &c, const QByteArray &head, const QByteArray &body);
    void openTunnel(QTcpSocket *socket, Connection &c);
    void send(QTcpSocket *socket, const Reply &reply, bool headOnly, qint64 rangeFrom = -1);
    void writeNow(QTcpSocket *socket, const Reply &reply, bool headOnly, qint64 rangeFrom);
    void writeEndless(QTcpSocket *socket, const Reply &reply, bool headOnly);
    void logRequest(const QByteArray &method, const QByteArray &target);

    static QByteArray stripProxyHost(const QByteArray &target);
    static qint64 rangeStart(const QByteArray &head);
    // The Content-Length of a head: -1 when there is none, -2 when it is not a number.
    static qint64 contentLength(const QByteArray &head);

    class Listener;
    struct Tls;

    SiteRouter &m_router;
    ApiRouter &m_api;
    std::unique_ptr<Listener> m_server;
    std::unique_ptr<Tls> m_tls; // set once TLS is enabled
    QFile m_log;
    QHash<QTcpSocket *, Connection> m_connections;
};
