#include "CommunityEntry.h"
#include "EngineError.h"
#include "Probes.h"
#include "SiteFixture.h"

#include <QProcess>

using namespace kessamont;

namespace {
bool namespacesAvailable()
{
    return QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")}) == 0;
}
} // namespace

class Probes : public SiteFixture
{
};

TEST_F(Probes, OnlineWhenTheProbePageAnswersAndNoFileIsLeft)
{
    EXPECT_TRUE(IsOnline(downloader, folder.dir()));
    EXPECT_EQ(folder.entries(), QStringList{});
}

TEST_F(Probes, OfflineOnlyWhenTheHostCannotBeResolved)
{
    if (!namespacesAvailable())
        GTEST_SKIP() << "no network namespaces here";
    ASSERT_TRUE(folder.installOfflineWget());
    EXPECT_FALSE(IsOnline(downloader, folder.dir()));
    EXPECT_EQ(folder.entries(), QStringList{"wget"});
    // Without a network a community probe finds no evidence against the address.
    EXPECT_TRUE(CommunityExists("vk.com/club1", downloader, folder.dir()));
}

TEST_F(Probes, AnUnreachableServerStillCountsAsOnline)
{
    // A refused connection is no proof of being offline.
    qputenv("http_proxy", "http://127.0.0.1:1");
    EXPECT_TRUE(IsOnline(downloader, folder.dir()));
}

// wget's logs as it writes them (C locale): only the server's answer to the
// last request says whether the page exists.
TEST(ProbeLog, OnlyTheServersAnswerSaysNotFound)
{
    const QByteArray found200 = "Proxy request sent, awaiting response... 200 OK\r\n";
    struct Case { const char *what; QByteArray log; bool notFound; };
    const Case cases[] = {
        {"the address holds 404",
         "--2026-12-16 15:37:43--  http://vk.com/club140404\r\n"
         "Connecting to 127.0.0.1:18404... connected.\r\n" + found200 +
         "Length: 309 [text/html]\r\nSaving to: 'checking.txt'\r\n\r\n"
         "     0K                                                       100% 89.2M=0s\r\n\r\n"
         "2026-12-16 15:37:43 (89.2 MB/s) - 'checking.txt' saved [309/309]\r\n", false},
        {"the length holds 404",
         "--2026-12-16 15:37:43--  http://vk.com/club1\r\n"
         "Connecting to 127.0.0.1:18404... connected.\r\n" + found200 +
         "Length: 140404 (137K) [text/html]\r\nSaving to: 'checking.txt'\r\n\r\n"
         "2026-12-16 15:37:43 (1.2 MB/s) - 'checking.txt' saved [140404/140404]\r\n", false},
        {"the speed holds 404",
         "--2026-12-16 15:37:43--  http://vk.com/club1\r\n"
         "Connecting to 127.0.0.1:18404... connected.\r\n" + found200 +
         "Length: 9000 (8.8K) [text/html]\r\nSaving to: 'checking.txt'\r\n\r\n"
         "2026-12-16 15:37:43 (404 KB/s) - 'checking.txt' saved [9000/9000]\r\n", false},
        {"a 404 through the proxy",
         "--2026-12-16 15:37:43--  http://vk.com/nosuch\r\n"
         "Connecting to 127.0.0.1:18404... connected.\r\n"
         "Proxy request sent, awaiting response... 404 Not Found\r\n"
         "2026-12-16 15:37:43 ERROR 404: Not Found.\r\n\r\n", true},
        {"a 404 straight from the server",
         "--2026-12-16 15:38:29--  http://127.0.0.1:18404/nosuch\r\n"
         "Connecting to 127.0.0.1:18404... connected.\r\n"
         "HTTP request sent, awaiting response... 404 Not Found\r\n"
         "2026-12-16 15:38:29 ERROR 404: Not Found.\r\n\r\n", true},
        {"a 404 after a 301",
         "--2026-12-16 15:38:29--  http://vk.com/oldclub\r\n"
         "Connecting to 127.0.0.1:18404... connected.\r\n"
         "Proxy request sent, awaiting response... 301 Moved Permanently\r\n"
         "Location: /nosuch [following]\r\n"
         "--2026-12-16 15:38:29--  http://vk.com/nosuch\r\n"
         "Connecting to 127.0.0.1:18404... connected.\r\n"
         "Proxy request sent, awaiting response... 404 Not Found\r\n"
         "2026-12-16 15:38:29 ERROR 404: Not Found.\r\n\r\n", true},
        {"a 301 to a page that exists, from an address with 404",
         "--2026-12-16 15:38:29--  http://vk.com/club404\r\n"
         "Connecting to 127.0.0.1:18404... connected.\r\n"
         "Proxy request sent, awaiting response... 301 Moved Permanently\r\n"
         "Location: /club140404 [following]\r\n"
         "--2026-12-16 15:38:29--  http://vk.com/club140404\r\n"
         "Connecting to 127.0.0.1:18404... connected.\r\n" + found200 +
         "Length: 309 [text/html]\r\nSaving to: 'checking.txt'\r\n", false},
        {"another error of the server", "HTTP request sent, awaiting response... 500 Internal Server Error\r\n"
                                        "2026-12-16 15:38:29 ERROR 500: Internal Server Error.\r\n", false},
        {"no answer at all",
         "--2026-12-16 15:38:29--  http://vk.com/club404\r\n"
         "Connecting to 127.0.0.1:1... failed: Connection refused.\r\n", false},
        {"an empty log", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(logSaysNotFound(c.log), c.notFound) << c.what;
}

TEST_F(Probes, CommunityExistsAnswersFromLogAndPage)
{
    site.setGeneratedMembers("club1", 2);
    site.setGeneratedMembers("club404", 2);
    site.setGeneratedMembers("club140404", 2);
    site.setMoved("oldclub", "/nosuch");
    site.setMoved("renamedclub", "/club140404");
    site.addPerson("durov");
    struct Case { QByteArray address; bool exists; };
    const Case cases[] = {
        {"vk.com/club1", true},
        {"http://vk.com/club1", true},
        {"vk.com/nosuchclub", false},   // 404 from the site
        {"vk.com/durov", false},        // a person's page
        {"vk.com/club404", true},       // "404" in the address is no answer of the server
        {"vk.com/club140404", true},
        {"vk.com/oldclub", false},      // moved to a page that does not exist
        {"vk.com/renamedclub", true},   // moved to a community
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CommunityExists(c.address, downloader, folder.dir()), c.exists) << c.address.constData();
        // True answers clean up; false answers leave both files until the next probe.
        const QStringList expectedFiles = c.exists ? QStringList{} : QStringList{"checking.txt", "checking2.txt"};
        EXPECT_EQ(folder.entries(), expectedFiles) << c.address.constData();
    }
}

TEST_F(Probes, PersonPhraseCountsOnlyInItsExactForm)
{
    site.setPage("shouty", 0, "<html>x</html>");
    QFile page(QDir(site.dataDir()).filePath("shouty.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html>ЧТОБЫ ОТПРАВИТЬ СООБЩЕНИЕ</html>");
    page.close();
    EXPECT_TRUE(CommunityExists("vk.com/shouty", downloader, folder.dir()));
}

TEST_F(Probes, AnAddressWithBlanksOrDashesIsOneArgument)
{
    site.setGeneratedMembers("club1", 2);
    site.clearRequests();
    CommunityExists("vk.com/club1 -O stolen.txt", downloader, folder.dir());
    EXPECT_FALSE(folder.exists("stolen.txt"));
    const QStringList requests = site.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests.first().startsWith("GET /club1%20-O%20stolen.txt")) << requests.first().toStdString();
}

TEST_F(Probes, AToolThatCannotRunIsAnError)
{
    folder.write(WgetFileName, "not a program");
    EXPECT_THROW(IsOnline(downloader, folder.dir()), EngineError);
    EXPECT_THROW(CommunityExists("vk.com/club1", downloader, folder.dir()), EngineError);
}

// A scratch file that cannot be written is reported with its cause.
TEST_F(Probes, AFileThatCannotBeWrittenIsNamedWithItsCause)
{
    ASSERT_TRUE(folder.dir().mkdir("netcheck.txt"));
    try {
        IsOnline(downloader, folder.dir());
        ADD_FAILURE() << "no error";
    } catch (const EngineError &error) {
        EXPECT_EQ(error.message().toStdString(),
                  "Не удалось открыть файл netcheck.txt: на месте файла netcheck.txt стоит папка");
    }
    ASSERT_TRUE(folder.dir().mkdir("checking2.txt"));
    EXPECT_THROW(CommunityExists("vk.com/club1", downloader, folder.dir()), EngineError);
}

// What the setup dialog and "Сменить группу" make of what the user typed.
TEST(CommunityEntry, ABareNameGetsTheDomainAndNothingNamesNoCommunity)
{
    const struct
    {
        QByteArray typed;
        std::optional<QByteArray> address;
    } cases[] = {
        {"club1", QByteArray("vk.com/club1")},
        {"vk.com/club1", QByteArray("vk.com/club1")},
        {"https://m.vk.com/club1", QByteArray("https://m.vk.com/club1")},
        {"vkontakte.ru/club1", QByteArray("vkontakte.ru/club1")},
        {"VK.COM/club1", QByteArray("vk.com/VK.COM/club1")}, // the domain's letter case counts
        {" club1 ", QByteArray("vk.com/ club1 ")},            // taken as typed, blanks and all
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\t\r\n ", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(communityEntry(c.typed), c.address) << c.typed.constData();
}
