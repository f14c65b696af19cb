#pragma once

#include "CommunityStore.h"

#include <QByteArray>

// What the server sends back for one request.
struct Reply
{
    int status = 200;
    QByteArray body;
    bool dropHalf = false; // send the full Content-Length but only half the body
    int delayMs = 0;       // wait this long before sending
};

// Maps a request path (host already stripped) to a reply.
class SiteRouter
{
public:
    explicit SiteRouter(CommunityStore &store);

    Reply route(const QByteArray &pathAndQuery);

    static QByteArray reasonPhrase(int status);

private:
    Reply memberList(const QString &name, qint64 page);

    CommunityStore &m_store;
};
