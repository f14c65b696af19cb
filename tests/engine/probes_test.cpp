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

TEST_F(Probes, CommunityExistsAnswersFromLogAndPage)
{
    site.setGeneratedMembers("club1", 2);
    site.setGeneratedMembers("club404", 2);
    site.addPerson("durov");
    struct Case { QByteArray address; bool exists; };
    const Case cases[] = {
        {"vk.com/club1", true},
        {"http://vk.com/club1", true},
        {"vk.com/nosuchclub", false},   // 404 from the site
        {"vk.com/durov", false},        // a person's page
        {"vk.com/club404", false},      // "404" anywhere in the log counts, here in the address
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
    folder.write("wget", "not a program");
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
