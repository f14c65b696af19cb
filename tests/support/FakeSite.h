#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The project's fake mobile site (tools/fake_site) started on a free port of
// 127.0.0.1 with a data folder of its own, for tests that download for real.
//
// With the API, the site also serves the network's API over TLS: a test
// authority and the API host's certificate are made for it
// (make-test-authority.sh), and wget is made to trust that authority through
// a wgetrc of the test (WGETRC, ca_certificate), never the system's store.
// The Windows build's Qt has no TLS: its tests run under with-api-site.sh,
// which starts the Linux build's site before them; a FakeSite with the API
// then takes that site (KESSAMONT_API_SITE), empties its data folder and
// reads its logs from where they stand.
class FakeSite
{
public:
    enum class Api { No, OverTls };

    explicit FakeSite(Api api = Api::No);
    ~FakeSite();

    bool isRunning() const { return m_port > 0; }
    // Why it is not running.
    QString error() const { return m_error; }
    int port() const { return m_port; }
    QString proxy() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString dataDir() const { return m_dataPath; }

    // Sends every http and https request of this process and its children
    // (wget among them) to the fake site, whatever host they name; with the
    // API, wget trusts the test authority (WGETRC names the test's wgetrc).
    void routeProcessTraffic() const;

    // With the API: the test's wgetrc and the authority's certificate.
    QString wgetrc() const { return m_wgetrc; }
    QString authorityCertificate() const { return m_authority; }

    // The API's configuration (api.conf) and a community's API side (<name>.api).
    void setApiConf(const QByteArray &directives) const;
    void setApiCommunity(const QString &community, const QByteArray &directives) const;

    // The API requests served so far (api.log), oldest first.
    struct ApiRequest
    {
        qint64 ms = 0;       // when it came, in the site's milliseconds
        QByteArray method;
        QByteArray version;  // its v
        QByteArray outcome;  // "ok", "error 6", "http 503", ...
    };
    QList<ApiRequest> apiRequests() const;
    // Every line that the site's logs hold so far, both of them.
    QByteArray logs() const;

    // A community with these members, each a (link, name) pair, in page order.
    void setMembers(const QString &community, const QList<QPair<QByteArray, QByteArray>> &members) const;
    // A community of n members "/id<i+1>" named "<prefix> <i+1>".
    void setGeneratedMembers(const QString &community, int n, const QByteArray &prefix = "Участник") const;
    void setConf(const QString &community, const QByteArray &directives) const;
    void setPage(const QString &community, int page, const QByteArray &html) const;
    void addPerson(const QString &name) const;
    // The page of `name` answers 301 with Location `target` (a path such as "/club2").
    void setMoved(const QString &name, const QByteArray &target) const;

    // The members of a community as its file holds them now, each a (link,
    // name) pair, in page order: what a live churn left of them.
    QList<QPair<QByteArray, QByteArray>> members(const QString &community) const;

    // One change of a live churn (the "live_churn" directive).
    struct Change
    {
        bool left = false; // else joined
        QByteArray link;
        QByteArray name;
    };
    // The changes of the community's live churn so far, oldest first.
    QList<Change> churnLog(const QString &community) const;

    // The requests served so far, "GET /path?query", oldest first.
    QStringList requests() const;
    void clearRequests() const;

private:
    int start(); // the port it listens on, 0 when it did not start
    void stop();
    bool makeAuthority();
    void takeRunningSite(const QByteArray &site);

    QTemporaryDir m_data;
    QTemporaryDir m_own; // the authority and the wgetrc
    QString m_dataPath;
    QString m_wgetrc;
    QString m_authority;
    QString m_error;
    QProcess m_process;
    int m_port = 0;
    bool m_ownProcess = true;
    mutable qint64 m_requestsFrom = 0;    // where the requests of requests() begin in the log
    mutable qint64 m_apiRequestsFrom = 0; // and those of apiRequests() in the API's
};

// A member-list page in the site's layout with these member blocks (closed
// by the list's invitation row, as the site does); `end` adds the end text.
// Blocks are written as given, so a test can shape them.
QByteArray memberListPage(const QList<QPair<QByteArray, QByteArray>> &members, bool end);
