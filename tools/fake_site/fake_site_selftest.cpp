// Runs the real fake_site binary on 127.0.0.1 and fetches pages from it with
// the real GNU wget, through http_proxy the way the program does; and the
// API over real TLS, through https_proxy, with a test authority that wget is
// given in a wgetrc.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

namespace {

// ---------------------------------------------------------------- server --

struct Site
{
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    QString logPath;
};
Site *g_site = nullptr;

QString dataPath(const QString &fileName)
{
    return g_site->dir.filePath(QStringLiteral("data/") + fileName);
}

void writeData(const QString &fileName, const QByteArray &content)
{
    QFile f(dataPath(fileName));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(fileName);
    ASSERT_EQ(f.write(content), content.size());
}

QByteArray readData(const QString &fileName)
{
    QFile f(dataPath(fileName));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray memberLink(const QByteArray &prefix, int i)
{
    return "/" + prefix + QByteArray::number(100000 + i);
}

QByteArray memberName(const QByteArray &prefix, int i)
{
    return QStringLiteral("Участник %1 %2").arg(QString::fromUtf8(prefix)).arg(i).toUtf8();
}

QByteArray membersFile(int count, const QByteArray &prefix = "id")
{
    QByteArray out = "# generated\n\n";
    for (int i = 0; i < count; ++i)
        out += memberLink(prefix, i) + '\t' + memberName(prefix, i) + '\n';
    return out;
}

class SiteEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_site = new Site;
        ASSERT_TRUE(g_site->dir.isValid());
        ASSERT_TRUE(QDir(g_site->dir.path()).mkpath(QStringLiteral("data")));
        g_site->logPath = g_site->dir.filePath(QStringLiteral("requests.log"));
        writeData(QStringLiteral("persons.txt"), "# people\nivan.petrov\nanna\n");

        QProcess &p = g_site->process;
        p.setProgram(QStringLiteral(FAKE_SITE_BIN));
        p.setArguments({QStringLiteral("--data"), g_site->dir.filePath(QStringLiteral("data")),
                        QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--log"), g_site->logPath});
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start();
        ASSERT_TRUE(p.waitForStarted(10000));
        while (!p.canReadLine())
            ASSERT_TRUE(p.waitForReadyRead(10000)) << "fake_site printed no LISTENING line";
        const QByteArray line = p.readLine().trimmed();
        ASSERT_TRUE(line.startsWith("LISTENING ")) << line.constData();
        g_site->port = quint16(line.mid(10).toUInt());
        ASSERT_NE(g_site->port, 0);
    }

    void TearDown() override
    {
        QProcess &p = g_site->process;
        if (p.state() != QProcess::NotRunning) {
            p.terminate(); // SIGTERM must end the server cleanly
            EXPECT_TRUE(p.waitForFinished(10000));
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 0);
        }
        delete g_site;
        g_site = nullptr;
    }
};

// The same site with the API over TLS: a second one, with a test authority
// made for it and a data folder of its own.
struct ApiSite
{
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
};
ApiSite *g_api = nullptr;

QString apiPath(const QString &fileName)
{
    return g_api->dir.filePath(fileName);
}

void writeApiData(const QString &fileName, const QByteArray &content)
{
    QFile f(apiPath(QStringLiteral("data/") + fileName));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(fileName);
    ASSERT_EQ(f.write(content), content.size());
}

QByteArray readApiFile(const QString &fileName)
{
    QFile f(apiPath(fileName));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ApiSiteEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_api = new ApiSite;
        ASSERT_TRUE(g_api->dir.isValid());
        ASSERT_TRUE(QDir(g_api->dir.path()).mkpath(QStringLiteral("data")));
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        make.start(QStringLiteral("/bin/sh"), {QStringLiteral(AUTHORITY_SCRIPT), apiPath(QStringLiteral("authority"))});
        ASSERT_TRUE(make.waitForFinished(60000));
        ASSERT_EQ(make.exitCode(), 0) << "make-test-authority.sh failed";
        QFile rc(apiPath(QStringLiteral("wgetrc")));
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
        rc.write("ca_certificate = " + apiPath(QStringLiteral("authority/ca.crt")).toUtf8() + '\n');
        rc.close();
        QFile empty(apiPath(QStringLiteral("wgetrc-empty")));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));

        QProcess &p = g_api->process;
        p.setProgram(QStringLiteral(FAKE_SITE_BIN));
        p.setArguments({QStringLiteral("--data"), apiPath(QStringLiteral("data")), QStringLiteral("--port"),
                        QStringLiteral("0"), QStringLiteral("--log"), apiPath(QStringLiteral("requests.log")),
                        QStringLiteral("--api-log"), apiPath(QStringLiteral("api.log")), QStringLiteral("--tls-cert"),
                        apiPath(QStringLiteral("authority/api.vk.com.crt")), QStringLiteral("--tls-key"),
                        apiPath(QStringLiteral("authority/api.vk.com.key"))});
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start();
        ASSERT_TRUE(p.waitForStarted(10000));
        while (!p.canReadLine())
            ASSERT_TRUE(p.waitForReadyRead(10000)) << "fake_site printed no LISTENING line";
        const QByteArray line = p.readLine().trimmed();
        ASSERT_TRUE(line.startsWith("LISTENING ")) << line.constData();
        g_api->port = quint16(line.mid(10).toUInt());
    }

    void TearDown() override
    {
        QProcess &p = g_api->process;
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            EXPECT_TRUE(p.waitForFinished(10000));
            EXPECT_EQ(p.exitCode(), 0);
        }
        delete g_api;
        g_api = nullptr;
    }
};

// ------------------------------------------------------------------ wget --

struct Fetch
{
    int exitCode = -1;
    QByteArray body;
    QString messages; // wget's own output (stderr)
};

enum class Via { HttpProxy, HttpsProxy, Direct };

Fetch wget(const QString &url, const QStringList &extraArgs = {}, Via via = Via::HttpProxy)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy",
                             "NO_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(g_site->port);
    if (via == Via::HttpProxy)
        env.insert(QStringLiteral("http_proxy"), proxy);
    if (via == Via::HttpsProxy)
        env.insert(QStringLiteral("https_proxy"), proxy);

    QProcess p;
    p.setProcessEnvironment(env);
    QStringList args = {QStringLiteral("--no-config"), QStringLiteral("--tries=1"),
                        QStringLiteral("--timeout=5"), QStringLiteral("--content-on-error"),
                        QStringLiteral("-O"), QStringLiteral("-")};
    args += extraArgs;
    args += url;
    p.start(QStringLiteral(WGET_BIN), args);
    Fetch f;
    if (!p.waitForStarted(10000) || !p.waitForFinished(30000))
        return f;
    f.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    f.body = p.readAllStandardOutput();
    f.messages = QString::fromLocal8Bit(p.readAllStandardError());
    return f;
}

QString membersUrl(const QString &community, const QString &query, const QString &host = QStringLiteral("m.vk.com"))
{
    return QStringLiteral("http://%1/%2?act=members%3").arg(host, community, query);
}

// ---------------------------------------------------------- raw socket --

// An answer read straight off a socket: its head, and its body up to a
// number of bytes, whether or not it goes on past them.
struct RawAnswer
{
    QByteArray head;
    QByteArray body;
    bool ended = false; // the site closed the connection
};

RawAnswer rawRequest(const QByteArray &method, const QByteArray &target, qsizetype bodyBytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), g_site->port);
    RawAnswer answer;
    if (!socket.waitForConnected(10000))
        return answer;
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: m.vk.com\r\n\r\n");
    QByteArray all;
    for (;;) {
        const qsizetype headEnd = all.indexOf("\r\n\r\n");
        if (headEnd >= 0 && all.size() - (headEnd + 4) >= bodyBytes)
            break;
        if (!socket.waitForReadyRead(10000)) {
            answer.ended = socket.state() != QAbstractSocket::ConnectedState;
            break;
        }
        all += socket.readAll();
    }
    all += socket.readAll();
    const qsizetype headEnd = all.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return answer;
    answer.head = all.left(headEnd + 4);
    answer.body = all.mid(headEnd + 4, bodyBytes);
    return answer;
}

// ------------------------------------------------- cutting by the markers --

struct Cut
{
    int h4Count = 0;
    bool endText = false;
    QList<QPair<QByteArray, QByteArray>> members; // link, name
};

// Cuts the page the way the program does: list after the first "</h4>",
// links between `<a href="` and `" class="inline_item">`, names between
// `class="ii_owner">` and the next "</span>".
Cut cutPage(const QByteArray &page)
{
    Cut cut;
    cut.h4Count = int(page.count("</h4>"));
    cut.endText = page.contains("Ни одного");
    const qsizetype h4 = page.indexOf("</h4>");
    if (h4 < 0)
        return cut;
    qsizetype pos = h4 + 5;
    for (;;) {
        const qsizetype a = page.indexOf("<a href=\"", pos);
        if (a < 0)
            break;
        const qsizetype linkEnd = page.indexOf("\" class=\"inline_item\">", a);
        const qsizetype body = page.indexOf("<div class=\"ii_body\">", a);
        const qsizetype owner = page.indexOf("class=\"ii_owner\">", body);
        const qsizetype span = page.indexOf("</span>", owner);
        const qsizetype close = page.indexOf("</a>", span);
        if (linkEnd < 0 || body < 0 || owner < 0 || span < 0 || close < 0)
            break;
        const qsizetype nameStart = owner + qsizetype(sizeof("class=\"ii_owner\">") - 1);
        cut.members.append({page.mid(a + 9, linkEnd - a - 9), page.mid(nameStart, span - nameStart)});
        pos = close + 4;
    }
    return cut;
}

// ----------------------------------------------------------------- tests --

// A page shows the 50 members from its offset on, whatever the offset.
TEST(FakeSite, MemberPagesHoldFiftyMembersAndEndWithTheEndText)
{
    writeData(QStringLiteral("big.members"), membersFile(1234, "big"));
    writeData(QStringLiteral("hundred.members"), membersFile(100, "hun"));

    struct Case
    {
        const char *community;
        QByteArray prefix;
        const char *query;
        int firstIndex;
        int count;
        bool endText;
    };
    const Case cases[] = {
        {"big", "big", "", 0, 50, false},
        {"big", "big", "&offset=0", 0, 50, false},
        {"big", "big", "&offset=49", 49, 50, false},
        {"big", "big", "&offset=50", 50, 50, false},
        {"big", "big", "&offset=1184", 1184, 50, false},
        {"big", "big", "&offset=1199", 1199, 35, false},
        {"big", "big", "&offset=1233", 1233, 1, false},
        {"big", "big", "&offset=1234", 0, 0, true},
        {"big", "big", "&offset=99999", 0, 0, true},
        {"hundred", "hun", "&offset=50", 50, 50, false},
        {"hundred", "hun", "&offset=100", 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.community) + c.query);
        const Fetch f = wget(membersUrl(QString::fromLatin1(c.community), QString::fromLatin1(c.query)));
        ASSERT_EQ(f.exitCode, 0) << qPrintable(f.messages);
        const Cut cut = cutPage(f.body);
        EXPECT_EQ(cut.h4Count, 1);
        EXPECT_EQ(cut.endText, c.endText);
        EXPECT_EQ(f.body.count("</span>"), c.count);
        // Every member block, and the invitation row that closes a list with members.
        EXPECT_EQ(f.body.count("<div class=\"ii_body\">"), c.count > 0 ? c.count + 1 : 0);
        EXPECT_EQ(f.body.count("\" class=\"inline_item\">"), c.count);
        ASSERT_EQ(cut.members.size(), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(cut.members[i].first, memberLink(c.prefix, c.firstIndex + i));
            EXPECT_EQ(cut.members[i].second, memberName(c.prefix, c.firstIndex + i));
        }
        // Nothing before the list looks like a member block.
        const QByteArray beforeList = f.body.left(f.body.indexOf("</h4>"));
        EXPECT_FALSE(beforeList.contains("ii_body") || beforeList.contains("ii_owner"));
    }
}

TEST(FakeSite, NamesAreDecodedAndInsertedByteForByte)
{
    writeData(QStringLiteral("rawnames.members"),
              "# comment line\n"
              "/id1\tLine one\\nLine two\n"
              "\n"
              "/id2\tTab\\there\n"
              "/id3\tCR\\rX\n"
              "/id4\tBack\\\\slash \\q\n"
              "/id5\t<b>&amp;</b> \"q\" 'x'\n"
              "/id6\tКириллица\r\n"
              "/club7\t\n");
    const QList<QPair<QByteArray, QByteArray>> expected = {
        {"/id1", "Line one\nLine two"}, {"/id2", "Tab\there"},
        {"/id3", "CR\rX"},              {"/id4", "Back\\slash \\q"},
        {"/id5", "<b>&amp;</b> \"q\" 'x'"}, {"/id6", "Кириллица"},
        {"/club7", ""},
    };
    const Fetch f = wget(membersUrl(QStringLiteral("rawnames"), QString()));
    ASSERT_EQ(f.exitCode, 0) << qPrintable(f.messages);
    EXPECT_EQ(cutPage(f.body).members, expected);
}

TEST(FakeSite, RoutesAnswerForAnyHostThroughTheProxy)
{
    writeData(QStringLiteral("club5.members"), membersFile(3, "c5"));
    writeData(QStringLiteral("custompage.members"), membersFile(3, "cp"));
    writeData(QStringLiteral("custompage.html"), "<html>CUSTOM-PAGE-7 exact bytes</html>");
    writeData(QStringLiteral("onlypages.page1.html"), "<p>ONLY-PAGE-ONE</p>");
    writeData(QStringLiteral("oldclub5.moved"), "/club5\n");

    struct Case
    {
        const char *url;
        Via via;
        int exitCode;
        const char *mustContain;
        const char *mustNotContain;
    };
    const Case cases[] = {
        {"http://m.vk.com/", Via::HttpProxy, 0, "<html", "Ни одного"},
        {"http://127.0.0.1:{PORT}/", Via::Direct, 0, "<html", nullptr},
        {"http://m.vk.com/club5", Via::HttpProxy, 0, "club5", "Чтобы отправить сообщение"},
        {"http://vk.com/club5?act=members&offset=0", Via::HttpProxy, 0, "/c5100002", nullptr},
        {"http://www.google.com/club5?act=members", Via::HttpProxy, 0, "/c5100000", nullptr},
        {"http://any.host.invalid:8080/club5?act=members", Via::HttpProxy, 0, "/c5100001", nullptr},
        {"http://127.0.0.1:{PORT}/club5?act=members", Via::Direct, 0, "/c5100001", nullptr},
        {"http://m.vk.com/club5?act=wall", Via::HttpProxy, 0, "club5", "ii_owner"},
        {"http://m.vk.com/custompage", Via::HttpProxy, 0, "CUSTOM-PAGE-7", nullptr},
        {"http://m.vk.com/onlypages?act=members&offset=45", Via::HttpProxy, 0, "ONLY-PAGE-ONE", nullptr},
        {"http://m.vk.com/onlypages?act=members&offset=1", Via::HttpProxy, 0, "ONLY-PAGE-ONE", nullptr},
        {"http://m.vk.com/onlypages?act=members&offset=0", Via::HttpProxy, 0, "Ни одного", "ONLY-PAGE-ONE"},
        {"http://m.vk.com/ivan.petrov", Via::HttpProxy, 0, "Чтобы отправить сообщение", nullptr},
        {"http://m.vk.com/anna", Via::HttpProxy, 0, "Чтобы отправить сообщение", nullptr},
        {"http://m.vk.com/ivan.petrov?act=members", Via::HttpProxy, 8, "404 Not Found", nullptr},
        {"http://m.vk.com/nosuchname", Via::HttpProxy, 8, "404 Not Found", nullptr},
        {"http://m.vk.com/nosuchname?act=members&offset=0", Via::HttpProxy, 8, "404 Not Found", nullptr},
        {"http://m.vk.com/club5/extra", Via::HttpProxy, 8, "404 Not Found", nullptr},
        {"http://m.vk.com/club5?act=members&offset=abc", Via::HttpProxy, 8, "400", nullptr},
        // A moved page sends wget on to its new place; the member list of
        // the old name is not moved.
        {"http://m.vk.com/oldclub5", Via::HttpProxy, 0, "club5", "Чтобы отправить сообщение"},
        {"http://m.vk.com/oldclub5?act=members", Via::HttpProxy, 8, "404 Not Found", nullptr},
    };
    for (const Case &c : cases) {
        const QString url = QString::fromLatin1(c.url).replace(QStringLiteral("{PORT}"),
                                                               QString::number(g_site->port));
        SCOPED_TRACE(url.toStdString());
        const Fetch f = wget(url, {}, c.via);
        EXPECT_EQ(f.exitCode, c.exitCode) << qPrintable(f.messages);
        if (c.mustContain) {
            EXPECT_TRUE(f.body.contains(c.mustContain)) << f.body.constData();
        }
        if (c.mustNotContain) {
            EXPECT_FALSE(f.body.contains(c.mustNotContain)) << f.body.constData();
        }
    }
    EXPECT_EQ(wget(QStringLiteral("http://m.vk.com/custompage")).body,
              readData(QStringLiteral("custompage.html")));
    EXPECT_EQ(wget(QStringLiteral("http://m.vk.com/nosuchname")).body, QByteArray("404 Not Found"));
    const Fetch moved = wget(QStringLiteral("http://m.vk.com/oldclub5"), {QStringLiteral("--max-redirect=0")});
    EXPECT_EQ(moved.exitCode, 8) << qPrintable(moved.messages);
    EXPECT_TRUE(moved.messages.contains(QStringLiteral("301 Moved Permanently\nLocation: /club5 [following]")))
        << qPrintable(moved.messages);
}

TEST(FakeSite, HeadRequestsAnswerWithoutBody)
{
    writeData(QStringLiteral("headclub.members"), membersFile(2, "hc"));
    struct Case { const char *path; int exitCode; };
    const Case cases[] = {{"/headclub?act=members", 0}, {"/headclub", 0}, {"/nobody", 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const Fetch f = wget(QStringLiteral("http://m.vk.com") + QString::fromLatin1(c.path),
                             {QStringLiteral("--spider")});
        EXPECT_EQ(f.exitCode, c.exitCode) << qPrintable(f.messages);
    }
}

TEST(FakeSite, ConfDirectivesInjectFaults)
{
    struct Case
    {
        const char *community;
        const char *conf;
        int memberCount;
        const char *query;
        int exitCode;
        const char *messagesContain; // in wget's own output
        int members;                 // -1: not checked
        const char *bodyContains;
        const char *bodyLacks;
    };
    const Case cases[] = {
        {"st500", "status 0 500\n", 10, "&offset=0", 8, "500", -1, "500", nullptr},
        {"st429", "# rate limit\nstatus 1 429\n", 60, "&offset=45", 8, "429", -1, nullptr, nullptr},
        {"st429", "status 1 429\n", 60, "&offset=30", 8, "429", -1, nullptr, nullptr},
        {"st429", "status 1 429\n", 60, "&offset=46", 0, "200", 14, nullptr, nullptr},
        {"st429", "status 1 429\n", 60, "&offset=0", 0, "200", 50, nullptr, nullptr},
        {"st403", "status 0 403\n", 5, "", 8, "403", -1, nullptr, "ii_owner"},
        {"drop0", "drop 0\n", 10, "&offset=0", 4, "Connection closed at byte", -1, nullptr, nullptr},
        {"drop1", "drop 1\n", 60, "&offset=0", 0, "200", 50, nullptr, nullptr},
        {"slow0", "slow 0 300\n", 10, "&offset=0", 0, "200", 10, "/slow0100009", "Ни одного"},
        {"loginclub", "login\n", 10, "&offset=0", 0, "200", 0, "Вход", "</h4>"},
        {"loginclub", "login\n", 10, "&offset=100", 0, "200", 0, "<form", "Ни одного"},
        {"noend", "no_end_marker\n", 60, "&offset=45", 0, "200", 15, "</h4>", "Ни одного"},
        {"noend", "no_end_marker\n", 60, "&offset=100", 0, "200", 0, "</h4>", "Ни одного"},
        {"noend", "no_end_marker\n", 60, "&offset=5000", 0, "200", 0, "</h4>", "Ни одного"},
        // Cut short, yet wget sees nothing wrong: no length to miss, or a length that matches.
        {"early0", "close_early 0\n", 60, "&offset=0", 0, "200 OK", -1, "ii_owner", "</html>"},
        {"early0", "close_early 0\n", 60, "&offset=50", 0, "200 OK", 10, "</html>", nullptr},
        {"short0", "short_length 0\n", 60, "&offset=0", 0, "200 OK", -1, "ii_owner", "</html>"},
        {"short0", "short_length 0\n", 60, "&offset=50", 0, "200 OK", 10, "</html>", nullptr},
        // A refusal of the first request only; the same request succeeds next time.
        {"once1", "status_once 1 503\n", 60, "&offset=45", 8, "503", -1, nullptr, "ii_owner"},
        {"once1", "status_once 1 503\n", 60, "&offset=45", 0, "200 OK", 15, "</html>", nullptr},
        {"once1", "status_once 1 503\n", 60, "&offset=0", 0, "200 OK", 50, "</html>", nullptr},
        {"delayed", "delay_ms 50\n", 60, "&offset=0", 0, "200 OK", 50, "</html>", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.community) + " " + c.conf + c.query);
        const QString name = QString::fromLatin1(c.community);
        writeData(name + QStringLiteral(".members"), membersFile(c.memberCount, c.community));
        writeData(name + QStringLiteral(".conf"), c.conf);
        const Fetch f = wget(membersUrl(name, QString::fromLatin1(c.query)));
        EXPECT_EQ(f.exitCode, c.exitCode) << qPrintable(f.messages);
        EXPECT_TRUE(f.messages.contains(QString::fromLatin1(c.messagesContain))) << qPrintable(f.messages);
        if (c.members >= 0) {
            EXPECT_EQ(cutPage(f.body).members.size(), c.members);
            EXPECT_EQ(f.body.count("class=\"ii_owner\">"), c.members);
        }
        if (c.bodyContains) {
            EXPECT_TRUE(f.body.contains(c.bodyContains)) << f.body.constData();
        }
        if (c.bodyLacks) {
            EXPECT_FALSE(f.body.contains(c.bodyLacks)) << f.body.constData();
        }
    }
}

// An endless page answers without a length and never stops sending: wget,
// asked for no more than so many bytes, could not show it, so the bytes are
// read off the socket. Only the page named is endless.
TEST(FakeSite, EndlessPageSendsBytesForEver)
{
    writeData(QStringLiteral("endless.members"), membersFile(120, "en"));
    writeData(QStringLiteral("endless.conf"), "endless 1\n");
    constexpr qsizetype Read = 4 * 1024 * 1024; // far more than any page of 50 members
    struct Case
    {
        const char *method;
        const char *query;
        bool oldStyle; // HTTP/1.0 and no length: the connection's end is the body's
        bool ends;
        int members; // -1: over and over
    };
    const Case cases[] = {
        {"GET", "&offset=45", true, false, -1},
        {"HEAD", "&offset=45", true, true, 0},
        {"GET", "&offset=0", false, true, 50},
        {"GET", "&offset=100", false, true, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.query);
        const RawAnswer answer =
            rawRequest(c.method, QByteArray("/endless?act=members") + c.query, Read);
        ASSERT_FALSE(answer.head.isEmpty());
        EXPECT_TRUE(answer.head.contains(" 200 OK\r\n")) << answer.head.constData();
        EXPECT_EQ(answer.head.startsWith("HTTP/1.0 "), c.oldStyle) << answer.head.constData();
        EXPECT_EQ(answer.head.toLower().contains("content-length: "), !c.oldStyle) << answer.head.constData();
        EXPECT_EQ(answer.ended, c.ends);
        if (c.members >= 0) {
            EXPECT_EQ(answer.body.count("class=\"ii_owner\">"), c.members);
        } else {
            EXPECT_EQ(answer.body.size(), Read);
            EXPECT_GT(answer.body.count("class=\"ii_owner\">"), 1000) << "the member list, over and over";
            EXPECT_FALSE(answer.body.contains("Ни одного"));
        }
    }
}

TEST(FakeSite, RepeatFromServesTheSameBytesForEveryLaterPage)
{
    writeData(QStringLiteral("loop.members"), membersFile(120, "lp"));
    writeData(QStringLiteral("loop.conf"), "repeat_from 1\n");
    const Fetch first = wget(membersUrl(QStringLiteral("loop"), QStringLiteral("&offset=0")));
    const Fetch page1 = wget(membersUrl(QStringLiteral("loop"), QStringLiteral("&offset=45")));
    ASSERT_EQ(page1.exitCode, 0);
    EXPECT_EQ(cutPage(page1.body).members.size(), 50);
    EXPECT_NE(first.body, page1.body);
    for (const char *offset : {"&offset=90", "&offset=100", "&offset=150", "&offset=5000"}) {
        SCOPED_TRACE(offset);
        const Fetch later = wget(membersUrl(QStringLiteral("loop"), QString::fromLatin1(offset)));
        EXPECT_EQ(later.exitCode, 0);
        EXPECT_EQ(later.body, page1.body);
    }
}

TEST(FakeSite, AlternateFromSwingsBetweenTwoPagesForEver)
{
    writeData(QStringLiteral("swing.members"), membersFile(400, "sw"));
    writeData(QStringLiteral("swing.conf"), "alternate_from 2\n");
    QList<QByteArray> bodies;
    for (int page = 0; page < 8; ++page) {
        const Fetch f = wget(membersUrl(QStringLiteral("swing"), QStringLiteral("&offset=%1").arg(page * 45)));
        ASSERT_EQ(f.exitCode, 0);
        EXPECT_EQ(cutPage(f.body).members.size(), 50);
        bodies.append(f.body);
    }
    EXPECT_NE(bodies[1], bodies[2]);
    EXPECT_NE(bodies[2], bodies[3]);
    for (int page = 4; page < 8; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(bodies[page], bodies[2 + page % 2]);
        EXPECT_NE(bodies[page], bodies[page - 1]) << "never the page just before";
    }
}

TEST(FakeSite, DelayHoldsBackEveryMemberPage)
{
    writeData(QStringLiteral("laggy.members"), membersFile(60, "lg"));
    writeData(QStringLiteral("laggy.conf"), "delay_ms 4000\n");
    for (const char *offset : {"&offset=0", "&offset=100"}) {
        SCOPED_TRACE(offset);
        const Fetch f = wget(membersUrl(QStringLiteral("laggy"), QString::fromLatin1(offset)),
                             {QStringLiteral("--read-timeout=1")});
        EXPECT_EQ(f.exitCode, 4) << qPrintable(f.messages);
        EXPECT_TRUE(f.messages.contains(QStringLiteral("timed out"))) << qPrintable(f.messages);
    }
}

// A download broken off halfway and continued by wget's own retry ("Range:
// bytes=N-") is stitched from two answers when the list changed between them.
TEST(FakeSite, ShiftOnRetryChangesThePageAfterItsFirstAnswerBroke)
{
    for (const char *community : {"shifty", "stitched"}) {
        writeData(QString::fromLatin1(community) + ".members", membersFile(120, "sh"));
        writeData(QString::fromLatin1(community) + ".conf", "shift_on_retry 1\n");
    }
    const QString page1 = membersUrl(QStringLiteral("shifty"), QStringLiteral("&offset=45"));
    const Fetch broken = wget(page1);
    EXPECT_EQ(broken.exitCode, 4);
    EXPECT_TRUE(broken.messages.contains(QStringLiteral("Connection closed at byte"))) << qPrintable(broken.messages);
    const Fetch changed = wget(page1);
    ASSERT_EQ(changed.exitCode, 0) << qPrintable(changed.messages);
    const Cut cut = cutPage(changed.body);
    ASSERT_EQ(cut.members.size(), 50);
    // A newcomer tops the page: every member of it stands one place further down.
    EXPECT_EQ(cut.members.first().first, QByteArray("/id_newcomer"));
    EXPECT_EQ(cut.members.first().second, QStringLiteral("Новичок Сообщества").toUtf8());
    for (int i = 1; i < 50; ++i)
        EXPECT_EQ(cut.members[i].first, memberLink("sh", 44 + i));
    EXPECT_EQ(wget(page1).body, changed.body) << "the change stays";
    const Cut otherPage = cutPage(wget(membersUrl(QStringLiteral("shifty"), QStringLiteral("&offset=90"))).body);
    ASSERT_EQ(otherPage.members.size(), 30);
    EXPECT_EQ(otherPage.members.first().first, memberLink("sh", 90)) << "only the page itself changes";

    // wget allowed to try again continues where the first answer broke off.
    const Fetch stitched = wget(membersUrl(QStringLiteral("stitched"), QStringLiteral("&offset=45")),
                                {QStringLiteral("--tries=2"), QStringLiteral("--waitretry=0")});
    ASSERT_EQ(stitched.exitCode, 0) << qPrintable(stitched.messages);
    EXPECT_TRUE(stitched.messages.contains(QStringLiteral("206 Partial Content"))) << qPrintable(stitched.messages);
    const Fetch clean = wget(membersUrl(QStringLiteral("stitched"), QStringLiteral("&offset=45")));
    const qsizetype brokeAt = stitched.messages.section(QStringLiteral("Connection closed at byte "), 1).section(u'.', 0, 0).toLongLong();
    ASSERT_GT(brokeAt, 0);
    EXPECT_EQ(stitched.body.mid(brokeAt), clean.body.mid(brokeAt));
    EXPECT_NE(stitched.body.left(brokeAt), clean.body.left(brokeAt)) << "the head is the old page";
    QSet<QByteArray> links;
    for (const auto &member : cutPage(stitched.body).members)
        links.insert(member.first);
    EXPECT_LT(links.size(), 50) << "a member at the seam stands twice";
}

TEST(FakeSite, ChurnReplacesMembersOnEveryFirstPageRequest)
{
    writeData(QStringLiteral("churny.members"), membersFile(10, "ch"));
    writeData(QStringLiteral("churny.conf"), "churn 2\n");
    const QString url = membersUrl(QStringLiteral("churny"), QStringLiteral("&offset=0"));

    const Fetch a = wget(url);
    const QByteArray fileAfterA = readData(QStringLiteral("churny.members"));
    const Fetch laterPage = wget(membersUrl(QStringLiteral("churny"), QStringLiteral("&offset=50")));
    EXPECT_EQ(readData(QStringLiteral("churny.members")), fileAfterA); // only page 0 churns
    const Fetch b = wget(url);

    ASSERT_EQ(a.exitCode, 0);
    ASSERT_EQ(b.exitCode, 0);
    EXPECT_EQ(laterPage.exitCode, 0);
    const Cut cutA = cutPage(a.body);
    const Cut cutB = cutPage(b.body);
    EXPECT_EQ(cutA.members.size(), 10);
    EXPECT_EQ(cutB.members.size(), 10);
    EXPECT_NE(cutA.members, cutB.members);
    EXPECT_TRUE(a.body.contains(QStringLiteral("Новый Участник 1-2").toUtf8()));
    EXPECT_TRUE(b.body.contains(QStringLiteral("Новый Участник 2-1").toUtf8()));

    int removed = 0;
    for (const auto &m : cutA.members)
        removed += cutB.members.contains(m) ? 0 : 1;
    EXPECT_EQ(removed, 2);
    EXPECT_NE(readData(QStringLiteral("churny.members")), fileAfterA);
}

// The members of a members file (link, name), in file order.
QList<QPair<QByteArray, QByteArray>> membersIn(const QByteArray &file)
{
    QList<QPair<QByteArray, QByteArray>> out;
    for (const QByteArray &line : file.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (!line.isEmpty() && !line.startsWith('#') && tab > 0)
            out.append({line.left(tab), line.mid(tab + 1)});
    }
    return out;
}

// Members leave anywhere and join at the top before every (or every n-th)
// member-list request, whatever page it asks for; the log of the changes,
// applied to the list before, gives the list after, and the same seed on
// the same list gives the same changes.
TEST(FakeSite, LiveChurnChangesTheListAtItsRateAndLogsEveryChange)
{
    const QByteArray initial = membersFile(200, "lv");
    writeData(QStringLiteral("lively.members"), initial);
    writeData(QStringLiteral("lively.conf"), "live_churn 3 2 1 7\n");
    QList<QByteArray> pages;
    for (const char *offset : {"&offset=0", "&offset=45", "&offset=150"})
        pages.append(wget(membersUrl(QStringLiteral("lively"), QString::fromLatin1(offset))).body);

    const QByteArray log = readData(QStringLiteral("lively.churn.log"));
    QList<QPair<QByteArray, QByteArray>> expected = membersIn(initial);
    int left = 0, joined = 0;
    for (const QByteArray &line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        ASSERT_EQ(fields.size(), 3) << line.constData();
        const QPair<QByteArray, QByteArray> member{fields[1], fields[2]};
        if (fields[0] == "left") {
            ++left;
            EXPECT_TRUE(expected.removeOne(member)) << line.constData();
        } else {
            ASSERT_EQ(fields[0], QByteArray("joined")) << line.constData();
            ++joined;
            expected.prepend(member);
        }
    }
    EXPECT_EQ(left, 9);
    EXPECT_EQ(joined, 6);
    const QByteArray after = readData(QStringLiteral("lively.members"));
    EXPECT_EQ(membersIn(after), expected);
    EXPECT_TRUE(after.startsWith("# generated\n# live-churn-step 3\n")) << after.left(80).constData();
    // Each answer shows the list as changed just before it: the last
    // newcomer of the last step tops the list.
    EXPECT_EQ(cutPage(pages[0]).members.first().first, QByteArray("/id8000001001"));
    EXPECT_EQ(cutPage(pages[2]).members, expected.mid(150, 50));

    // The same list, the same seed: the same changes. Every second request.
    writeData(QStringLiteral("twin.members"), initial);
    writeData(QStringLiteral("twin.conf"), "live_churn 3 2 2 7\n");
    wget(membersUrl(QStringLiteral("twin"), QStringLiteral("&offset=0")));
    EXPECT_EQ(readData(QStringLiteral("twin.churn.log")), QByteArray()) << "the first request of two";
    wget(membersUrl(QStringLiteral("twin"), QStringLiteral("&offset=90")));
    const QList<QByteArray> firstStep = log.split('\n').mid(0, 5);
    EXPECT_EQ(readData(QStringLiteral("twin.churn.log")), firstStep.join('\n') + '\n');
}

TEST(FakeSite, RewrittenMembersFileIsSeenOnTheNextRequest)
{
    const QString url = membersUrl(QStringLiteral("changing"), QStringLiteral("&offset=0"));
    writeData(QStringLiteral("changing.members"), membersFile(3, "old"));
    EXPECT_EQ(cutPage(wget(url).body).members.size(), 3);
    writeData(QStringLiteral("changing.members"), membersFile(5, "new"));
    const Cut cut = cutPage(wget(url).body);
    ASSERT_EQ(cut.members.size(), 5);
    EXPECT_EQ(cut.members[4].first, memberLink("new", 4));
    writeData(QStringLiteral("changing.conf"), "status 0 500\n");
    EXPECT_EQ(wget(url).exitCode, 8);
}

TEST(FakeSite, RejectsConnectAndOversizedHeads)
{
    struct Case
    {
        QString url;
        QStringList args;
        Via via;
        int exitCode;
        const char *messagesContain;
    };
    const QString big = QStringLiteral("X-Filler: ") + QString(17 * 1024, QLatin1Char('a'));
    const QString fits = QStringLiteral("X-Filler: ") + QString(15 * 1024, QLatin1Char('a'));
    const Case cases[] = {
        {QStringLiteral("https://m.vk.com/"), {}, Via::HttpsProxy, 4, "Not Implemented"},
        {QStringLiteral("http://m.vk.com/"), {QStringLiteral("--header=") + big}, Via::HttpProxy, 8, "400"},
        {QStringLiteral("http://m.vk.com/"), {QStringLiteral("--header=") + fits}, Via::HttpProxy, 0, "200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString() + " " + std::to_string(c.exitCode));
        const Fetch f = wget(c.url, c.args, c.via);
        EXPECT_EQ(f.exitCode, c.exitCode) << qPrintable(f.messages);
        EXPECT_TRUE(f.messages.contains(QString::fromLatin1(c.messagesContain))) << qPrintable(f.messages);
    }
}

TEST(FakeSite, LogHasOneLinePerRequestWithoutTheProxyHost)
{
    writeData(QStringLiteral("logged.members"), membersFile(1, "lg"));
    wget(QStringLiteral("http://m.vk.com/logged?act=members&offset=50"));
    wget(QStringLiteral("http://vk.com:8080/logged"));
    QFile log(g_site->logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    EXPECT_TRUE(lines.contains("GET /logged?act=members&offset=50"));
    EXPECT_TRUE(lines.contains("GET /logged"));
    for (const QByteArray &line : lines)
        EXPECT_FALSE(line.startsWith("GET http")) << line.constData();
}

// ------------------------------------------------------------------- API --

const QByteArray TestKey = "selftest-key-1";

struct ApiFetch
{
    int exitCode = -1;
    QByteArray body;
    QString messages;
    QJsonObject json; // the answer, when it is a JSON object
};

// A POST to the API through the tunnel, its body from a file as the program
// sends it; `trusted`: wget is given the test authority.
ApiFetch apiPost(const QByteArray &method, const QByteArray &form, bool trusted = true, const QString &host = QStringLiteral("api.vk.com"))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("https_proxy"), QStringLiteral("http://127.0.0.1:%1").arg(g_api->port));
    env.insert(QStringLiteral("WGETRC"), apiPath(trusted ? QStringLiteral("wgetrc") : QStringLiteral("wgetrc-empty")));
    QFile body(apiPath(QStringLiteral("body")));
    if (!body.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    body.write(form);
    body.close();
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(WGET_BIN), {QStringLiteral("--tries=1"), QStringLiteral("--timeout=10"),
                                       QStringLiteral("--post-file=") + body.fileName(), QStringLiteral("-O"),
                                       QStringLiteral("-"), QStringLiteral("https://%1/method/").arg(host) + QString::fromLatin1(method)});
    ApiFetch f;
    if (!p.waitForStarted(10000) || !p.waitForFinished(30000))
        return f;
    f.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    f.body = p.readAllStandardOutput();
    f.messages = QString::fromLocal8Bit(p.readAllStandardError());
    f.json = QJsonDocument::fromJson(f.body).object();
    return f;
}

QByteArray form(const QByteArray &params, const QByteArray &key = TestKey)
{
    return "access_token=" + key + "&v=5.199" + (params.isEmpty() ? QByteArray() : "&" + params);
}

QByteArray executeForm(const QByteArray &code)
{
    return form("code=" + code.toPercentEncoding());
}

int errorCode(const ApiFetch &f)
{
    return f.json.value(QLatin1String("error")).toObject().value(QLatin1String("error_code")).toInt();
}

// The last lines of the API's log.
QList<QByteArray> apiLog()
{
    QList<QByteArray> lines = readApiFile(QStringLiteral("api.log")).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

class FakeApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(g_api->port, 0);
        writeApiData(QStringLiteral("api.conf"), "key " + TestKey + "\nkey service-1 service\nrate_limit 0\n");
    }
};

TEST_F(FakeApi, MethodsAnswerAsTheApiOverTlsThroughTheTunnel)
{
    writeApiData(QStringLiteral("club42.members"),
                 "/id7\tИван Петров\n/id3\tАнна Мария Каренина\n/durov\tПавел\n/id12\tЗоя \"Кавычки\" / Слэш\n");
    writeApiData(QStringLiteral("demo_group.members"), "/id1\tОдин Один\n");
    writeApiData(QStringLiteral("demo_group.api"), "id 9001\nname Демо\n");

    const ApiFetch members = apiPost("groups.getMembers", form("group_id=club42&fields=sex&sort=id_asc"));
    ASSERT_EQ(members.exitCode, 0) << qPrintable(members.messages);
    const QJsonObject response = members.json.value(QLatin1String("response")).toObject();
    EXPECT_EQ(response.value(QLatin1String("count")).toInt(), 4);
    const QJsonArray items = response.value(QLatin1String("items")).toArray();
    ASSERT_EQ(items.size(), 4);
    QList<qint64> ids;
    for (const QJsonValue &item : items)
        ids.append(item.toObject().value(QLatin1String("id")).toInteger());
    EXPECT_EQ(ids.mid(0, 3), (QList<qint64>{3, 7, 12})) << "by id, ascending";
    EXPECT_GE(ids[3], 1000000000) << "a link without an id";
    EXPECT_EQ(items[0].toObject().value(QLatin1String("first_name")).toString(), QStringLiteral("Анна"));
    EXPECT_EQ(items[0].toObject().value(QLatin1String("last_name")).toString(), QStringLiteral("Мария Каренина"));
    EXPECT_EQ(items[2].toObject().value(QLatin1String("last_name")).toString(), QStringLiteral("\"Кавычки\" / Слэш"));
    EXPECT_TRUE(members.body.contains("\\/ Слэш")) << "slashes escaped as the API does";
    EXPECT_EQ(items[3].toObject().value(QLatin1String("last_name")).toString(), QString());

    struct Case
    {
        const char *method;
        const char *params;
        const char *response; // the response as compact JSON; nullptr: an error
        int error;
    };
    const Case cases[] = {
        {"groups.getMembers", "group_id=42&offset=1&count=2", "{\"count\":4,\"items\":[7,12]}", 0},
        {"groups.getMembers", "group_id=club42&offset=1&count=1&sort=id_desc", "{\"count\":4,\"items\":[12]}", 0},
        {"groups.getMembers", "group_id=public42&offset=10", "{\"count\":4,\"items\":[]}", 0},
        {"groups.getMembers", "group_id=42&count=1001", nullptr, 100},
        {"groups.getMembers", "group_id=42&sort=time_asc", nullptr, 100},
        {"groups.getMembers", "group_id=4343", nullptr, 125},
        {"groups.getMembers", "", nullptr, 100},
        {"groups.getMembers", "group_id=9001&count=5", "{\"count\":1,\"items\":[1]}", 0},
        {"groups.getById", "group_id=DEMO_GROUP",
         "{\"groups\":[{\"id\":9001,\"is_closed\":0,\"name\":\"Демо\",\"photo_50\":\"https://vk.com/images/community_50.png\","
         "\"screen_name\":\"demo_group\",\"type\":\"group\"}],\"profiles\":[]}", 0},
        {"groups.getById", "group_ids=club42,nosuch&fields=members_count",
         "{\"groups\":[{\"id\":42,\"is_closed\":0,\"members_count\":4,\"name\":\"Сообщество club42\","
         "\"photo_50\":\"https://vk.com/images/community_50.png\",\"screen_name\":\"club42\",\"type\":\"group\"}],\"profiles\":[]}", 0},
        {"groups.getById", "group_id=nosuch", nullptr, 100},
        {"groups.isMember", "group_id=42&user_ids=3,4,7",
         "[{\"member\":1,\"user_id\":3},{\"member\":0,\"user_id\":4},{\"member\":1,\"user_id\":7}]", 0},
        {"groups.isMember", "group_id=42&user_id=12", "1", 0},
        {"groups.isMember", "group_id=42&user_id=13", "0", 0},
        {"groups.isMember", "group_id=42&user_ids=x", nullptr, 100},
        {"groups.search", "q=x", nullptr, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + "?" + c.params);
        const ApiFetch f = apiPost(c.method, form(c.params));
        ASSERT_EQ(f.exitCode, 0) << qPrintable(f.messages);
        if (c.response) {
            const QJsonDocument wrapped = QJsonDocument::fromJson(QByteArray("[") + c.response + "]");
            ASSERT_FALSE(wrapped.isNull()) << "the case's own JSON";
            EXPECT_EQ(f.json.value(QLatin1String("response")), wrapped.array().first()) << f.body.constData();
        } else {
            EXPECT_EQ(errorCode(f), c.error) << f.body.constData();
            const QJsonArray params = f.json.value(QLatin1String("error")).toObject().value(QLatin1String("request_params")).toArray();
            EXPECT_EQ(params.first().toObject().value(QLatin1String("value")).toString(), QString::fromLatin1(c.method));
        }
        EXPECT_FALSE(f.body.contains(TestKey)) << "the key is never sent back";
    }
    // 500 ids are fine, 501 are not.
    QByteArray userIds;
    for (int i = 1; i <= 501; ++i)
        userIds += (i > 1 ? "," : "") + QByteArray::number(i);
    EXPECT_EQ(errorCode(apiPost("groups.isMember", form("group_id=42&user_ids=" + userIds))), 100);
    userIds.truncate(userIds.lastIndexOf(','));
    EXPECT_EQ(apiPost("groups.isMember", form("group_id=42&user_ids=" + userIds)).json.value(QLatin1String("response")).toArray().size(), 500);

    // The tunnel and the method in the site's log; the key in neither log.
    const QByteArray requests = readApiFile(QStringLiteral("requests.log"));
    EXPECT_TRUE(requests.contains("CONNECT api.vk.com:443\nPOST /method/groups.getMembers\n")) << requests.constData();
    EXPECT_TRUE(apiLog().last().contains(" groups.isMember v=5.199 ok")) << apiLog().last().constData();
    EXPECT_FALSE(requests.contains(TestKey) || readApiFile(QStringLiteral("api.log")).contains(TestKey));
}

TEST_F(FakeApi, ExecuteRunsTheCodeFormOfTheProgramAndNoOther)
{
    writeApiData(QStringLiteral("club43.members"), "/id1\tА Б\n/id2\tВ Г\n/id3\tД Е\n");
    const QByteArray getMembers = "API.groups.getMembers({\"group_id\":43,\"offset\":0,\"count\":2,\"fields\":\"first_name\"})";
    const ApiFetch ok = apiPost("execute", executeForm("return [" + getMembers + ",API.groups.getMembers({\"group_id\":\"nosuch\"}),"
                                                       "API.groups.isMember({\"group_id\":43,\"user_ids\":[1,5]})];"));
    ASSERT_EQ(ok.exitCode, 0) << qPrintable(ok.messages);
    const QJsonArray results = ok.json.value(QLatin1String("response")).toArray();
    ASSERT_EQ(results.size(), 3) << ok.body.constData();
    EXPECT_EQ(results[0].toObject().value(QLatin1String("items")).toArray().size(), 2);
    EXPECT_EQ(results[1], QJsonValue(false));
    EXPECT_EQ(results[2].toArray().size(), 2);
    const QJsonArray errors = ok.json.value(QLatin1String("execute_errors")).toArray();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].toObject().value(QLatin1String("method")).toString(), QStringLiteral("groups.getMembers"));
    EXPECT_EQ(errors[0].toObject().value(QLatin1String("error_code")).toInt(), 125);
    EXPECT_EQ(apiPost("execute", executeForm("return [];")).json.value(QLatin1String("response")), QJsonValue(QJsonArray()));

    struct Case
    {
        QByteArray code;
        int error;
    };
    QByteArray many = "return [";
    for (int i = 0; i < 26; ++i)
        many += (i > 0 ? "," : "") + getMembers;
    many += "];";
    const Case cases[] = {
        {"return [" + getMembers + "]", 12},
        {"var a = 1; return [" + getMembers + "];", 12},
        {"return [ " + getMembers + "];", 12},
        {"return [" + getMembers + ";];", 12},
        {"return [API.groups.getMembers({\"group_id\":43);];", 12},
        {"return [API.groups.getMembers(43)];", 12},
        {"return [" + getMembers + "," + getMembers + "] + [1];", 12},
        {many, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.left(80).constData());
        EXPECT_EQ(errorCode(apiPost("execute", executeForm(c.code))), c.error);
    }
    // A service key may not call execute.
    EXPECT_EQ(errorCode(apiPost("execute", form("code=" + QByteArray("return [];").toPercentEncoding(), "service-1"))), 28);
    EXPECT_TRUE(apiPost("groups.getMembers", form("group_id=43", "service-1")).json.contains(QLatin1String("response")));
    // An answer past the members an execute may hold.
    writeApiData(QStringLiteral("api.conf"), "key " + TestKey + "\nrate_limit 0\nexecute_max_members 2\n");
    EXPECT_EQ(errorCode(apiPost("execute", executeForm("return [" + getMembers + "];"))), 0);
    EXPECT_EQ(errorCode(apiPost("execute", executeForm("return [" + getMembers + "," + getMembers + "];"))), 13);
}

TEST_F(FakeApi, KeysCommunitiesAndFaultsAnswerAsConfigured)
{
    writeApiData(QStringLiteral("club44.members"), "/id1\tА Б\n");
    writeApiData(QStringLiteral("hidden.api"), "hidden 30\n");
    writeApiData(QStringLiteral("closed.api"), "closed 1\n");
    writeApiData(QStringLiteral("gone.api"), "deactivated banned\n");
    struct Case
    {
        const char *conf; // beyond the key
        const char *method;
        QByteArray form;
        int exitCode;
        int error;          // 0: a response
        const char *logged; // the outcome in the API's log
        const char *bodyHas;
    };
    const Case cases[] = {
        {"", "groups.getMembers", form("group_id=44", "wrong-key"), 0, 5, "error 5", "invalid access_token"},
        {"", "groups.getMembers", "v=5.199&group_id=44", 0, 5, "error 5", nullptr},
        {"", "groups.getMembers", "access_token=" + TestKey + "&group_id=44", 0, 8, "error 8", nullptr},
        {"", "groups.getMembers", form("group_id=hidden"), 0, 30, "error 30", nullptr},
        {"", "groups.isMember", form("group_id=hidden&user_id=1"), 0, 30, "error 30", nullptr},
        {"", "groups.getMembers", form("group_id=closed"), 0, 203, "error 203", nullptr},
        {"", "groups.getById", form("group_id=closed"), 0, 0, "ok", "\"is_closed\":1"},
        {"", "groups.getById", form("group_id=gone&fields=members_count"), 0, 0, "ok", "\"deactivated\":\"banned\""},
        {"", "groups.getMembers", form("group_id=gone"), 0, 15, "error 15", nullptr},
        {"fault groups.getMembers error:14", "groups.getMembers", form("group_id=44"), 0, 14, "error 14", "captcha_img"},
        {"fault groups.getMembers error:17", "groups.getMembers", form("group_id=44"), 0, 17, "error 17", "redirect_uri"},
        {"fault groups.getMembers error:29", "groups.getMembers", form("group_id=44"), 0, 29, "error 29", nullptr},
        {"fault * error:10", "groups.getById", form("group_id=44"), 0, 10, "error 10", nullptr},
        {"fault groups.getMembers http:503", "groups.getMembers", form("group_id=44"), 8, 0, "http 503", nullptr},
        {"fault groups.getMembers not_json", "groups.getMembers", form("group_id=44"), 0, 0, "not_json", "<html>"},
        {"fault groups.getMembers truncated", "groups.getMembers", form("group_id=44"), 0, 0, "truncated", "{\"response\":{\"c"},
        {"fault groups.getMembers wrong_shape", "groups.getMembers", form("group_id=44"), 0, 0, "wrong_shape", "\"many\""},
        {"fault groups.getMembers no_envelope", "groups.getMembers", form("group_id=44"), 0, 0, "no_envelope", "{\"count\":0,"},
        {"fault groups.getById error:6", "groups.getMembers", form("group_id=44"), 0, 0, "ok", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.conf + " " + c.form.constData());
        writeApiData(QStringLiteral("api.conf"), "key " + TestKey + "\nrate_limit 0\n" + c.conf + '\n');
        const ApiFetch f = apiPost(c.method, c.form);
        EXPECT_EQ(f.exitCode, c.exitCode) << qPrintable(f.messages);
        EXPECT_EQ(errorCode(f), c.error) << f.body.constData();
        EXPECT_TRUE(apiLog().last().endsWith(QByteArray(" ") + c.logged)) << apiLog().last().constData();
        if (c.bodyHas) {
            EXPECT_TRUE(f.body.contains(c.bodyHas)) << f.body.constData();
        }
        if (QByteArray(c.logged) == "truncated") {
            EXPECT_TRUE(QJsonDocument::fromJson(f.body).isNull()) << "cut short, yet delivered whole";
        }
    }

    // once, the n-th call, always; a changed configuration counts afresh.
    writeApiData(QStringLiteral("api.conf"), "key " + TestKey + "\nrate_limit 0\nfault groups.getById error:9 once\n"
                                             "fault groups.getById error:10 3\n");
    QList<int> codes;
    for (int i = 0; i < 4; ++i)
        codes.append(errorCode(apiPost("groups.getById", form("group_id=44"))));
    EXPECT_EQ(codes, (QList<int>{9, 0, 10, 0}));
    writeApiData(QStringLiteral("api.conf"), "key " + TestKey + "\nrate_limit 0\nfault groups.getById error:9 once\n");
    EXPECT_EQ(errorCode(apiPost("groups.getById", form("group_id=44"))), 9);
    // A delay before every answer.
    writeApiData(QStringLiteral("api.conf"), "key " + TestKey + "\nrate_limit 0\ndelay_ms 700\n");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(errorCode(apiPost("groups.getById", form("group_id=44"))), 0);
    EXPECT_GE(clock.elapsed(), 700);
}

TEST_F(FakeApi, NoMoreThanThreeRequestsInAnySecond)
{
    writeApiData(QStringLiteral("api.conf"), "key " + TestKey + "\n"); // the limit by default
    writeApiData(QStringLiteral("club45.members"), "/id1\tА Б\n");
    QThread::msleep(1100);
    QList<int> codes;
    for (int i = 0; i < 5; ++i)
        codes.append(errorCode(apiPost("groups.getById", form("group_id=45"))));
    EXPECT_EQ(codes, (QList<int>{0, 0, 0, 6, 6}));
    QThread::msleep(1100);
    EXPECT_EQ(errorCode(apiPost("groups.getById", form("group_id=45"))), 0) << "a second later";
}

TEST_F(FakeApi, TunnelOnlyToTheApiHostWithTheTestAuthority)
{
    writeApiData(QStringLiteral("club46.members"), "/id1\tА Б\n");
    const qsizetype logged = apiLog().size();
    // Without the authority wget does not trust the site, and nothing is asked.
    const ApiFetch untrusted = apiPost("groups.getById", form("group_id=46"), false);
    EXPECT_EQ(untrusted.exitCode, 5) << qPrintable(untrusted.messages);
    EXPECT_EQ(apiLog().size(), logged);
    // Another host is no tunnel.
    const ApiFetch other = apiPost("groups.getById", form("group_id=46"), true, QStringLiteral("m.vk.com"));
    EXPECT_EQ(other.exitCode, 4) << qPrintable(other.messages);
    EXPECT_TRUE(other.messages.contains(QStringLiteral("Not Implemented"))) << qPrintable(other.messages);
    EXPECT_TRUE(readApiFile(QStringLiteral("requests.log")).contains("CONNECT m.vk.com:443\n"));
    // The pages still come over plain HTTP from the same site.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:%1").arg(g_api->port));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(WGET_BIN), {QStringLiteral("--no-config"), QStringLiteral("-q"), QStringLiteral("-O"),
                                       QStringLiteral("-"), QStringLiteral("http://m.vk.com/club46?act=members")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().contains("/id1"));
}

// The members file is parsed once per version of it: a rewrite is seen at once.
TEST_F(FakeApi, ChangedMembersFileIsReadAgain)
{
    const QByteArray query = form("group_id=club47&count=1000");
    writeApiData(QStringLiteral("club47.members"), "/id1\tА Б\n/id2\tВ Г\n");
    EXPECT_EQ(apiPost("groups.getMembers", query).json.value(QLatin1String("response")).toObject()
                  .value(QLatin1String("items")).toArray().size(), 2);
    EXPECT_EQ(apiPost("groups.getMembers", query).json.value(QLatin1String("response")).toObject()
                  .value(QLatin1String("items")).toArray().size(), 2);
    writeApiData(QStringLiteral("club47.members"), "/id1\tА Б\n/id2\tВ Г\n/id3\tД Е\n");
    const QJsonArray items = apiPost("groups.getMembers", query).json.value(QLatin1String("response")).toObject()
                                 .value(QLatin1String("items")).toArray();
    EXPECT_EQ(items, QJsonArray({1, 2, 3}));
    writeApiData(QStringLiteral("club47.members"), "/id9\tЖ З\n/id2\tВ Г\n/id3\tД Е\n"); // the same size
    EXPECT_EQ(apiPost("groups.getMembers", query).json.value(QLatin1String("response")).toObject()
                  .value(QLatin1String("items")).toArray(), QJsonArray({2, 3, 9}));
}

// "churn N" moves the API's list as it moves the pages': N members replaced
// at the start of every reading (a request for the first members, alone or
// first in an execute), never at a look-up of one member nor further on.
TEST_F(FakeApi, ChurnReplacesMembersAtTheStartOfEveryReading)
{
    QByteArray members;
    for (int i = 1; i <= 10; ++i)
        members += "/id" + QByteArray::number(i) + "\tЧлен " + QByteArray::number(i) + "\n";
    writeApiData(QStringLiteral("club48.members"), members);
    writeApiData(QStringLiteral("club48.conf"), "churn 3\n");
    const auto ids = [](const ApiFetch &f, bool execute) {
        QJsonValue response = f.json.value(QLatin1String("response"));
        if (execute)
            response = response.toArray().first();
        QList<qint64> out;
        for (const QJsonValue &id : response.toObject().value(QLatin1String("items")).toArray())
            out.append(id.toInteger());
        return out;
    };
    const QList<qint64> before{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    // Neither the look-up's one member nor a request further on moves it.
    EXPECT_EQ(ids(apiPost("groups.getMembers", form("group_id=club48&count=1")), false), QList<qint64>{1});
    EXPECT_EQ(ids(apiPost("groups.getMembers", form("group_id=club48&offset=5&count=1000")), false), before.mid(5));
    EXPECT_EQ(apiPost("groups.getById", form("group_id=club48&fields=members_count")).exitCode, 0);
    EXPECT_EQ(ids(apiPost("groups.getMembers", form("group_id=club48&offset=0&count=1")), false), QList<qint64>{1});
    EXPECT_EQ(ids(apiPost("groups.getMembers", form("group_id=club48&offset=1&count=1000")), false), before.mid(1));

    // A reading's first request: three leave, three join (ids above the others').
    const QList<qint64> first = ids(apiPost("groups.getMembers", form("group_id=club48&count=1000")), false);
    ASSERT_EQ(first.size(), 10);
    int stayed = 0;
    for (const qint64 id : first)
        stayed += before.contains(id) ? 1 : 0;
    EXPECT_EQ(stayed, 7);
    EXPECT_GT(first.last(), 10);

    // The same first request inside execute, as the program reads.
    const ApiFetch executed = apiPost(
        "execute", executeForm("return [API.groups.getMembers({\"group_id\":48,\"offset\":0,\"count\":1000}),"
                               "API.groups.getMembers({\"group_id\":48,\"offset\":995,\"count\":1000})];"));
    const QList<qint64> second = ids(executed, true);
    ASSERT_EQ(second.size(), 10) << executed.body.constData();
    stayed = 0;
    for (const qint64 id : second)
        stayed += first.contains(id) ? 1 : 0;
    EXPECT_EQ(stayed, 7);
    // The confirmation sees the same list: a member who left is none.
    const qint64 gone = [&] {
        for (const qint64 id : first)
            if (!second.contains(id))
                return id;
        return qint64(-1);
    }();
    EXPECT_EQ(apiPost("groups.isMember", form("group_id=48&user_id=" + QByteArray::number(gone)))
                  .json.value(QLatin1String("response")),
              QJsonValue(0));
    EXPECT_EQ(apiPost("groups.isMember", form("group_id=48&user_id=" + QByteArray::number(second.last())))
                  .json.value(QLatin1String("response")),
              QJsonValue(1));
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::AddGlobalTestEnvironment(new SiteEnvironment);
    ::testing::AddGlobalTestEnvironment(new ApiSiteEnvironment);
    return RUN_ALL_TESTS();
}
