#include "MemberScraper.h"
#include "PageRenderer.h"
#include "TextPrimitives.h"

#include "SiteFixture.h"

#include <QFileInfo>
#include <QHash>
#include <QProcess>

#include <algorithm>
#include <mutex>
#include <numeric>

using namespace kessamont;

using Members = QList<QPair<QByteArray, QByteArray>>;

namespace {

// The pages of a reading of a list of `members` that holds still: up to the
// first page that stands at or past the end, the one with the end text.
int pagesOfQuietReading(qint64 members)
{
    int page = 0;
    while (plannedPageOffset(page) < members)
        ++page;
    return page + 1;
}

} // namespace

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
    EXPECT_EQ(memberPageUrl("m.vk.com/club1", 135), "m.vk.com/club1?act=members&offset=135");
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
    const int pages = pagesOfQuietReading(1234);
    EXPECT_EQ(pages, 28); // 4 pages 45 apart, 22 more 47 apart, one of 18, then the page with the end text
    EXPECT_EQ(result.pages, pages);
    EXPECT_EQ(result.rereads, 0);
    EXPECT_EQ(progressCalls, pages);
    EXPECT_EQ(lastSeen, 1234);
    EXPECT_EQ(file("last.txt"), namesFile(members));
    EXPECT_EQ(file("last_ids.txt"), linksFile(members));
    EXPECT_EQ(state.snapshotNames.size(), 1234);
    EXPECT_EQ(state.currentLinks.size(), 1234);
    EXPECT_TRUE(state.previousLinks.isEmpty());
    EXPECT_EQ(pageFiles(), QStringList{});
    // Every page once; the first ones one after another, the rest side by
    // side, so a few pages past the end may have been asked for too.
    const QStringList requests = memberRequests();
    QStringList expected;
    for (int page = 0; page < pages; ++page)
        expected.append(QStringLiteral("GET /club1?act=members&offset=%1").arg(plannedPageOffset(page)));
    const int sequential = ScrapeLimits().sequentialPages;
    EXPECT_EQ(requests.mid(0, sequential), expected.mid(0, sequential));
    QStringList sorted = requests;
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.section('=', -1).toInt() < b.section('=', -1).toInt();
    });
    EXPECT_EQ(sorted.mid(0, pages), expected);
    EXPECT_LE(requests.size(), pages + PagesInFlight - 1);
}

// 95 members: the second page (45 to 94) is whole, the third holds only the
// 5 it shares with it, and the fourth says that nobody follows.
TEST_F(Scraper, AListThatEndsWithAWholePageIsReadToTheEmptyPageBehindIt)
{
    site.setMembers("club1", generatedMembers(95));
    const ScrapeResult result = firstSnapshot("http://VK.com/club1");
    ASSERT_EQ(result.status, ScrapeResult::Status::Completed);
    EXPECT_EQ(result.pages, 4);
    EXPECT_EQ(file("last.txt"), namesFile(generatedMembers(95)));
    EXPECT_EQ(file("last_ids.txt"), linksFile(generatedMembers(95)));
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
          memberListPage(lastIsSame.mid(45) + Members{{"/same2", "Одинаковое Имя"}, {"/id99", "Вера"}}, true)},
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

// A member may call himself what the end page says: the reading still goes
// to the real end of the list.
TEST_F(Scraper, AMemberNamedLikeTheEndTextDoesNotEndTheList)
{
    struct Case { const char *what; int index; QByteArray name; };
    const Case cases[] = {
        {"on the first page", 0, "Ни одного"},
        {"on the last page of members", 160, "Ни одного"},
        {"inside a longer name", 75, "Ни одного дня без спорта"},
    };
    int n = 0;
    for (const Case &c : cases) {
        Members members = generatedMembers(161);
        members[c.index].second = c.name;
        const QString community = QStringLiteral("endname%1").arg(n++);
        site.setMembers(community, members);
        state = MonitorState();
        const ScrapeResult result = firstSnapshot("vk.com/" + community.toUtf8());
        ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << c.what << ": " << result.reason.toStdString();
        EXPECT_EQ(result.pages, 5) << c.what;
        EXPECT_EQ(file("last.txt"), namesFile(members)) << c.what;
        EXPECT_EQ(file("last_ids.txt"), linksFile(members)) << c.what;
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
        {"a page without end", "endless 2\n", "страница 3 списка участников слишком велика (больше 8 МБ)"},
        {"members leave faster than pages can be joined", "live_churn 200 0 1 9\n", "не сходится с предыдущей"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString community = QStringLiteral("faulty%1").arg(n++);
        site.setMembers(community, generatedMembers(c.conf.startsWith("live_churn") ? 2000 : 200));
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
    const ScrapeResult result =
        scrapeMemberPages("vk.com/club1", impatient, folder.dir(), {}, nullptr, quickScrapeLimits());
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

namespace {

// The real wget, watched: how many runs were under way as each one began,
// and how each one ended.
class WatchedWget final : public Downloader
{
public:
    struct Start
    {
        int page;
        int running; // this run included
    };

    explicit WatchedWget(Downloader &tool)
        : m_tool(tool)
    {
    }

    DownloadOutcome download(const DownloadRequest &request) override
    {
        const int page = request.pageFile.mid(2, request.pageFile.size() - 6).toInt();
        {
            const std::lock_guard lock(m_mutex);
            ++m_running;
            m_starts.append({page, m_running});
            if (onStart)
                onStart(m_running);
        }
        const DownloadOutcome outcome = m_tool.download(request);
        const std::lock_guard lock(m_mutex);
        --m_running;
        m_ends.append(outcome.status);
        return outcome;
    }

    QList<Start> starts() const
    {
        const std::lock_guard lock(m_mutex);
        return m_starts;
    }

    QList<DownloadOutcome::Status> ends() const
    {
        const std::lock_guard lock(m_mutex);
        return m_ends;
    }

    int mostRunning() const
    {
        int most = 0;
        for (const Start &start : starts())
            most = std::max(most, start.running);
        return most;
    }

    std::function<void(int running)> onStart; // called under the lock

private:
    Downloader &m_tool;
    mutable std::mutex m_mutex;
    int m_running = 0;
    QList<Start> m_starts;
    QList<DownloadOutcome::Status> m_ends;
};

// The real wget, with each run's cap and the size of its page file at the
// run's end; `passCap` off, the cap is kept from the tool.
class MeasuredWget final : public Downloader
{
public:
    struct Run
    {
        QString pageFile;
        qint64 cap;
        qint64 kept; // bytes in the page file when the run ended
    };

    MeasuredWget(Downloader &tool, const QDir &folder, bool passCap)
        : m_tool(tool)
        , m_folder(folder)
        , m_passCap(passCap)
    {
    }

    DownloadOutcome download(const DownloadRequest &request) override
    {
        DownloadRequest sent = request;
        if (!m_passCap)
            sent.maxFileBytes = -1;
        const DownloadOutcome outcome = m_tool.download(sent);
        const qint64 kept = QFileInfo(m_folder.filePath(request.pageFile)).size();
        const std::lock_guard lock(m_mutex);
        m_runs.append({request.pageFile, request.maxFileBytes, kept});
        return outcome;
    }

    QList<Run> runs() const
    {
        const std::lock_guard lock(m_mutex);
        return m_runs;
    }

private:
    Downloader &m_tool;
    const QDir m_folder;
    const bool m_passCap;
    mutable std::mutex m_mutex;
    QList<Run> m_runs;
};

QByteArrayList namesOf(const Members &members)
{
    QByteArrayList out;
    for (const auto &member : members)
        out.append(member.second);
    return out;
}

QByteArrayList linksOf(const Members &members)
{
    QByteArrayList out;
    for (const auto &member : members)
        out.append(member.first);
    return out;
}

} // namespace

class Reading : public Scraper
{
protected:
    ScrapeResult read(const QString &community, Downloader &tool, const ScrapeLimits &limits = quickScrapeLimits(),
                      const std::atomic_bool *cancel = nullptr)
    {
        return scrapeMemberPages("vk.com/" + community.toUtf8(), tool, folder.dir(), {}, cancel, limits);
    }

    int requestsOfPage(const QString &community, int page) const
    {
        return int(memberRequests().count(
            QStringLiteral("GET /%1?act=members&offset=%2").arg(community).arg(plannedPageOffset(page))));
    }
};

// A page that broke off, came cut short or was refused is downloaded afresh,
// whole, into a fresh file: never continued, so never stitched from two
// answers. Both while the pages come one at a time and side by side.
TEST_F(Reading, ABrokenPageIsDownloadedAfreshNeverContinued)
{
    const Members members = generatedMembers(600); // 12 full pages, one of 42 and the end
    // The member pushed off the page by the newcomer is the first of the
    // next page. The newcomer stands among the members that the page shares
    // with the page before: he follows them.
    auto withNewcomerOnPage = [&](int page) {
        Members changed = members;
        changed.insert(plannedPageOffset(page - 1) + MembersPerPage, {"/id_newcomer", "Новичок Сообщества"});
        return changed;
    };
    struct Case
    {
        const char *what;
        QByteArray conf;
        int page;
        Members expected; // empty: the reading is abandoned
        int requestsOfPage;
        QString reasonPart;
    };
    const Case cases[] = {
        {"broken off, then changed", "shift_on_retry 1\n", 1, withNewcomerOnPage(1), 2, {}},
        {"broken off, then changed, side by side", "shift_on_retry 9\n", 9, withNewcomerOnPage(9), 2, {}},
        {"busy once", "status_once 2 503\n", 2, members, 2, {}},
        {"too many requests once, side by side", "status_once 10 429\n", 10, members, 2, {}},
        {"old-style answer closed early", "close_early 1\n", 1, {}, 4, "пришла не целиком; попыток: 4"},
        {"length that matches a cut body, side by side", "short_length 9\n", 9, {}, 4, "пришла не целиком; попыток: 4"},
        {"always busy", "status 3 503\n", 3, {}, 4, "сайт ответил кодом 503; попыток: 4"},
        {"always broken off", "drop 9\n", 9, {}, 4, "соединение прервано посреди страницы; попыток: 4"},
        {"an error of the site is not tried again", "status 1 500\n", 1, {}, 1, "(сайт ответил кодом 500)"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString community = QStringLiteral("broken%1").arg(n++);
        site.setMembers(community, members);
        site.setConf(community, c.conf);
        const ScrapeResult result = read(community, downloader);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
            EXPECT_TRUE(result.reason.contains(c.reasonPart)) << result.reason.toStdString();
            EXPECT_TRUE(result.reason.startsWith(QStringLiteral("не удалось загрузить страницу %1 ").arg(c.page + 1)))
                << result.reason.toStdString();
        } else {
            ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << result.reason.toStdString();
            EXPECT_EQ(result.names, namesOf(c.expected));
            EXPECT_EQ(result.links, linksOf(c.expected));
        }
        EXPECT_EQ(requestsOfPage(community, c.page), c.requestsOfPage);
        EXPECT_EQ(pageFiles(), QStringList{});
    }
}

// A list that comes round again never ends: a page whose bytes are those of
// a page at another offset, or pages that bring nobody new, end the reading.
TEST_F(Reading, AListThatComesRoundAgainIsCaughtAtTheFirstRepeat)
{
    site.setMembers("swing", generatedMembers(2000));
    site.setConf("swing", "alternate_from 2\n");
    ScrapeResult result = read("swing", downloader);
    EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
    EXPECT_TRUE(result.reason.contains("повторяет")) << result.reason.toStdString();
    EXPECT_TRUE(result.reason.contains("страница 5")) << result.reason.toStdString();
    EXPECT_EQ(memberRequests().size(), 5) << memberRequests().join('\n').toStdString();
    EXPECT_EQ(pageFiles(), QStringList{});

    // The same members again in other bytes: a list of 95 that starts over
    // behind its last member, each page joined to the one before.
    const Members round = generatedMembers(95);
    for (int page = 0; page < 6; ++page) {
        Members shown;
        for (int i = 0; i < 50; ++i)
            shown.append(round.at((45 * page + i) % round.size()));
        QByteArray html = memberListPage(shown, false);
        if (page >= 2)
            html.replace("онлайн", "был недавно");
        site.setPage("renamed", page, html);
    }
    result = read("renamed", downloader);
    EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
    EXPECT_EQ(result.reason, QStringLiteral("сайт повторяет уже прочитанных участников (страница 5), "
                                            "конец списка не найден"));
    EXPECT_EQ(pageFiles(), QStringList{});
}

// Pages share members at their seam; names and links of one member are
// dropped or kept together there, whether a member has no link, no name, a
// namesake with another link, or a link that stands twice on a page.
TEST_F(Reading, MembersWithoutLinkOrNameStayInStepAcrossTheSeam)
{
    Members first = generatedMembers(50);
    first[46] = {"", "Без Ссылки"};
    first[47] = {"/id48", "  "};
    first[48] = {"/a1", "Анна"};
    const Members fresh = {{"/a2", "Анна"}, {"", "Тоже Без Ссылки"}, {"/dup", "Первый"},
                           {"/id99", "Вера"}, {"/dup", "Второй"}};
    site.setPage("seam", 0, memberListPage(first, false));
    site.setPage("seam", 1, memberListPage(first.mid(45) + fresh, true));
    const ScrapeResult result = read("seam", downloader);
    ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << result.reason.toStdString();
    QByteArrayList names, links;
    for (const auto &[link, name] : first + fresh) {
        if (!text::isBlank(name))
            names.append(name);
        if (!link.isEmpty())
            links.append(link);
    }
    EXPECT_EQ(result.names, names);
    EXPECT_EQ(result.links, links);
    EXPECT_EQ(result.pages, 2);
    EXPECT_EQ(result.rereads, 0);
}

// Up to four pages at once, cut in page order: the result is the sequential
// reading's, byte for byte, and so is the order of the progress reports.
TEST_F(Reading, PagesComeSideBySideAndAreCutInOrder)
{
    const Members members = generatedMembers(3000); // four pages side by side from page 56 on
    site.setMembers("club1", members);
    site.setConf("club1", "delay_ms 100\n"); // downloads overlap as on a real connection

    struct Run
    {
        ScrapeResult result;
        QList<int> progressPages;
        int mostRunning = 0;
        QList<WatchedWget::Start> starts;
    };
    auto readWith = [&](int inFlight) {
        ScrapeLimits limits = quickScrapeLimits();
        limits.pagesInFlight = inFlight;
        WatchedWget watched(downloader);
        Run run;
        run.result = scrapeMemberPages("vk.com/club1", watched, folder.dir(),
                                       [&](int page, int) { run.progressPages.append(page); }, nullptr, limits);
        run.mostRunning = watched.mostRunning();
        run.starts = watched.starts();
        return run;
    };
    const Run sideBySide = readWith(PagesInFlight);
    const Run oneByOne = readWith(1);

    ASSERT_EQ(sideBySide.result.status, ScrapeResult::Status::Completed) << sideBySide.result.reason.toStdString();
    ASSERT_EQ(oneByOne.result.status, ScrapeResult::Status::Completed);
    EXPECT_EQ(sideBySide.result.names, namesOf(members));
    EXPECT_EQ(sideBySide.result.links, linksOf(members));
    EXPECT_EQ(sideBySide.result.names, oneByOne.result.names);
    EXPECT_EQ(sideBySide.result.links, oneByOne.result.links);
    const int pages = pagesOfQuietReading(3000);
    EXPECT_EQ(sideBySide.result.pages, pages);
    QList<int> inOrder(pages);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    EXPECT_EQ(sideBySide.progressPages, inOrder);
    EXPECT_EQ(oneByOne.progressPages, inOrder);

    EXPECT_EQ(sideBySide.mostRunning, PagesInFlight);
    EXPECT_EQ(oneByOne.mostRunning, 1);
    for (const WatchedWget::Start &start : sideBySide.starts) {
        if (start.page < ScrapeLimits().sequentialPages) {
            EXPECT_EQ(start.running, 1) << "page " << start.page << " of a small community's length";
        }
    }
    EXPECT_EQ(pageFiles(), QStringList{}) << "pages fetched past the end are gone as well";
}

// After "too many requests" the reading goes on one page at a time.
TEST_F(Reading, ABusySiteIsReadOnePageAtATime)
{
    const Members members = generatedMembers(4000); // four pages side by side from page 56 on
    site.setMembers("club1", members);
    site.setConf("club1", "delay_ms 50\nstatus_once 60 429\n");
    WatchedWget watched(downloader);
    const ScrapeResult result = read("club1", watched);
    ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << result.reason.toStdString();
    EXPECT_EQ(result.names, namesOf(members));
    EXPECT_EQ(watched.mostRunning(), PagesInFlight) << "side by side before the site said it is busy";
    // Pages 61 to 63 were under way already when page 60 was refused.
    for (const WatchedWget::Start &start : watched.starts()) {
        if (start.page > 63) {
            EXPECT_EQ(start.running, 1) << "page " << start.page;
        }
    }
    EXPECT_EQ(pageFiles(), QStringList{});
}

// A cancel reaches every download under way, and no page file stays.
TEST_F(Reading, CancelStopsEveryDownloadUnderWay)
{
    site.setMembers("club1", generatedMembers(1000));
    site.setConf("club1", "delay_ms 30000\n");
    std::atomic_bool cancel{false};
    WatchedWget watched(downloader); // the tool itself knows nothing of the flag
    watched.onStart = [&](int running) {
        if (running == PagesInFlight)
            cancel = true;
    };
    ScrapeLimits limits = quickScrapeLimits();
    limits.sequentialPages = 0;
    limits.pagesPerMoreInFlight = 0;
    const ScrapeResult result = read("club1", watched, limits, &cancel);
    EXPECT_EQ(result.status, ScrapeResult::Status::Cancelled);
    EXPECT_EQ(watched.ends(), QList<DownloadOutcome::Status>(PagesInFlight, DownloadOutcome::Status::Cancelled));
    EXPECT_EQ(pageFiles(), QStringList{});
}

// A page past the size limit ends the reading at once and is not tried
// again: its download is cut off at the limit (by the system, or by the
// watch of its size where the system cannot), and a page file larger than
// the limit (from a downloader that does not cut) is never read. Pages
// within the limit are read as ever.
TEST_F(Reading, APagePastTheSizeLimitAbandonsTheReading)
{
    constexpr qsizetype Limit = 256 * 1024;
    ScrapeLimits limits = quickScrapeLimits();
    limits.maxPageBytes = Limit;
    auto watchedLimits = quickLimits();
    watchedLimits.fileCapBySystem = false;
    WgetDownloader watching(folder.dir(), watchedLimits);

    const Members members = generatedMembers(600); // 12 full pages, one of 42 and the end
    const QByteArray bigPage = memberListPage(generatedMembers(50), false) + "<!--" + QByteArray(Limit, '-') + "-->";
    enum class Tool { HeldBySystem, Watched, NotCut };
    constexpr int Within = -1;
    struct Case
    {
        const char *what;
        Tool tool;
        int page;        // the page past the limit; Within: none
        bool endless;    // that page never ends; else it is bigPage
    };
    const Case cases[] = {
        {"an endless page, held by the system", Tool::HeldBySystem, 1, true},
        {"an endless page, watched", Tool::Watched, 1, true},
        {"an endless page side by side, held by the system", Tool::HeldBySystem, 9, true},
        {"an endless page side by side, watched", Tool::Watched, 9, true},
        {"a big page, held by the system", Tool::HeldBySystem, 1, false},
        {"a big page, watched", Tool::Watched, 1, false},
        {"a big page, downloaded whole", Tool::NotCut, 1, false},
        {"pages within the limit", Tool::HeldBySystem, Within, false},
        {"pages within the limit, watched", Tool::Watched, Within, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString community = QStringLiteral("heavy%1").arg(n++);
        site.setMembers(community, members);
        if (c.page != Within && c.endless)
            site.setConf(community, "endless " + QByteArray::number(c.page) + "\n");
        if (c.page != Within && !c.endless)
            site.setPage(community, c.page, bigPage);
        MeasuredWget measured(c.tool == Tool::Watched ? static_cast<Downloader &>(watching) : downloader,
                              folder.dir(), c.tool != Tool::NotCut);
        const ScrapeResult result = read(community, measured, limits);

        const QList<MeasuredWget::Run> runs = measured.runs();
        for (const MeasuredWget::Run &run : runs) {
            EXPECT_EQ(run.cap, Limit) << run.pageFile.toStdString();
            if (c.tool == Tool::HeldBySystem && SystemHoldsFileSizes) {
                EXPECT_LE(run.kept, Limit + 1) << run.pageFile.toStdString();
            }
        }
        if (c.page == Within) {
            ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << result.reason.toStdString();
            EXPECT_EQ(result.names, namesOf(members));
        } else {
            EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
            EXPECT_EQ(result.reason, QStringLiteral("страница %1 списка участников слишком велика (больше 256 КБ)")
                                         .arg(c.page + 1));
            EXPECT_TRUE(result.names.isEmpty());
            EXPECT_EQ(requestsOfPage(community, c.page), 1) << "not tried again";
            const auto big = std::find_if(runs.begin(), runs.end(), [&](const MeasuredWget::Run &run) {
                return run.pageFile == pageFileName(c.page);
            });
            ASSERT_NE(big, runs.end());
            EXPECT_GT(big->kept, Limit) << "the page did pass the limit";
            if (c.page < ScrapeLimits().sequentialPages) {
                EXPECT_EQ(runs.size(), c.page + 1) << "nothing asked for past it";
            }
        }
        EXPECT_EQ(pageFiles(), QStringList{});
    }
}

// The reason of an abandoned reading names the cause in words a user can act on.
TEST_F(Reading, ReasonsNameTheCause)
{
    site.setMembers("club1", generatedMembers(120));

    // wget cannot write its page file (exit 3): the folder says why.
    ASSERT_TRUE(folder.dir().mkdir("pg1.txt"));
    ScrapeResult result = read("club1", downloader);
    EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
    EXPECT_EQ(result.reason.toStdString(), "не удалось загрузить страницу 2 списка участников "
                                           "(на месте файла pg1.txt стоит папка)");
    EXPECT_LE(requestsOfPage("club1", 1), 1) << "a local fault is not tried again";
    ASSERT_TRUE(folder.dir().rmdir("pg1.txt"));

    // Nobody answers at the site's address.
    qputenv("http_proxy", "http://127.0.0.1:1");
    result = read("club1", downloader);
    site.routeProcessTraffic();
    EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
    // wget for Windows has no words for the cause: only where it failed.
#ifdef Q_OS_WIN
    const QString refused = QStringLiteral("(сайт не отвечает: соединение не установлено; попыток: 4)");
#else
    const QString refused = QStringLiteral("(сайт не отвечает: соединение отклонено; попыток: 4)");
#endif
    EXPECT_TRUE(result.reason.contains(refused)) << result.reason.toStdString();

    // The site keeps quiet longer than wget waits.
    site.setConf("club1", "slow 0 5000\n");
    auto limits = quickLimits();
    limits.networkTimeoutSec = 1;
    WgetDownloader impatient(folder.dir(), limits);
    ScrapeLimits once = quickScrapeLimits();
    once.retryPausesMs.clear();
    result = read("club1", impatient, once);
    const char *quiet = "(сайт не отвечает: время ожидания истекло)";
    EXPECT_EQ(result.reason.toStdString(), std::string("не удалось загрузить страницу 1 списка участников ") + quiet);
    EXPECT_EQ(pageFiles(), QStringList{});
}

TEST(WriteFailure, TheCauseComesFromTheToolsWordsOrTheFolder)
{
    struct Case
    {
        QByteArray messages;
        FolderFacts facts;
        bool isFolder;
        QString cause;
    };
    const FolderFacts fine{true, 50'000'000};
    const Case cases[] = {
        {"pg0.txt: No space left on device", fine, false, "на диске нет места"},
        {"Cannot write to 'pg0.txt' (Success).", {true, 4096}, false, "на диске нет места"},
        {"pg0.txt: Permission denied", fine, false, "нет права записи в папку программы"},
        {"pg0.txt: Read-only file system", fine, false, "нет права записи в папку программы"},
        {"", {false, 50'000'000}, false, "нет права записи в папку программы"},
        {"pg0.txt: Is a directory", fine, false, "на месте файла pg0.txt стоит папка"},
        {"", fine, true, "на месте файла pg0.txt стоит папка"},
        {"pg0.txt: Permission denied", fine, true, "на месте файла pg0.txt стоит папка"}, // as Windows says it
        {"", {true, -1}, false, "не удалось записать файл pg0.txt"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(writeFailureCause(c.messages, c.facts, "pg0.txt", c.isFolder), c.cause) << c.messages.constData();
}

// ------------------------------------------------ members come and go --

namespace {

// What a reading made while members came and went did wrong, counted.
struct Wholeness
{
    int lost = 0;      // members there the whole reading who are missing
    int strangers = 0; // links of nobody who ever was a member
    int repeated = 0;  // links read twice
    int mispaired = 0; // names that are not their link's member's, or a link without a name
};

// Holds a reading's names and links against the list before it and the
// site's changes during it.
Wholeness wholeness(const LineList &names, const LineList &links, const Members &before,
                    const QList<FakeSite::Change> &changes)
{
    QHash<QByteArray, QByteArray> nameOf;
    QSet<QByteArray> gone;
    for (const auto &[link, name] : before)
        nameOf.insert(link, name);
    for (const FakeSite::Change &change : changes) {
        if (change.left)
            gone.insert(change.link);
        else
            nameOf.insert(change.link, change.name);
    }
    Wholeness w;
    w.mispaired = int(std::abs(names.size() - links.size()));
    QSet<QByteArray> seen;
    for (qsizetype i = 0; i < links.size(); ++i) {
        const QByteArray link = links.at(i).toByteArray();
        const auto name = nameOf.constFind(link);
        if (name == nameOf.cend())
            ++w.strangers;
        else if (i < names.size() && names.at(i) != *name)
            ++w.mispaired;
        if (seen.contains(link))
            ++w.repeated;
        seen.insert(link);
    }
    for (const auto &member : before)
        if (!gone.contains(member.first) && !seen.contains(member.first))
            ++w.lost;
    return w;
}

void expectWhole(const Wholeness &w)
{
    EXPECT_EQ(w.lost, 0) << "members who stayed are missing";
    EXPECT_EQ(w.strangers, 0) << "links of nobody";
    EXPECT_EQ(w.repeated, 0) << "members read twice";
    EXPECT_EQ(w.mispaired, 0) << "names and links out of step";
}

// The link of a left or joined line: "---вышел Имя (/link)".
QByteArray linkOfLine(const QByteArray &line)
{
    const qsizetype open = line.lastIndexOf(" (");
    return open < 0 || !line.endsWith(')') ? QByteArray() : line.mid(open + 2, line.size() - open - 3);
}

// Whether a member-list page was read again between the pages of a reading
// (those stand where plannedPageOffset puts them while no page is read again).
bool someRereads(const QStringList &requests)
{
    for (const QString &request : requests) {
        if (!request.contains("act=members"))
            continue;
        const qint64 offset = request.section('=', -1).toLongLong();
        int page = 0;
        while (plannedPageOffset(page) < offset)
            ++page;
        if (plannedPageOffset(page) != offset)
            return true;
    }
    return false;
}

} // namespace

class Churn : public Reading
{
protected:
    // Whether a check ended with its report: the check line, the lines, the
    // separator, and no line of a check that did not complete.
    static bool completed(const RecordingReporter &reporter)
    {
        for (const QByteArray &line : reporter.events)
            if (line.startsWith("Проверка не завершена: "))
                return false;
        return reporter.events.size() >= 2 && reporter.events.last().isEmpty();
    }

    // A check of `community` whose list changes while it is read, between two
    // quiet readings: the first snapshot before it, and a check after it.
    enum class Rereads { None, Some, Any };

    void checkWhileMembersComeAndGo(const QString &community, int members, const QByteArray &churn,
                                    Rereads rereads)
    {
        const Members before = generatedMembers(members);
        site.setMembers(community, before);
        site.setConf(community, {});
        state = MonitorState();
        ASSERT_EQ(firstSnapshot("vk.com/" + community.toUtf8()).status, ScrapeResult::Status::Completed);

        site.setConf(community, churn);
        site.clearRequests();
        RecordingReporter during;
        RunCheck(state, context, during);
        const QList<FakeSite::Change> changes = site.churnLog(community);
        ASSERT_FALSE(changes.isEmpty());
        ASSERT_TRUE(completed(during)) << during.events.join('\n').toStdString();
        expectWhole(wholeness(state.snapshotNames, state.currentLinks, before, changes));
        EXPECT_EQ(file("last.txt"), state.snapshotNames.text());
        EXPECT_EQ(file("last_ids.txt"), state.currentLinks.text());
        if (rereads != Rereads::Any) {
            EXPECT_EQ(someRereads(site.requests()), rereads == Rereads::Some) << site.requests().join('\n').toStdString();
        }

        // The check reports only members who did leave or join.
        QSet<QByteArray> left, joined;
        for (const FakeSite::Change &change : changes)
            (change.left ? left : joined).insert(change.link);
        auto expectTrueLines = [&](const RecordingReporter &reporter) {
            for (const QByteArray &line : reporter.events) {
                if (line.startsWith("---вышел ")) {
                    EXPECT_TRUE(left.contains(linkOfLine(line))) << "a false leave: " << line.constData();
                }
                if (line.startsWith("---вошел ")) {
                    EXPECT_TRUE(joined.contains(linkOfLine(line))) << "a false join: " << line.constData();
                }
            }
        };
        expectTrueLines(during);

        // Quiet again: the next check saves the site's list exactly.
        site.setConf(community, {});
        RecordingReporter after;
        RunCheck(state, context, after);
        ASSERT_TRUE(completed(after)) << after.events.join('\n').toStdString();
        expectTrueLines(after);
        EXPECT_EQ(file("last.txt"), namesFile(site.members(community)));
        EXPECT_EQ(file("last_ids.txt"), linksFile(site.members(community)));
        EXPECT_EQ(pageFiles(), QStringList{});
    }
};

// The reported case (4,000 members, an answer every 60 ms, 5 leave at random
// places and 5 join at the top during the check), and two harder ones:
// changes before every request, and leaves in bursts that move the list by
// more than the pages share, so that pages are read again lower.
TEST_F(Churn, ChecksWhileMembersComeAndGoLoseNobodyWhoStayed)
{
    struct Case
    {
        const char *what;
        int members;
        QByteArray churn;
        Rereads rereads;
    };
    const Case cases[] = {
        {"4,000 members, 5 leave and 5 join during the check", 4000, "delay_ms 60\nlive_churn 1 1 17 1\n",
         Rereads::None},
        {"10,000 members, 2 leave and 2 join before every request", 10000, "live_churn 2 2 1 2\n", Rereads::Any},
        {"10,000 members, 7 leave and 1 joins before every second request", 10000, "live_churn 7 1 2 3\n",
         Rereads::Some},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        checkWhileMembersComeAndGo(QStringLiteral("lively%1").arg(n++), c.members, c.churn, c.rereads);
    }
}

// 100,000 members, 8 leave and 1 joins before every third request: the
// reading under way holds, and the next one gives the site's list exactly.
TEST_F(Churn, AReadingOfAHundredThousandMembersHoldsWhileTheyComeAndGo)
{
    const Members before = generatedMembers(100000);
    site.setMembers("crowd", before);
    site.setConf("crowd", "live_churn 8 1 3 4\n");
    const ScrapeResult during = read("crowd", downloader);
    ASSERT_EQ(during.status, ScrapeResult::Status::Completed) << during.reason.toStdString();
    EXPECT_GT(during.rereads, 0);
    expectWhole(wholeness(during.names, during.links, before, site.churnLog("crowd")));

    site.setConf("crowd", {});
    const ScrapeResult after = read("crowd", downloader);
    ASSERT_EQ(after.status, ScrapeResult::Status::Completed) << after.reason.toStdString();
    EXPECT_EQ(after.rereads, 0);
    EXPECT_EQ(after.names.text(), namesFile(site.members("crowd")));
    EXPECT_EQ(after.links.text(), linksFile(site.members("crowd")));
}

namespace {

// Of the members in `before` who never left, how many the reading misses: by
// link, each as often as the list holds it, and by name a member whom the
// pages show without a link.
int missingWhoStayed(const LineList &names, const LineList &links, const Members &before,
                     const QList<FakeSite::Change> &changes)
{
    QSet<QByteArray> gone;
    for (const FakeSite::Change &change : changes)
        if (change.left)
            gone.insert(change.link);
    QHash<QByteArray, int> read;
    for (const QByteArrayView link : links)
        ++read[link.toByteArray()];
    for (const QByteArrayView name : names)
        ++read["name:" + name.toByteArray()];
    int missing = 0;
    for (const auto &[link, name] : before) {
        const bool linked = !link.isEmpty() && link != PageRenderer::kNoAnchor;
        if (linked && gone.contains(link))
            continue;
        int &left = read[linked ? link : "name:" + name];
        if (left == 0)
            ++missing;
        else
            --left;
    }
    return missing;
}

// The links file of these members as the pages give them: a member without a
// link has no line.
QByteArray pageLinksFile(const Members &members)
{
    QByteArray out;
    for (const auto &member : members)
        if (!member.first.isEmpty() && member.first != PageRenderer::kNoAnchor)
            out += member.first + "\r\n";
    return out;
}

} // namespace

// The pages that once lost members or every reading: a link listed again far
// down the list (or on the page before) while members leave above the
// reading's position, so that the next page begins past the page before; a
// member block without a link, then members leaving at the top just before
// the last page; members without a link side by side and a link twice in a
// row on a quiet site. Every member who stayed is read, and a quiet check
// after each saves the site's list exactly.
TEST_F(Churn, OddPagesNeverLoseAMemberWhoStayed)
{
    struct Case
    {
        const char *what;
        int members;
        QList<QPair<int, int>> sameLink; // (place, place whose link it gets)
        QList<int> withoutLink;          // places shown without an anchor
        QList<int> emptyLink;            // places whose anchor links to ""
        QByteArray churn;                // during the check
        bool rereads;
    };
    const Case cases[] = {
        {"a link listed again 1,510 places later, 20 leave above page 33", 3000, {{1600, 90}}, {}, {},
         "leave_before 33 20\n", true},
        {"a link of the page before listed again, 20 leave above page 33", 3000, {{1600, 1520}}, {}, {},
         "leave_before 33 20\n", true},
        {"a member block without a link, 40 leave at the top before the last page", 1010, {}, {500}, {},
         "leave_before 21 40\n", true},
        {"two empty links side by side and one link twice in a row, quiet", 600, {{301, 300}}, {}, {150, 151}, {},
         false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString community = QStringLiteral("odd%1").arg(n++);
        Members before = generatedMembers(c.members);
        for (const auto &[place, from] : c.sameLink)
            before[place].first = before[from].first;
        for (const int place : c.withoutLink)
            before[place].first = PageRenderer::kNoAnchor;
        for (const int place : c.emptyLink)
            before[place].first.clear();
        site.setMembers(community, before);
        site.setConf(community, {});
        state = MonitorState();
        const ScrapeResult first = firstSnapshot("vk.com/" + community.toUtf8());
        ASSERT_EQ(first.status, ScrapeResult::Status::Completed) << first.reason.toStdString();
        EXPECT_EQ(file("last.txt"), namesFile(before));
        EXPECT_EQ(file("last_ids.txt"), pageLinksFile(before));

        site.setConf(community, c.churn);
        site.clearRequests();
        RecordingReporter during;
        RunCheck(state, context, during);
        ASSERT_TRUE(completed(during)) << during.events.join('\n').toStdString();
        EXPECT_EQ(missingWhoStayed(state.snapshotNames, state.currentLinks, before, site.churnLog(community)), 0);
        EXPECT_EQ(someRereads(site.requests()), c.rereads) << site.requests().join('\n').toStdString();
        for (const QByteArray &line : during.events) {
            EXPECT_FALSE(line.startsWith("---вошел ")) << "a false join: " << line.constData();
        }

        site.setConf(community, {});
        RecordingReporter after;
        RunCheck(state, context, after);
        ASSERT_TRUE(completed(after)) << after.events.join('\n').toStdString();
        EXPECT_EQ(after.events.size(), 2) << after.events.join('\n').toStdString(); // the check line and the separator
        EXPECT_EQ(file("last.txt"), namesFile(site.members(community)));
        EXPECT_EQ(file("last_ids.txt"), pageLinksFile(site.members(community)));
        EXPECT_EQ(pageFiles(), QStringList{});
    }
}
