#include "SiteRouter.h"

#include "PageRenderer.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

namespace {

Reply plain(int status, QByteArray body)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply errorReply(int status)
{
    return plain(status, PageRenderer::errorPage(status, SiteRouter::reasonPhrase(status)));
}

} // namespace

SiteRouter::SiteRouter(CommunityStore &store)
    : m_store(store)
{
}

QByteArray SiteRouter::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

Reply SiteRouter::route(const QByteArray &pathAndQuery)
{
    const qsizetype q = pathAndQuery.indexOf('?');
    const QByteArray rawPath = q < 0 ? pathAndQuery : pathAndQuery.left(q);
    const QUrlQuery query(QString::fromUtf8(q < 0 ? QByteArray() : pathAndQuery.mid(q + 1)));

    if (rawPath == "/" || rawPath.isEmpty())
        return plain(200, PageRenderer::homePage());

    QByteArray segment = rawPath.mid(1);
    if (segment.endsWith('/'))
        segment.chop(1);
    const QString name = QUrl::fromPercentEncoding(segment);
    if (name.contains(QLatin1Char('/')) || !CommunityStore::isValidName(name))
        return plain(404, PageRenderer::notFoundBody());

    if (query.queryItemValue(QStringLiteral("act")) == QLatin1String("members")
        && m_store.communityExists(name)) {
        const QString offsetText = query.queryItemValue(QStringLiteral("offset"));
        qint64 offset = 0;
        if (!offsetText.isEmpty()) {
            bool ok = false;
            offset = offsetText.toLongLong(&ok);
            if (!ok || offset < 0)
                return errorReply(400);
        }
        return memberList(name, offset);
    }
    if (query.queryItemValue(QStringLiteral("act")) != QLatin1String("members")) {
        if (auto target = m_store.movedTo(name)) {
            Reply moved = plain(301, PageRenderer::errorPage(301, reasonPhrase(301)));
            moved.location = *target;
            return moved;
        }
        if (m_store.communityExists(name)) {
            if (auto page = m_store.communityPageOverride(name))
                return plain(200, *page);
            return plain(200, PageRenderer::communityPage(name));
        }
        if (m_store.personExists(name))
            return plain(200, PageRenderer::personPage(name));
    }
    return plain(404, PageRenderer::notFoundBody());
}

qint64 SiteRouter::offsetOfPage(int page)
{
    if (page < kFirstSteppedPages)
        return qint64(page) * kFirstReadingStep;
    return offsetOfPage(kFirstSteppedPages - 1) + qint64(page - kFirstSteppedPages + 1) * kReadingStep;
}

int SiteRouter::pageOfOffset(qint64 offset)
{
    const auto roundedUp = [](qint64 value, qint64 step) { return value / step + (value % step != 0 ? 1 : 0); };
    const qint64 lastFirst = offsetOfPage(kFirstSteppedPages - 1);
    const qint64 page = offset <= lastFirst ? roundedUp(offset, kFirstReadingStep)
                                            : kFirstSteppedPages - 1 + roundedUp(offset - lastFirst, kReadingStep);
    return int(std::min<qint64>(page, std::numeric_limits<int>::max()));
}

Reply SiteRouter::memberList(const QString &name, qint64 offset)
{
    const CommunityConf conf = m_store.conf(name);
    if (offset == 0 && conf.churn > 0)
        m_store.churn(name, conf.churn); // once at the start of every check
    m_store.applyLiveChurn(name, conf.liveChurn);

    // Faults are keyed by the page of the reading that the offset stands for.
    const int pageKey = pageOfOffset(offset);
    const int earlierRequests = m_pageRequests[name + QLatin1Char('/') + QString::number(pageKey)]++;
    // A leave_before directive acts at the first request of its page since
    // it stands in the .conf file.
    QSet<int> &leftBefore = m_leftBefore[name];
    for (auto done = leftBefore.begin(); done != leftBefore.end();)
        done = conf.leaveBefore.contains(*done) ? std::next(done) : leftBefore.erase(done);
    if (conf.leaveBefore.contains(pageKey) && !leftBefore.contains(pageKey)) {
        leftBefore.insert(pageKey);
        const QPair<int, int> leaving = conf.leaveBefore.value(pageKey);
        m_store.leave(name, leaving.first, leaving.second);
    }
    Reply reply;
    reply.delayMs = std::max({0, conf.slowMs.value(pageKey, 0), conf.delayMs});
    const bool failOnce = earlierRequests == 0 && conf.statusOnce.contains(pageKey);
    if (conf.status.contains(pageKey) || failOnce) {
        Reply r = errorReply(failOnce ? conf.statusOnce.value(pageKey) : conf.status.value(pageKey));
        r.delayMs = reply.delayMs;
        r.dropHalf = conf.drop.contains(pageKey);
        return r;
    }
    reply.dropHalf = conf.drop.contains(pageKey);
    reply.closeEarly = conf.closeEarly.contains(pageKey);
    reply.shortLength = conf.shortLength.contains(pageKey);
    reply.endless = conf.endless.contains(pageKey);

    // The content comes from the effective page (repeat_from folds the tail,
    // alternate_from swings between two pages), read at that page's offset.
    int contentPage = pageKey;
    if (conf.repeatFrom >= 0 && contentPage > conf.repeatFrom)
        contentPage = conf.repeatFrom;
    if (conf.alternateFrom >= 0 && contentPage > conf.alternateFrom)
        contentPage = conf.alternateFrom + (contentPage - conf.alternateFrom) % 2;
    const qint64 contentOffset = contentPage == pageKey ? offset : offsetOfPage(contentPage);

    QList<Member> members = m_store.members(name);
    if (conf.shiftOnRetry.contains(pageKey)) {
        // The first answer breaks off; by the next one a newcomer stands at
        // the top of this page, and every member of it one place further down.
        if (earlierRequests == 0)
            reply.dropHalf = true;
        else
            members.insert(std::min<qsizetype>(contentOffset, members.size()),
                           {QByteArrayLiteral("/id_newcomer"), QStringLiteral("Новичок Сообщества").toUtf8()});
    }

    if (conf.login)
        reply.body = PageRenderer::loginPage();
    else if (auto verbatim = m_store.memberPageOverride(name, contentPage))
        reply.body = *verbatim;
    else
        reply.body = PageRenderer::memberListPage(name, members, contentOffset, !conf.noEndMarker);
    return reply;
}
