#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// One line of a <name>.members file: the href and the display name (raw bytes).
struct Member
{
    QByteArray link;
    QByteArray name;
};

// Directives read from a <name>.conf file.
struct CommunityConf
{
    QHash<int, int> status;   // page -> HTTP status code
    QSet<int> drop;           // pages cut off halfway through the body
    QHash<int, int> slowMs;   // page -> delay before answering
    bool noEndMarker = false; // never show the "no members" text
    int repeatFrom = -1;      // pages >= this repeat its bytes (-1: off)
    bool login = false;       // every member-list page is a login form
    int churn = 0;            // members replaced on each page-0 request
    QSet<int> closeEarly;     // pages sent as HTTP/1.0 without a length, closed halfway
    QSet<int> shortLength;    // pages cut halfway, with a length that matches the cut body
    QSet<int> shiftOnRetry;   // first request dropped halfway; later ones: a newcomer tops the page
    QHash<int, int> statusOnce; // page -> HTTP status of its first request only
    int alternateFrom = -1;   // pages >= this alternate between its bytes and the next page's
    int delayMs = 0;          // delay before every member-list answer
    QSet<int> endless;        // pages whose body never ends (no length, bytes until the client goes)
};

// Reads the data folder. Nothing is cached: every call reads the files anew,
// so a test can change a community between two requests.
class CommunityStore
{
public:
    explicit CommunityStore(QString dataDir);

    // Names are restricted to a safe file-name alphabet.
    static bool isValidName(const QString &name);

    bool communityExists(const QString &name) const;
    bool personExists(const QString &name) const;
    bool hasMembersFile(const QString &name) const;

    QList<Member> members(const QString &name) const;
    CommunityConf conf(const QString &name) const;
    std::optional<QByteArray> memberPageOverride(const QString &name, int page) const;
    std::optional<QByteArray> communityPageOverride(const QString &name) const;
    // The path that the name's page has moved to (<name>.moved, one line):
    // its page answers 301 with that Location.
    std::optional<QByteArray> movedTo(const QString &name) const;

    // Removes n members and appends n new ones, then writes the file back.
    // The counter lives in a "# churn-counter N" comment line of the file.
    void churn(const QString &name, int n);

    static QByteArray decodeName(const QByteArray &raw);
    static QByteArray encodeName(const QByteArray &name);

private:
    QString path(const QString &fileName) const;
    std::optional<QByteArray> readFile(const QString &fileName) const;

    QString m_dir;
};
