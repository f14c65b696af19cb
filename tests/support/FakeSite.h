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
class FakeSite
{
public:
    FakeSite();
    ~FakeSite();

    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    QString proxy() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString dataDir() const { return m_data.path(); }

    // Sends every http and https request of this process and its children
    // (wget among them) to the fake site, whatever host they name.
    void routeProcessTraffic() const;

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

    QTemporaryDir m_data;
    QProcess m_process;
    int m_port = 0;
    mutable qint64 m_requestsFrom = 0; // where the requests of requests() begin in the log
};

// A member-list page in the site's layout with these member blocks (closed
// by the list's invitation row, as the site does); `end` adds the end text.
// Blocks are written as given, so a test can shape them.
QByteArray memberListPage(const QList<QPair<QByteArray, QByteArray>> &members, bool end);
