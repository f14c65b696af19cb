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

// Members who come and go while the list is read: before every `every`-th
// member-list request, `leaves` members leave from places drawn at random
// and `joins` new members join at the top (the list is newest first). The
// draws follow `seed` and the number of the step, so a list written afresh
// changes the same way under the same requests.
struct LiveChurn
{
    int leaves = 0;
    int joins = 0;
    int every = 1;
    quint32 seed = 1;

    bool active() const { return (leaves > 0 || joins > 0) && every > 0; }
};

// What one step of a live churn did, for a reader of the list that keeps a
// parsed copy of its own (the API's): who left (their links) and who joined.
struct LiveChurnStep
{
    bool applied = false; // the members file was rewritten
    QList<QByteArray> left;
    QList<Member> joined;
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
    LiveChurn liveChurn;      // live_churn <leaves> <joins> [<every> [<seed>]]
    // leave_before <page> <count> [<from>]: before the first request of the
    // page since the line stands in the file, `count` members leave from
    // place `from` on (0, the top, unless given).
    QHash<int, QPair<int, int>> leaveBefore; // page -> (from, count)
};

// Reads the data folder. Every call reads the files anew, so a test can
// change a community between two requests; only the parsing of a members
// file whose bytes are the same as last time is spared.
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

    // The live churn of one member-list request (any answer that reads the
    // member list calls it first): on every `every`-th request of the
    // community, its members leave and join as `churn` says, the file is
    // written back, and each change is appended to <name>.churn.log, one
    // line each: "left" or "joined", a tab, the link, a tab, the name as
    // the members file writes it. The step count lives in a
    // "# live-churn-step N" comment line of the members file. The pages'
    // requests and the API's count alike: both read the one list.
    LiveChurnStep applyLiveChurn(const QString &name, const LiveChurn &churn);

    // The members from place `from` on, `count` of them, leave: the file is
    // written back (its comment lines kept) and each leave is logged in
    // <name>.churn.log as a live churn logs it.
    void leave(const QString &name, qsizetype from, qsizetype count);

    // The lines of a file of the data folder, each without its CR LF or LF.
    static QList<QByteArray> splitLines(const QByteArray &data);

    static QByteArray decodeName(const QByteArray &raw);
    static QByteArray encodeName(const QByteArray &name);

private:
    QString path(const QString &fileName) const;
    std::optional<QByteArray> readFile(const QString &fileName) const;
    static QList<Member> parseMembers(const QByteArray &data);

    // The members file as last parsed, by community.
    struct ParsedMembers
    {
        QByteArray bytes;
        QList<Member> members;
    };

    QString m_dir;
    mutable QHash<QString, ParsedMembers> m_parsed;
    QHash<QString, qint64> m_liveRequests; // member-list requests under a live churn, by community
};
