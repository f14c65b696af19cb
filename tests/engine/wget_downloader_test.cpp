#include "SiteFixture.h"

#include <QFile>

using namespace kessamont;

using Status = DownloadOutcome::Status;

TEST(WgetArguments, AddressIsOneArgumentBehindTheEndOfOptions)
{
    TestFolder folder;
    const WgetDownloader tool(folder.dir());
    struct Case { DownloadRequest request; QStringList expectedTail; };
    const Case cases[] = {
        {{"pg0.txt", "", "m.vk.com/club1?act=members&offset=0"},
         {"--", "m.vk.com/club1?act=members&offset=0"}},
        {{"checking.txt", "checking2.txt", "vk.com/club 1 -O x"}, {"--", "vk.com/club 1 -O x"}},
        {{"checking.txt", "checking2.txt", "--execute=x"}, {"--", "--execute=x"}},
        {{"checking.txt", "checking2.txt", "vk.com/\"club\""}, {"--", "vk.com/\"club\""}},
    };
    for (const Case &c : cases) {
        const QStringList args = tool.arguments(c.request);
        EXPECT_EQ(args.mid(0, 2), (QStringList{"-O", c.request.pageFile}));
        EXPECT_EQ(args.contains("-o"), !c.request.logFile.isEmpty());
        EXPECT_EQ(args.mid(args.size() - 2), c.expectedTail);
        EXPECT_EQ(args.indexOf("--"), args.size() - 2) << "only the address stands behind --";
    }
}

// One try per run, never the rest of an earlier file: a retry of wget's own
// would continue a broken answer and stitch the page from two versions.
TEST(WgetArguments, EveryRunIsOneFreshTry)
{
    TestFolder folder;
    const QStringList args = WgetDownloader(folder.dir()).arguments({"pg0.txt", "", "m.vk.com/club1"});
    EXPECT_TRUE(args.contains("--tries=1"));
    EXPECT_TRUE(args.contains("--no-continue"));
    for (const QString &arg : args)
        EXPECT_FALSE(arg.startsWith("--tries=") && arg != "--tries=1") << arg.toStdString();
    EXPECT_FALSE(args.contains("-c") || args.contains("--continue"));
}

TEST(WgetLocation, ToolInTheProgramFolderComesBeforeThePath)
{
    TestFolder folder;
    EXPECT_EQ(WgetDownloader::locate(folder.dir()), QStringLiteral("/usr/bin/wget"));
    folder.write("wget", "#!/bin/sh\n");
    EXPECT_EQ(WgetDownloader::locate(folder.dir()), folder.path("wget"));
}

TEST(WgetLocation, AFolderNamedWgetDoesNotCount)
{
    TestFolder folder;
    folder.dir().mkdir("wget");
    EXPECT_EQ(WgetDownloader::locate(folder.dir()), QStringLiteral("/usr/bin/wget"));
}

class WgetRun : public SiteFixture
{
};

TEST_F(WgetRun, DownloadsIntoTheProgramFolderUnderTheCLocale)
{
    site.setGeneratedMembers("club1", 3);
    const DownloadOutcome outcome =
        downloader.download({"page.txt", "page.log", "http://m.vk.com/club1?act=members&offset=0"});
    EXPECT_EQ(outcome.status, Status::Finished);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(folder.read("page.txt")->contains("Участник 3"));
    // English log words, whatever the user's language.
    EXPECT_TRUE(folder.read("page.log")->contains("request sent, awaiting response"));
}

TEST_F(WgetRun, AnAddressThatLooksLikeAnOptionStaysAnAddress)
{
    const DownloadOutcome outcome = downloader.download({"checking.txt", "checking2.txt", "-Ohijacked.txt"});
    EXPECT_EQ(outcome.status, Status::Finished);
    EXPECT_FALSE(folder.exists("hijacked.txt"));
    EXPECT_TRUE(folder.exists("checking.txt"));
}

TEST_F(WgetRun, ServerErrorIsAFailedRunWithTheStatusInTheMessages)
{
    site.setGeneratedMembers("club1", 3);
    site.setConf("club1", "status 0 500\n");
    const DownloadOutcome outcome = downloader.download({"pg0.txt", "", "m.vk.com/club1?act=members&offset=0"});
    EXPECT_EQ(outcome.status, Status::Finished);
    EXPECT_EQ(outcome.exitCode, 8);
    EXPECT_TRUE(outcome.messages.contains("ERROR 500"));
    EXPECT_FALSE(outcome.succeeded());
}

TEST_F(WgetRun, ARunOverItsLimitIsStopped)
{
    site.setGeneratedMembers("club1", 3);
    site.setConf("club1", "slow 0 20000\n");
    auto limits = quickLimits();
    limits.networkTimeoutSec = 60;
    limits.runLimitMs = 300;
    WgetDownloader impatient(folder.dir(), limits);
    const DownloadOutcome outcome = impatient.download({"pg0.txt", "", "m.vk.com/club1?act=members&offset=0"});
    EXPECT_EQ(outcome.status, Status::TimedOut);
    EXPECT_FALSE(outcome.succeeded());
}

TEST_F(WgetRun, ACancelledRunStops)
{
    site.setGeneratedMembers("club1", 3);
    site.setConf("club1", "slow 0 20000\n");
    std::atomic_bool cancel{true};
    downloader.setCancelFlag(&cancel);
    const DownloadOutcome outcome = downloader.download({"pg0.txt", "", "m.vk.com/club1?act=members&offset=0"});
    EXPECT_EQ(outcome.status, Status::Cancelled);
}

TEST_F(WgetRun, AToolThatCannotBeStartedIsReported)
{
    folder.write("wget", "not a program");
    QFile::setPermissions(folder.path("wget"), QFile::ReadOwner | QFile::WriteOwner);
    const DownloadOutcome outcome = downloader.download({"pg0.txt", "", "m.vk.com/club1"});
    EXPECT_EQ(outcome.status, Status::NotStarted);
    EXPECT_FALSE(outcome.error.isEmpty());
}
