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

    // The program reads the pages 0 to 3 of a member list 45 apart (pages of
    // 50 that overlap by 5), the later ones 47 apart (overlapping by 3), as
    // long as the list holds still. The page directives of a .conf file
    // (faults, <name>.page<k>.html, repeat_from, ...) name those pages: a
    // request at offset o stands for the first page that stands at o or
    // past it, so a page read again a little lower keeps its number.
    static constexpr int kFirstReadingStep = 45;
    static constexpr int kFirstSteppedPages = 4;
    static constexpr int kReadingStep = 47;
    static qint64 offsetOfPage(int page);
    static int pageOfOffset(qint64 offset);

private:
    Reply memberList(const QString &name, qint64 offset);

    CommunityStore &m_store;
    QHash<QString, int> m_pageRequests; // "<community>/<page>" -> requests so far
    QHash<QString, QSet<int>> m_leftBefore; // community -> pages whose leave_before acted
};
