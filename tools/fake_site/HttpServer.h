#pragma once

#include "SiteRouter.h"

#include <QFile>
#include <QHash>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// Single-threaded HTTP/1.1 server on 127.0.0.1. One request per connection;
// every reply carries "Connection: close". A "Range: bytes=N-" request of a
// successful answer gets the rest of the body from byte N (206), as a real
// server lets a downloader continue a broken transfer. Accepts origin-form targets
// ("/path?q") and proxy-form targets ("http://host:port/path?q"); the host of
// the latter is ignored.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpServer(SiteRouter &router, QObject *parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;
    bool openLog(const QString &fileName);

    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;

private:
    struct Connection
    {
        QByteArray buffer;
        bool oversized = false; // head cap exceeded: discard until its end
        bool answered = false;
        qint64 discarded = 0;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void rejectOversized(QTcpSocket *socket, Connection &c);
    void handleHead(QTcpSocket *socket, const QByteArray &head);
    void send(QTcpSocket *socket, const Reply &reply, bool headOnly, qint64 rangeFrom = -1);
    void writeNow(QTcpSocket *socket, const Reply &reply, bool headOnly, qint64 rangeFrom);
    void writeEndless(QTcpSocket *socket, const Reply &reply, bool headOnly);
    void logRequest(const QByteArray &method, const QByteArray &target);

    static QByteArray stripProxyHost(const QByteArray &target);
    static qint64 rangeStart(const QByteArray &head);

    SiteRouter &m_router;
    QTcpServer m_server;
    QFile m_log;
    QHash<QTcpSocket *, Connection> m_connections;
};
