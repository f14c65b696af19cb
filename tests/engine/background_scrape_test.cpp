#include "BackgroundScrape.h"
#include "CoreApplication.h"
#include "SiteFixture.h"

#include <QSignalSpy>
#include <QThread>

using namespace kessamont;

class Background : public SiteFixture
{
protected:
    void SetUp() override
    {
        testApplication();
        SiteFixture::SetUp();
    }

    BackgroundScrape scrape{folder.dir(), [this](const std::atomic_bool *cancel) {
                                auto tool = std::make_unique<WgetDownloader>(folder.dir(), quickLimits());
                                tool->setCancelFlag(cancel);
                                return tool;
                            }};
};

TEST_F(Background, ReadsOnAWorkerAndReportsProgressAndResult)
{
    site.setMembers("club1", generatedMembers(130));
    QSignalSpy progress(&scrape, &BackgroundScrape::progress);
    QSignalSpy finished(&scrape, &BackgroundScrape::finished);

    ASSERT_TRUE(scrape.start("vk.com/club1"));
    EXPECT_TRUE(scrape.isRunning());
    EXPECT_FALSE(scrape.start("vk.com/club1")) << "one reading at a time";
    ASSERT_TRUE(scrape.waitForFinished(60000));

    ASSERT_EQ(finished.size(), 1);
    const auto result = finished.first().first().value<ScrapeResult>();
    EXPECT_EQ(result.status, ScrapeResult::Status::Completed);
    EXPECT_EQ(result.names.size(), 130);
    ASSERT_EQ(progress.size(), 4);
    EXPECT_EQ(progress.last().at(0).toInt(), 3);
    EXPECT_EQ(progress.last().at(1).toInt(), 130);
    EXPECT_FALSE(scrape.isRunning());
    // Nothing of the program's state is written by the reading itself.
    EXPECT_EQ(folder.entries(), QStringList{});
}

TEST_F(Background, FinishedSignalArrivesThroughTheEventLoop)
{
    site.setMembers("club1", generatedMembers(10));
    QSignalSpy finished(&scrape, &BackgroundScrape::finished);
    ASSERT_TRUE(scrape.start("vk.com/club1"));
    EXPECT_TRUE(finished.wait(60000));
    EXPECT_FALSE(scrape.isRunning());
    ASSERT_TRUE(scrape.start("vk.com/club1")) << "a new reading may start once the last one finished";
    EXPECT_TRUE(scrape.waitForFinished(60000));
}

TEST_F(Background, CancelStopsASlowReading)
{
    site.setMembers("club1", generatedMembers(10));
    site.setConf("club1", "slow 0 30000\n");
    QSignalSpy finished(&scrape, &BackgroundScrape::finished);
    ASSERT_TRUE(scrape.start("vk.com/club1"));
    scrape.cancel();
    ASSERT_TRUE(scrape.waitForFinished(60000));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().value<ScrapeResult>().status, ScrapeResult::Status::Cancelled);
    EXPECT_EQ(folder.dir().entryList({"pg*.txt"}, QDir::Files), QStringList{});
}

TEST_F(Background, WorkAfterTheReadingRunsOnTheWorkerBeforeTheFinish)
{
    site.setMembers("club1", generatedMembers(70));
    QSignalSpy finished(&scrape, &BackgroundScrape::finished);
    std::atomic<bool> onWorker{false};
    std::atomic<int> namesSeen{-1};
    const QThread *gui = QThread::currentThread();
    std::atomic<bool> fromPages{false};
    ASSERT_TRUE(scrape.start("vk.com/club1", [&](ScrapeResult &result, MemberSource &source, const std::atomic_bool &) {
        onWorker = QThread::currentThread() != gui;
        fromPages = source.kind() == MemberSourceKind::Pages && result.source == MemberSourceKind::Pages;
        namesSeen = int(result.names.size());
        result.names.clear(); // the work may take the lists over
    }));
    ASSERT_TRUE(scrape.waitForFinished(60000));

    EXPECT_TRUE(onWorker);
    EXPECT_TRUE(fromPages);
    EXPECT_EQ(namesSeen, 70);
    ASSERT_EQ(finished.size(), 1);
    const auto result = finished.first().first().value<ScrapeResult>();
    EXPECT_EQ(result.status, ScrapeResult::Status::Completed);
    EXPECT_TRUE(result.names.isEmpty());
    EXPECT_EQ(result.links.size(), 70);
}

TEST_F(Background, WorkAfterACancelledReadingSeesTheCancel)
{
    site.setMembers("club1", generatedMembers(10));
    site.setConf("club1", "slow 0 30000\n");
    std::atomic<int> calls{0};
    std::atomic<bool> sawCancel{false};
    ASSERT_TRUE(scrape.start("vk.com/club1", [&](ScrapeResult &result, MemberSource &, const std::atomic_bool &cancel) {
        ++calls;
        sawCancel = cancel.load() && result.status == ScrapeResult::Status::Cancelled;
    }));
    scrape.cancel();
    ASSERT_TRUE(scrape.waitForFinished(60000));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sawCancel);
}
