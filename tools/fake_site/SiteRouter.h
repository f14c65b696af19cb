#pragma once

#include "CommunityStore.h"

#include <QByteArray>
#include <QHash>

// What the server sends back for one request.
struct Reply
{
    int status = 200;
    QByteArray body;
    bool dropHalf = false;    // send the full Content-Length but only half the body
    bool closeEarly = false;  // HTTP/1.0 without Content-Length: half the body, then a clean close
    bool shortLength = false; // half the body with a Content-Length that matches it
    int delayMs = 0;          // wait this long before sending
    QByteArray location;      // sent as the Location header when set
    bool endless = false;     // no length; the body repeats until the client goes
    QByteArray contentType;   // empty: an HTML page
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
    QHash<QString, int> m_pageRequests; // "<community>/<page>" -> requests so far
};
