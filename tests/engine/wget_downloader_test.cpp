#include "SiteFixture.h"

#include "PlatformFiles.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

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

// The tool that runs when the program folder holds none: the system's on
// Linux, the one beside the executable on Windows.
QString toolOutsideTheFolder()
{
#ifdef Q_OS_WIN
    return QFileInfo(QDir(platform::executableFolder()), WgetFileName).absoluteFilePath();
#else
    return QStringLiteral("/usr/bin/wget");
#endif
}

TEST(WgetLocation, ToolInTheProgramFolderComesFirst)
{
    TestFolder folder;
    EXPECT_EQ(WgetDownloader::locate(folder.dir()), toolOutsideTheFolder());
    folder.write(WgetFileName, "#!/bin/sh\n");
    EXPECT_EQ(WgetDownloader::locate(folder.dir()), folder.path(WgetFileName));
}

TEST(WgetLocation, AFolderNamedWgetDoesNotCount)
{
    TestFolder folder;
    folder.dir().mkdir(WgetFileName);
    EXPECT_EQ(WgetDownloader::locate(folder.dir()), toolOutsideTheFolder());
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

// A cap on the page file: a page past it ends the run, and the file keeps
// no more than the cap lets in. Held by the system, that is one byte past the
// cap; watched, what came before the next look. A page within the cap, or a
// run without one, is downloaded as ever.
TEST_F(WgetRun, APagePastItsCapEndsTheRun)
{
    constexpr qint64 Cap = 256 * 1024;
    auto pageOf = [](qint64 size) {
        return "<html>" + QByteArray(size - 13, 'x') + "</html>";
    };
    constexpr qint64 Endless = -1;
    struct Case
    {
        const char *what;
        bool bySystem;
        qint64 pageSize; // Endless: bytes without end
        qint64 cap;
        bool oldFile;    // a page file past the cap lies there before the run
        Status status;
    };
    const Case cases[] = {
        {"an endless page, held by the system", true, Endless, Cap, false, Status::TooLarge},
        {"an endless page, watched", false, Endless, Cap, false, Status::TooLarge},
        {"one byte past the cap, held by the system", true, Cap + 1, Cap, false, Status::TooLarge},
        {"one byte past the cap, watched", false, Cap + 1, Cap, false, Status::TooLarge},
        {"a page of the cap, held by the system", true, Cap, Cap, false, Status::Finished},
        {"a page of the cap, watched", false, Cap, Cap, false, Status::Finished},
        {"a small page after a big old file, held by the system", true, 1000, Cap, true, Status::Finished},
        {"a small page after a big old file, watched", false, 1000, Cap, true, Status::Finished},
        {"no cap", true, 4 * Cap, -1, false, Status::Finished},
        {"a cap of nothing", true, 1000, 0, false, Status::TooLarge},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString community = QStringLiteral("capped%1").arg(n++);
        const QByteArray page = c.pageSize == Endless ? QByteArray() : pageOf(c.pageSize);
        if (c.pageSize == Endless) {
            site.setGeneratedMembers(community, 200);
            site.setConf(community, "endless 0\n");
        } else {
            site.setPage(community, 0, page);
        }
        if (c.oldFile)
            folder.write("pg0.txt", QByteArray(4 * Cap, 'o'));
        auto limits = quickLimits();
        limits.fileCapBySystem = c.bySystem;
        WgetDownloader tool(folder.dir(), limits);
        DownloadRequest request{"pg0.txt", "", "m.vk.com/" + community.toUtf8() + "?act=members&offset=0"};
        request.maxFileBytes = c.cap;
        const DownloadOutcome outcome = tool.download(request);
        EXPECT_EQ(outcome.status, c.status) << outcome.messages.constData();
        const qint64 kept = QFileInfo(folder.path("pg0.txt")).size();
        if (c.status == Status::Finished) {
            EXPECT_EQ(outcome.exitCode, 0) << outcome.messages.constData();
            EXPECT_EQ(folder.read("pg0.txt"), page);
        } else {
            EXPECT_FALSE(outcome.succeeded());
            EXPECT_GT(kept, c.cap);
            if (c.bySystem && SystemHoldsFileSizes) {
                EXPECT_EQ(kept, c.cap + 1);
                EXPECT_TRUE(c.pageSize != Endless || outcome.messages.contains("File too large"))
                    << outcome.messages.constData();
            }
        }
        QFile::remove(folder.path("pg0.txt"));
    }
}

#ifdef Q_OS_UNIX
// The system's hold is the child's alone: this program's own files, and the
// runs after a capped one, know nothing of it.
TEST_F(WgetRun, TheCapHoldsTheChildOnly)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    site.setGeneratedMembers("club1", 3);
    site.setConf("club1", "endless 0\n");
    DownloadRequest capped{"pg0.txt", "", "m.vk.com/club1?act=members&offset=0"};
    capped.maxFileBytes = 64 * 1024;
    EXPECT_EQ(downloader.download(capped).status, Status::TooLarge);

    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
    const QByteArray big(4 * capped.maxFileBytes, 'b');
    folder.write("own.txt", big);
    EXPECT_EQ(folder.read("own.txt"), big);
    site.setPage("club2", 0, big);
    const DownloadOutcome outcome = downloader.download({"pg1.txt", "", "m.vk.com/club2?act=members&offset=0"});
    EXPECT_EQ(outcome.status, Status::Finished);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(folder.read("pg1.txt"), big);
}
#endif

TEST_F(WgetRun, AToolThatCannotBeStartedIsReported)
{
    folder.write(WgetFileName, "not a program");
    QFile::setPermissions(folder.path(WgetFileName), QFile::ReadOwner | QFile::WriteOwner);
    const DownloadOutcome outcome = downloader.download({"pg0.txt", "", "m.vk.com/club1"});
    EXPECT_EQ(outcome.status, Status::NotStarted);
    EXPECT_FALSE(outcome.error.isEmpty());
}

#ifdef Q_OS_UNIX
// A tool that refuses to start once (here: not yet executable) is started
// again after a pause, and the run goes on as if nothing had happened.
TEST_F(WgetRun, AToolThatStartsOnTheSecondTryRuns)
{
    folder.write(WgetFileName, "#!/bin/sh\necho started > \"$2\"\n");
    const QString tool = folder.path(WgetFileName);
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner);
    std::thread later([tool] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    const DownloadOutcome outcome = downloader.download({"pg0.txt", "", "m.vk.com/club1"});
    later.join();
    EXPECT_EQ(outcome.status, Status::Finished);
    EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    EXPECT_EQ(folder.read("pg0.txt"), QByteArray("started\n"));
}
#endif
