#include "MemberScraper.h"
#include "TextPrimitives.h"

#include <QProcess>
#include "SiteFixture.h"

using namespace kessamont;

using Members = QList<QPair<QByteArray, QByteArray>>;

TEST(MobileAddress, ServiceDomainBecomesTheMobileHostWhateverItsCase)
{
    struct Case { QByteArray address, mobile; };
    const Case cases[] = {
        {"vk.com/club1", "m.vk.com/club1"},
        {"http://vk.com/club1", "http://m.vk.com/club1"},
        {"https://VK.COM/Club1", "https://m.vk.com/Club1"},
        {"m.vk.com/club1", "m.m.vk.com/club1"},
        {"vkontakte.ru/club1", "vkontakte.ru/club1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mobileAddress(c.address), c.mobile);
    EXPECT_EQ(memberPageUrl("m.vk.com/club1", 3), "m.vk.com/club1?act=members&offset=150");
    EXPECT_EQ(pageFileName(12), "pg12.txt");
}

class Scraper : public SiteFixture
{
protected:
    ScrapeResult firstSnapshot(const QByteArray &address)
    {
        state.communityAddress = address;
        return ScrapeMembers(state, state.snapshotNames, false, context, reporter);
    }

    QStringList memberRequests() const
    {
        QStringList out;
        for (const QString &request : site.requests())
            if (request.contains("act=members"))
                out.append(request);
        return out;
    }
};

TEST_F(Scraper, LargeCommunityGivesBothSnapshotFilesLineForLine)
{
    const Members members = generatedMembers(1234);
    site.setMembers("club1", members);
    int progressCalls = 0;
    int lastSeen = 0;
    state.communityAddress = "vk.com/club1";
    const ScrapeResult result = ScrapeMembers(state, state.snapshotNames, false, context, reporter,
                                              [&](int, int names) {
                                                  ++progressCalls;
                                                  lastSeen = names;
                                              });
    ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << result.reason.toStdString();
    EXPECT_EQ(result.pages, 26); // 24 full pages, one of 34, then the page with the end text
    EXPECT_EQ(progressCalls, 26);
    EXPECT_EQ(lastSeen, 1234);
    EXPECT_EQ(file("last.txt"), namesFile(members));
    EXPECT_EQ(file("last_ids.txt"), linksFile(members));
    EXPECT_EQ(state.snapshotNames.size(), 1234);
    EXPECT_EQ(state.currentLinks.size(), 1234);
    EXPECT_TRUE(state.previousLinks.isEmpty());
    EXPECT_EQ(pageFiles(), QStringList{});
    const QStringList requests = memberRequests();
    ASSERT_EQ(requests.size(), 26);
    EXPECT_EQ(requests.first(), "GET /club1?act=members&offset=0");
    EXPECT_EQ(requests.last(), "GET /club1?act=members&offset=1250");
}

TEST_F(Scraper, ExactMultipleOfFiftyReadsOneEmptyPageMore)
{
    site.setMembers("club1", generatedMembers(100));
    const ScrapeResult result = firstSnapshot("http://VK.com/club1");
    ASSERT_EQ(result.status, ScrapeResult::Status::Completed);
    EXPECT_EQ(result.pages, 3);
    EXPECT_EQ(state.snapshotNames.size(), 100);
}

// Pages shaped by hand: what the cuts make of unusual member blocks.
TEST_F(Scraper, CutsOfHandShapedPages)
{
    Members fifty = generatedMembers(50);
    Members fiftyOne = generatedMembers(51);
    Members lastIsSame = generatedMembers(49);
    lastIsSame.append(QPair<QByteArray, QByteArray>("/same1", "Одинаковое Имя"));

    struct Case {
        const char *what;
        QList<QByteArray> pages; // page k's HTML
        QByteArrayList names;
        QByteArrayList links;
    };
    QByteArrayList fiftyNames, fiftyLinks, fiftyOneLinks;
    for (const auto &[link, name] : fifty) {
        fiftyNames.append(name);
        fiftyLinks.append(link);
    }
    for (const auto &member : fiftyOne)
        fiftyOneLinks.append(member.first);
    QByteArrayList sameNames, sameLinks;
    for (const auto &[link, name] : lastIsSame) {
        sameNames.append(name);
        sameLinks.append(link);
    }

    const Case cases[] = {
        {"end text on the first page, no members", {memberListPage({}, true)}, {}, {}},
        {"members on the page with the end text are taken",
         {memberListPage({{"/id1", "Анна"}, {"/id2", "Борис"}}, true)},
         {"Анна", "Борис"},
         {"/id1", "/id2"}},
        {"more than fifty blocks: fifty names, every link", {memberListPage(fiftyOne, true)}, fiftyNames, fiftyOneLinks},
        {"adjacent equal names on one page are all taken",
         {memberListPage({{"/id1", "Анна"}, {"/id2", "Анна"}, {"/id3", "Борис"}}, true)},
         {"Анна", "Анна", "Борис"},
         {"/id1", "/id2", "/id3"}},
        {"adjacent equal names across a page border are both taken",
         {memberListPage(lastIsSame, false),
          memberListPage({{"/same2", "Одинаковое Имя"}, {"/id99", "Вера"}}, true)},
         sameNames + QByteArrayList{"Одинаковое Имя", "Вера"},
         sameLinks + QByteArrayList{"/same2", "/id99"}},
        {"a blank name is skipped but its link is kept",
         {memberListPage({{"/id1", "Анна"}, {"/id2", "  "}, {"/id3", "Борис"}}, true)},
         {"Анна", "Борис"},
         {"/id1", "/id2", "/id3"}},
        {"a first name equal to noneprev is a name like any other",
         {memberListPage({{"/id1", "noneprev"}, {"/id2", "Борис"}}, true)},
         {"noneprev", "Борис"},
         {"/id1", "/id2"}},
        {"blanks around a name stay; a link of blanks is a link",
         {memberListPage({{"/id1", " Анна "}, {"   ", "Борис"}}, true)},
         {" Анна ", "Борис"},
         {"/id1", "   "}},
        {"a last member without a block behind it is read whole, and nothing more",
         {"<html><body><h4>Участники</h4><a href=\"/id1\" class=\"inline_item\"><div class=\"ii_body\">"
          "<span class=\"ii_owner\">Участник 130</span></div></a><div>Ни одного участника</div>"
          "</body></html>\n"},
         {"Участник 130"},
         {"/id1"}},
        {"a name and a link with line breaks stay on one line",
         {memberListPage({{"/id\n1", "Иван\nПетров"}, {"/id2", "Борис\r\n"}}, true)},
         {"Иван Петров", "Борис "},
         {"/id1", "/id2"}},
    };

    int n = 0;
    for (const Case &c : cases) {
        const QString community = QStringLiteral("shaped%1").arg(n++);
        for (int k = 0; k < c.pages.size(); ++k)
            site.setPage(community, k, c.pages.at(k));
        state = MonitorState();
        const ScrapeResult result = firstSnapshot("vk.com/" + community.toUtf8());
        ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << c.what << ": " << result.reason.toStdString();
        EXPECT_EQ(state.snapshotNames, c.names) << c.what;
        EXPECT_EQ(state.currentLinks, c.links) << c.what;
        EXPECT_EQ(file("last.txt"), text::joinLines(c.names)) << c.what;
        EXPECT_EQ(file("last_ids.txt"), text::joinLines(c.links)) << c.what;
        EXPECT_EQ(pageFiles(), QStringList{}) << c.what;
    }
}

TEST_F(Scraper, ForACheckTheSnapshotFilesStayAndPreviousLinksHoldTheOldLinks)
{
    site.setMembers("club1", {{"/id7", "Новый"}});
    folder.write("last.txt", "Старый\r\n");
    folder.write("last_ids.txt", "/id1\r\n");
    state.communityAddress = "vk.com/club1";
    state.currentLinks = {"/id1"};
    const ScrapeResult result = ScrapeMembers(state, state.currentNames, true, context, reporter);
    ASSERT_EQ(result.status, ScrapeResult::Status::Completed);
    EXPECT_EQ(state.currentNames, QByteArrayList{"Новый"});
    EXPECT_EQ(state.currentLinks, QByteArrayList{"/id7"});
    EXPECT_EQ(state.previousLinks, QByteArrayList{"/id1"});
    EXPECT_EQ(file("last.txt"), QByteArray("Старый\r\n"));
    EXPECT_EQ(file("last_ids.txt"), QByteArray("/id1\r\n"));
}

// A reading that does not complete is abandoned: no list changes, no snapshot
// file is written, no page file stays, and the reason says what went wrong.
TEST_F(Scraper, IncompleteReadingsAreAbandoned)
{
    struct Case {
        const char *what;
        QByteArray conf;
        QString reasonPart;
    };
    const Case cases[] = {
        {"server error on a middle page", "status 2 500\n", "кодом 500"},
        {"too many requests on the first page", "status 0 429\n", "кодом 429"},
        {"connection closed in the middle of a page", "drop 1\n", "сбой сети"},
        {"the end of the list never comes", "no_end_marker\n", "ни участников, ни признака конца"},
        {"the same page for every offset", "repeat_from 2\n", "повторяет"},
        {"a login page instead of the list", "login\n", "нужен вход"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString community = QStringLiteral("faulty%1").arg(n++);
        site.setMembers(community, generatedMembers(200));
        site.setConf(community, c.conf);
        state = MonitorState();
        state.currentLinks = {"/keep"};
        const ScrapeResult result = firstSnapshot("vk.com/" + community.toUtf8());
        EXPECT_EQ(result.status, ScrapeResult::Status::Failed) << c.what;
        EXPECT_TRUE(result.reason.contains(c.reasonPart)) << c.what << ": " << result.reason.toStdString();
        EXPECT_TRUE(state.snapshotNames.isEmpty()) << c.what;
        EXPECT_EQ(state.currentLinks, QByteArrayList{"/keep"}) << c.what;
        EXPECT_FALSE(folder.exists("last.txt")) << c.what;
        EXPECT_FALSE(folder.exists("last_ids.txt")) << c.what;
        EXPECT_EQ(pageFiles(), QStringList{}) << c.what;
    }
}

TEST_F(Scraper, ASlowPageOverTheRunLimitAbandonsTheReading)
{
    site.setMembers("club1", generatedMembers(120));
    site.setConf("club1", "slow 1 20000\n");
    auto limits = quickLimits();
    limits.runLimitMs = 500;
    WgetDownloader impatient(folder.dir(), limits);
    const ScrapeResult result = scrapeMemberPages("vk.com/club1", impatient, folder.dir());
    EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
    EXPECT_TRUE(result.reason.contains("отведённое время")) << result.reason.toStdString();
    EXPECT_EQ(pageFiles(), QStringList{});
}

TEST_F(Scraper, PageLimitEndsAListWithoutEnd)
{
    site.setMembers("club1", generatedMembers(500));
    ScrapeLimits limits;
    limits.maxPages = 4;
    const ScrapeResult result = scrapeMemberPages("vk.com/club1", downloader, folder.dir(), {}, nullptr, limits);
    EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
    EXPECT_EQ(memberRequests().size(), 4);
    EXPECT_EQ(pageFiles(), QStringList{});
}

TEST_F(Scraper, UnknownCommunityFailsOnItsFirstPage)
{
    const ScrapeResult result = firstSnapshot("vk.com/nosuchclub");
    EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
    EXPECT_TRUE(result.reason.contains("кодом 404")) << result.reason.toStdString();
    EXPECT_FALSE(folder.exists("last.txt"));
}

TEST_F(Scraper, EmptyAddressIsRefusedWithoutDownloading)
{
    site.clearRequests();
    const ScrapeResult result = scrapeMemberPages("  ", downloader, folder.dir());
    EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
    EXPECT_TRUE(site.requests().isEmpty());
}

TEST_F(Scraper, OfflineShowsTheConnectionErrorAndAsksToEnd)
{
    if (QProcess::execute("unshare", {"-n", "true"}) != 0)
        GTEST_SKIP() << "no network namespaces here";
    ASSERT_TRUE(folder.installOfflineWget());
    state.currentLinks = {"/keep"};
    const ScrapeResult result = firstSnapshot("vk.com/club1");
    EXPECT_EQ(result.status, ScrapeResult::Status::Offline);
    ASSERT_EQ(reporter.errors.size(), 1);
    EXPECT_EQ(reporter.errors.first(),
              QStringLiteral("Ошибка подключения | Мы обнаружены, что Ваш компьютер не подключен к сети "
                             "Интернет.\r\nИзвините, работа программы в автономном режиме невозможна."));
    EXPECT_TRUE(reporter.endRequested);
    EXPECT_EQ(state.currentLinks, QByteArrayList{"/keep"});
    EXPECT_EQ(folder.entries(), QStringList{"wget"});
}
