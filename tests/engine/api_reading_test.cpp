// A whole community read through the network's API, with the real wget
// against the fake site's API over real TLS: execute with overlapping
// batches (halved on error 13, plain calls without execute), the count
// checked, members who come and go during the reading, the check's
// comparison by id with every change confirmed, the errors of the reading
// and the confirmation, the cross-source guard and the key's secrecy.

#include "ApiMemberSource.h"
#include "ApiRateLimiter.h"
#include "ApiTestLimits.h"
#include "FakeSite.h"
#include "ProcessTable.h"
#include "MemberCheck.h"
#include "MonitorState.h"
#include "RecordingReporter.h"
#include "SnapshotStore.h"
#include "TestFolder.h"
#include "TextPrimitives.h"
#include "WgetDownloader.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

using namespace kessamont;

namespace {

// The key the site accepts. Never printed: a failing check names it only as "Key".
const QByteArray Key = "vk1.a.Kessamont-Reading-Key_51c0e7d2a9f4";

// The requests that the site saw against those a case expects. Under Wine,
// wget.exe now and then gives up a TLS connection by itself: before the site
// saw the request (a retry of the case's spent on it: one request fewer) or
// after (the request sent again: one more). There the count may stray by
// such losses; everywhere else it is exact.
#ifdef Q_OS_WIN
constexpr qsizetype TlsLossSlack = 3;
#else
constexpr qsizetype TlsLossSlack = 0;
#endif
::testing::AssertionResult requestCount(qsizetype seen, qsizetype expected)
{
    if (seen == expected || (seen >= expected - TlsLossSlack && seen <= expected + TlsLossSlack))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen << " requests, expected " << expected;
}


using Members = QList<QPair<QByteArray, QByteArray>>; // (link, name) as the site's file holds them

// `n` members with ids spread out and in no order, as a community's list
// stands: "/id<id>" named "Имя<i> Фамилия<i>", some with a name of one word
// or of three.
Members spreadMembers(int n, quint32 seed = 7)
{
    std::vector<qint64> ids;
    ids.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        ids.push_back(1000 + qint64(i) * 37 + (i % 5));
    std::mt19937 random(seed);
    std::shuffle(ids.begin(), ids.end(), random);
    Members members;
    for (int i = 0; i < n; ++i) {
        QByteArray name = "Имя" + QByteArray::number(i) + " Фамилия" + QByteArray::number(i);
        if (i % 97 == 5)
            name = "Имя" + QByteArray::number(i); // no last name
        if (i % 89 == 3)
            name += " Отчество";
        members.append({"/id" + QByteArray::number(ids[size_t(i)]), name});
    }
    return members;
}

qint64 idOf(const QByteArray &link)
{
    return memberIdOfLink(link).value_or(-1);
}

// The members in the order of their ids, as a reading through the API
// lists them.
Members byId(Members members)
{
    std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return idOf(a.first) < idOf(b.first); });
    return members;
}

QByteArray namesText(const Members &members)
{
    QByteArray out;
    for (const auto &member : members)
        out += member.second + "\r\n";
    return out;
}

QByteArray linksText(const Members &members)
{
    QByteArray out;
    for (const auto &member : members)
        out += member.first + "\r\n";
    return out;
}

Members membersOf(const LineList &names, const LineList &links)
{
    Members members;
    for (qsizetype i = 0; i < names.size(); ++i)
        members.append({links.value(i).toByteArray(), names.at(i).toByteArray()});
    return members;
}

// The link that a left or joined line names.
QByteArray linkOfLine(const QByteArray &line)
{
    const qsizetype open = line.lastIndexOf(" (");
    return open < 0 || !line.endsWith(')') ? QByteArray() : line.mid(open + 2, line.size() - open - 3);
}

QByteArrayList linesStartingWith(const QByteArrayList &events, const QByteArray &prefix)
{
    QByteArrayList out;
    for (const QByteArray &line : events)
        if (line.startsWith(prefix))
            out.append(line);
    return out;
}

class ApiReading : public ::testing::Test
{
protected:
    static WgetDownloader::Limits quickLimits() { return apitest::quickWgetLimits(); }

    // Small batches (ApiTestLimits.h), 50 ids to a confirmation call.
    ApiReadingLimits smallBatches()
    {
        ApiReadingLimits limits = apitest::smallApiBatches(&noLimit);
        limits.idsPerMembershipCall = 50;
        return limits;
    }

    void SetUp() override
    {
        ASSERT_TRUE(site.isRunning()) << qPrintable(site.error());
        site.routeProcessTraffic();
        // Faults and limits are the cases' own: no limit of the site's unless asked.
        site.setApiConf("key " + Key + "\nrate_limit 0\n");
        state.source = MemberSourceKind::Api;
        state.accessKey = Key;
        state.communityAddress = "vk.com/club1";
        context.apiLimits = smallBatches();
    }

    // The snapshot of these members as the API's reading saves it.
    void saveApiSnapshot(const Members &members)
    {
        QString error;
        const Members sorted = byId(members);
        ASSERT_EQ(commitSnapshot(folder.dir(), LineList::fromText(namesText(sorted)), LineList::fromText(linksText(sorted)),
                                 MemberSourceKind::Api, &error),
                  SnapshotCommit::Saved)
            << error.toStdString();
        ASSERT_TRUE(loadSnapshot(state, context));
        ASSERT_EQ(state.snapshotSource, MemberSourceKind::Api);
    }

    // The snapshot's three files as they stand.
    QByteArrayList snapshotFiles() const
    {
        QByteArrayList files;
        for (const QString &name : {SnapshotNamesFile, SnapshotLinksFile, SnapshotSourceFile})
            files.append(folder.read(name).value_or("(none)"));
        return files;
    }

    // The requests the site saw since the last look.
    QList<FakeSite::ApiRequest> newRequests()
    {
        const QList<FakeSite::ApiRequest> all = site.apiRequests();
        const QList<FakeSite::ApiRequest> fresh = all.mid(m_seen);
        m_seen = int(all.size());
        return fresh;
    }

    FakeSite site{FakeSite::Api::OverTls};
    TestFolder folder;
    WgetDownloader downloader{folder.dir(), quickLimits()};
    ApiRateLimiter noLimit{1000, 1000};
    EngineContext context{folder.dir(), downloader, [] { return QTime(9, 5, 7); },
                          QLocale(QLocale::Russian, QLocale::Russia)};
    MonitorState state;
    RecordingReporter reporter;

private:
    int m_seen = 0;
};

} // namespace

// The whole list, whichever way the API lets it be read: execute with up to
// five batches (here) a request, fewer once execute's answer is too big,
// plain groups.getMembers where execute is refused or too big for one batch.
TEST_F(ApiReading, ReadsTheWholeListWhicheverWayTheApiLetsIt)
{
    struct Case
    {
        const char *what;
        int members;
        QByteArray conf; // beyond the key
        QByteArray key;
        bool executeAtEnd;
        int callsAtEnd;
        int requests; // of the reading, the look-up's two not counted
    };
    const QByteArray service = "service-key-9";
    const Case cases[] = {
        {"no members", 0, "", Key, true, 5, 1},
        {"fewer than a batch", 37, "", Key, true, 5, 1},
        {"exactly one batch", 100, "", Key, true, 5, 1},
        {"one batch and one member", 101, "", Key, true, 5, 1},
        {"many batches, three requests", 1234, "", Key, true, 5, 3},
        {"too big: halved to two batches", 1234, "execute_max_members 250\n", Key, true, 2, 8 /* 13 counted */},
        {"too big even for one: plain calls", 345, "execute_max_members 50\n", Key, false, 1, 3 + 4},
        {"a service key may not call execute", 345, "", service, false, 1, 5},
        {"execute unknown to the API", 345, "fault execute error:3\n", Key, false, 1, 5},
        {"a busy batch inside execute: the request again", 345, "fault groups.getMembers error:6 3\n", Key, true, 5, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Members members = spreadMembers(c.members, quint32(c.members));
        site.setMembers("club1", members);
        site.setApiConf("key " + Key + "\nkey " + service + " service\nrate_limit 0\n" + c.conf);
        newRequests();
        ApiMemberSource source("vk.com/club1", c.key, downloader, folder.dir(), smallBatches());
        QList<QPair<int, int>> progress;
        const ScrapeResult result =
            source.read([&progress](int request, int members) { progress.append({request, members}); }, nullptr);
        ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << qPrintable(result.reason);
        EXPECT_EQ(result.source, MemberSourceKind::Api);
        EXPECT_EQ(membersOf(result.names, result.links), byId(members));
        EXPECT_EQ(source.figures().execute, c.executeAtEnd);
        EXPECT_EQ(source.figures().callsPerRequest, c.callsAtEnd);
        EXPECT_EQ(source.figures().reportedCount, c.members);
        EXPECT_EQ(result.rereads, 0);
        const QList<FakeSite::ApiRequest> requests = newRequests();
        EXPECT_TRUE(requestCount(requests.size() - 2, c.requests));
        // Progress after every request of the reading, the count growing to the whole.
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last().second, c.members);
        for (qsizetype i = 1; i < progress.size(); ++i)
            EXPECT_LE(progress[i - 1].second, progress[i].second);
        for (const FakeSite::ApiRequest &request : requests) {
            EXPECT_EQ(request.version, QByteArray("5.199"));
            EXPECT_NE(request.outcome, QByteArray("error 6")) << "beyond the site's limit";
        }
        EXPECT_EQ(folder.entries(), QStringList()) << "no request's file stays";
    }
}

// Batches of the API's own size: a list of 60,000 members in three requests
// of 25 batches of 1,000 (the last shorter), 990 apart.
TEST_F(ApiReading, TwentyFiveBatchesOfAThousandARequest)
{
    Members members;
    for (int i = 1; i <= 60000; ++i)
        members.append({"/id" + QByteArray::number(i * 3), "Участник " + QByteArray::number(i)});
    site.setMembers("club1", members);
    newRequests();
    ApiReadingLimits limits;
    limits.rateLimiter = &noLimit;
    ApiMemberSource source("vk.com/club1", Key, downloader, folder.dir(), limits);
    const ScrapeResult result = source.read({}, nullptr);
    ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << qPrintable(result.reason);
    EXPECT_EQ(membersOf(result.names, result.links), members);
    const QList<FakeSite::ApiRequest> requests = newRequests();
    ASSERT_EQ(requests.size(), 2 + 3);
    EXPECT_EQ(requests[2].outcome, QByteArray("ok calls=25 failed=0"));
    EXPECT_EQ(source.figures().batches, 61); // 60,000 members, 990 apart
}

// Every way a reading or its confirmation can fail, seen from the check: the
// reason in the event list, the snapshot's files untouched, the state's
// lists as they were, and another try only where another try can help.
TEST_F(ApiReading, ErrorsEndTheCheckWithTheirReasonAndTouchNothing)
{
    struct Case
    {
        const char *what;
        QByteArray conf;      // api.conf beyond the key
        QByteArray community; // the community's .api directives
        QByteArray address;
        QByteArray key;
        const char *reasonHas;
        int requests;
    };
    const QByteArray wrongKey = "vk1.a.revoked";
    const Case cases[] = {
        {"a key refused", "", "", "vk.com/club1", wrongKey, "не принял ключ доступа (ошибка 5)", 1},
        {"too many requests, every time", "fault execute error:6\n", "", "vk.com/club1", Key, "ошибка 6, попыток: 4", 2 + 4},
        {"flood control", "fault execute error:9\n", "", "vk.com/club1", Key, "ошибка 9, попыток: 4", 2 + 4},
        {"an internal error", "fault execute error:10\n", "", "vk.com/club1", Key, "ошибка 10, попыток: 4", 2 + 4},
        {"a busy server", "fault execute http:503\n", "", "vk.com/club1", Key, "кодом 503", 2 + 4},
        {"a busy batch inside execute, every time",
         "fault groups.getMembers error:6 2\nfault groups.getMembers error:6 5\nfault groups.getMembers error:6 8\n"
         "fault groups.getMembers error:6 11\n",
         "", "vk.com/club1", Key, "ошибка 6, попыток: 4", 2 + 4},
        {"the day's limit", "fault execute error:29\n", "", "vk.com/club1", Key, "повторите проверку через сутки", 3},
        {"members hidden (15)", "", "hidden 15\n", "vk.com/club1", Key, "скрывает список участников", 2},
        {"members hidden (30)", "", "hidden 30\n", "vk.com/club1", Key, "скрывает список участников", 2},
        {"a closed community", "", "closed 1\n", "vk.com/club1", Key, "закрыто", 2},
        {"no such community", "", "", "vk.com/nosuch", Key, "«nosuch» не найдено", 1},
        {"no such community (100)", "fault groups.getById error:100\n", "", "vk.com/club1", Key, "не найдено", 1},
        {"an invalid group id (125)", "fault execute error:125\n", "", "vk.com/club1", Key, "не нашёл сообщество", 3},
        {"a deleted community", "", "deactivated deleted\n", "vk.com/club1", Key, "удалено", 1},
        {"a captcha", "fault execute error:14\n", "", "vk.com/club1", Key, "код с картинки", 3},
        {"the login to be confirmed", "fault execute error:17\n", "", "vk.com/club1", Key, "подтвердить вход", 3},
        {"access denied at the reading", "fault execute error:15\n", "", "vk.com/club1", Key, "ошибка 15", 3},
        {"not JSON", "fault execute not_json\n", "", "vk.com/club1", Key, "не в формате JSON, попыток: 4", 2 + 4},
        {"JSON cut short", "fault execute truncated\n", "", "vk.com/club1", Key, "не целиком, попыток: 4", 2 + 4},
        {"execute of another shape", "fault execute wrong_shape\n", "", "vk.com/club1", Key, "неожиданного вида", 3},
        {"no envelope", "fault execute no_envelope\n", "", "vk.com/club1", Key, "неожиданного вида", 3},
        {"a batch of another shape", "fault groups.getMembers wrong_shape 2\n", "", "vk.com/club1", Key,
         "groups.getMembers неожиданного вида", 3},
        {"a longer list than the reading takes", "", "", "vk.com/club1", Key, "длиннее 120", 3},
        {"the confirmation refused", "fault groups.isMember error:15\n", "", "vk.com/club1", Key,
         "не удалось подтвердить изменения", 4},
        {"the confirmation of another shape", "fault groups.isMember wrong_shape\n", "", "vk.com/club1", Key,
         "не удалось подтвердить изменения: ответ VK API на метод groups.isMember неожиданного вида", 4},
        {"the confirmation busy, every time", "fault groups.isMember error:10\n", "", "vk.com/club1", Key,
         "не удалось подтвердить изменения: VK API перегружен (ошибка 10, попыток: 4)", 3 + 4},
    };
    Members before = spreadMembers(150);
    Members now = before;
    now.removeAt(7);                                          // left
    now.append(qMakePair(QByteArray("/id999999"), QByteArray("Новый Участник"))); // joined
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        site.setMembers("club1", now);
        site.setApiConf("key " + Key + "\nrate_limit 0\n" + c.conf);
        site.setApiCommunity("club1", c.community);
        folder.dir().removeRecursively();
        QDir().mkpath(folder.dir().path());
        state = MonitorState();
        state.source = MemberSourceKind::Api;
        state.accessKey = c.key;
        state.communityAddress = c.address;
        context.apiLimits = smallBatches();
        if (QByteArray(c.what) == "a longer list than the reading takes")
            context.apiLimits.maxMembers = 120;
        saveApiSnapshot(before);
        const QByteArrayList files = snapshotFiles();
        const LineList names = state.snapshotNames;
        reporter = RecordingReporter();
        newRequests();

        RunCheck(state, context, reporter);

        ASSERT_EQ(reporter.events.size(), 3) << reporter.events.join('\n').toStdString();
        EXPECT_EQ(reporter.events[0], checkLine(QTime(9, 5, 7), context.locale));
        EXPECT_TRUE(reporter.events[1].startsWith("Проверка не завершена: ")) << reporter.events[1].toStdString();
        EXPECT_TRUE(reporter.events[1].contains(c.reasonHas)) << reporter.events[1].toStdString();
        EXPECT_TRUE(reporter.events[1].endsWith(". Список участников не изменён.")) << reporter.events[1].toStdString();
        EXPECT_TRUE(reporter.messages.isEmpty());
        EXPECT_EQ(snapshotFiles(), files) << "the snapshot's files are untouched";
        EXPECT_EQ(state.snapshotNames, names);
        EXPECT_EQ(folder.entries(), (QStringList{SnapshotNamesFile, SnapshotLinksFile, SnapshotSourceFile}));
        EXPECT_TRUE(requestCount(newRequests().size(), c.requests)) << "requests of the check";
    }
}

// Members known by id: a member who renamed is neither a leave nor a join and
// the new snapshot holds his new name; a change is reported only when the
// site confirms it, and none is asked about when there is none.
TEST_F(ApiReading, ACheckComparesByIdAndConfirmsEveryChange)
{
    const Members before = spreadMembers(300);
    saveApiSnapshot(before);
    Members now = before;
    const auto gone = now.takeAt(10);
    now[20].second = "Новое Имя Участника";
    now.append(qMakePair(QByteArray("/id5000000"), QByteArray("Пришедший Участник")));
    now.append(qMakePair(QByteArray("/id42"), QByteArray("DELETED"))); // a deleted account keeps the name the API gives it
    site.setMembers("club1", now);
    newRequests();

    RunCheck(state, context, reporter);

    ASSERT_FALSE(reporter.events.isEmpty());
    EXPECT_EQ(reporter.events.mid(1), (QByteArrayList{"---вышел " + gone.second + " (" + gone.first + ")",
                                                      "---вошел DELETED (/id42)",
                                                      "---вошел Пришедший Участник (/id5000000)", ""}));
    EXPECT_EQ(reporter.messages, QStringList{summaryThreeLines(1, 2)});
    EXPECT_EQ(folder.read(SnapshotNamesFile), namesText(byId(now)));
    EXPECT_EQ(folder.read(SnapshotLinksFile), linksText(byId(now)));
    EXPECT_EQ(readSnapshot(folder.dir()).source, MemberSourceKind::Api);
    EXPECT_EQ(state.snapshotNames.text(), namesText(byId(now)));
    // The look-up, the reading (four batches in one request), one confirmation.
    EXPECT_TRUE(requestCount(newRequests().size(), 2 + 1 + 1));

    // Nothing changed: nothing to confirm.
    reporter = RecordingReporter();
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.events.mid(1), QByteArrayList{""});
    EXPECT_TRUE(requestCount(newRequests().size(), 2 + 1));
}

namespace {

// A source that reads nothing and answers membership from a list: what the
// comparison is given to confirm, and what it makes of the answers.
class ScriptedMembership final : public MemberSource
{
public:
    MemberSourceKind kind() const override { return MemberSourceKind::Api; }
    ScrapeResult read(const ScrapeProgress &, const std::atomic_bool *) override { return {}; }
    MembershipAnswer membersAmong(const std::vector<qint64> &ids, const std::atomic_bool *) override
    {
        asked = ids;
        MembershipAnswer answer;
        answer.status = status;
        answer.reason = QStringLiteral("нет ответа");
        for (const qint64 id : ids)
            if (members.contains(id))
                answer.members.push_back(id);
        return answer;
    }

    QSet<qint64> members;
    MembershipAnswer::Status status = MembershipAnswer::Status::Answered;
    std::vector<qint64> asked;
};

} // namespace

// What the comparison by id does with each answer of the confirmation: a
// leave not confirmed stays with its old name and link, a join not
// confirmed is left out, a rename is no change, lines without an id are kept
// as they are; a confirmation that fails or is cancelled changes nothing.
TEST_F(ApiReading, TheSavedListIsCorrectedToWhatWasConfirmed)
{
    struct Case
    {
        const char *what;
        QByteArrayList snapshotNames, snapshotLinks;
        QByteArrayList readNames, readLinks;
        QSet<qint64> membersNow;
        MembershipAnswer::Status answer;
        std::vector<qint64> asked;
        QByteArrayList lines;
        QByteArrayList savedNames, savedLinks; // empty with no lines: nothing saved
        ScrapeResult::Status status;
    };
    using S = ScrapeResult::Status;
    using A = MembershipAnswer::Status;
    const Case cases[] = {
        {"a rename is no change", {"Анна", "Борис"}, {"/id1", "/id2"}, {"Анна", "Борис Новый"}, {"/id1", "/id2"}, {},
         A::Answered, {}, {""}, {"Анна", "Борис Новый"}, {"/id1", "/id2"}, S::Completed},
        {"a leave and a join, both confirmed", {"Анна", "Борис"}, {"/id1", "/id2"}, {"Анна", "Вера"}, {"/id1", "/id3"},
         {1, 3}, A::Answered, {2, 3}, {"---вышел Борис (/id2)", "---вошел Вера (/id3)", ""}, {"Анна", "Вера"},
         {"/id1", "/id3"}, S::Completed},
        {"a leave not confirmed stays with its old name", {"Анна", "Борис", "Вера"}, {"/id1", "/id2", "/id3"},
         {"Анна", "Вера"}, {"/id1", "/id3"}, {1, 2, 3}, A::Answered, {2}, {""}, {"Анна", "Борис", "Вера"},
         {"/id1", "/id2", "/id3"}, S::Completed},
        {"a join not confirmed is left out", {"Анна"}, {"/id1"}, {"Анна", "Гость", "Дина"}, {"/id1", "/id7", "/id9"},
         {1, 9}, A::Answered, {7, 9}, {"---вошел Дина (/id9)", ""}, {"Анна", "Дина"}, {"/id1", "/id9"}, S::Completed},
        {"lines without an id stay, unreported", {"Анна", "Старая строка", "Борис"}, {"/id1", "/durov", "/id2"},
         {"Анна"}, {"/id1"}, {1}, A::Answered, {2}, {"---вышел Борис (/id2)", ""}, {"Анна", "Старая строка"},
         {"/id1", "/durov"}, S::Completed},
        {"a confirmation that fails", {"Анна"}, {"/id1"}, {"Борис"}, {"/id2"}, {2}, A::Failed, {1, 2}, {}, {}, {},
         S::Failed},
        {"a confirmation cancelled", {"Анна"}, {"/id1"}, {"Борис"}, {"/id2"}, {2}, A::Cancelled, {1, 2}, {}, {}, {},
         S::Cancelled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder.dir().removeRecursively();
        QDir().mkpath(folder.dir().path());
        ScriptedMembership source;
        source.members = c.membersNow;
        source.status = c.answer;
        ScrapeResult reading;
        reading.status = ScrapeResult::Status::Completed;
        reading.source = MemberSourceKind::Api;
        reading.names = c.readNames;
        reading.links = c.readLinks;
        const CheckOutcome outcome = compareAndSave(c.snapshotNames, c.snapshotLinks, std::move(reading), context,
                                                    nullptr, {MemberSourceKind::Api, &source});
        EXPECT_EQ(outcome.status, c.status) << qPrintable(outcome.reason);
        EXPECT_EQ(source.asked, c.asked);
        QByteArrayList lines;
        for (const EventLine &line : outcome.lines)
            lines.append(line.text);
        EXPECT_EQ(lines, c.lines);
        if (c.status == S::Completed) {
            EXPECT_TRUE(outcome.saved);
            EXPECT_EQ(outcome.names, c.savedNames);
            EXPECT_EQ(outcome.links, c.savedLinks);
            EXPECT_EQ(folder.read(SnapshotNamesFile), text::joinLines(c.savedNames));
            EXPECT_EQ(folder.read(SnapshotLinksFile), text::joinLines(c.savedLinks));
        } else {
            EXPECT_FALSE(outcome.saved);
            EXPECT_EQ(folder.entries(), QStringList{});
        }
        if (c.status == S::Failed) {
            EXPECT_EQ(outcome.reason, QStringLiteral("не удалось подтвердить изменения: нет ответа"));
        }
    }
}

namespace {

// Who left and joined during a reading, as the site logged it.
struct ChurnSeen
{
    std::set<qint64> left;
    std::set<qint64> joined;
};

ChurnSeen churnOf(const QList<FakeSite::Change> &changes)
{
    ChurnSeen seen;
    for (const FakeSite::Change &change : changes)
        (change.left ? seen.left : seen.joined).insert(idOf(change.link));
    return seen;
}

// A reading made while members came and went (`churn`): each member once,
// in the order of the ids, with his name; nobody who stayed throughout is
// missing, nobody who never was a member is there.
void expectReadThroughChurn(const ScrapeResult &result, const Members &members, const ChurnSeen &churn)
{
    std::map<qint64, QByteArray> read;
    for (qsizetype i = 0; i < result.links.size(); ++i) {
        const qint64 id = idOf(result.links.at(i).toByteArray());
        ASSERT_GT(id, 0) << result.links.at(i).toByteArray().constData();
        EXPECT_TRUE(read.emplace(id, result.names.at(i).toByteArray()).second) << "read twice: " << id;
        if (i > 0) {
            EXPECT_LT(idOf(result.links.at(i - 1).toByteArray()), id) << "in the order of the ids";
        }
    }
    int missing = 0;
    for (const auto &[link, name] : members) {
        const qint64 id = idOf(link);
        if (churn.left.count(id))
            continue; // not there throughout
        const auto it = read.find(id);
        missing += it == read.end() ? 1 : 0;
        if (it != read.end()) {
            EXPECT_EQ(it->second, name);
        }
    }
    EXPECT_EQ(missing, 0) << "members who stayed throughout and are missing";
    QSet<qint64> ever;
    for (const auto &member : members)
        ever.insert(idOf(member.first));
    for (const qint64 id : churn.joined)
        ever.insert(id);
    for (const auto &[id, name] : read)
        EXPECT_TRUE(ever.contains(id)) << "never a member: " << id;
}

} // namespace

// Members leave (anywhere) and join (with new, larger ids) before every
// request, under several seeds: nobody who stayed during the whole reading
// is missing, nobody who never was a member is read, each member once and
// with his name, and batches that no longer join are read again.
TEST_F(ApiReading, MembersWhoStayThroughAReadingAreNeverMissing)
{
    struct Case
    {
        quint32 seed;
        int members;
        QByteArray churn;
    };
    const Case cases[] = {
        {1, 3000, "live_churn 3 3 1 1\n"},  // within the overlap
        {2, 3000, "live_churn 25 5 1 2\n"}, // past it: batches read again
        {3, 5000, "live_churn 200 2 3 3\n"}, // far past it, in bursts
        {4, 5000, "live_churn 9 30 1 4\n"}, // more join than leave
    };
    int rereads = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const QString community = QStringLiteral("lively%1").arg(c.seed);
        const Members members = spreadMembers(c.members, c.seed);
        site.setMembers(community, members);
        site.setConf(community, c.churn);
        ApiMemberSource source("vk.com/" + community.toUtf8(), Key, downloader, folder.dir(), smallBatches());
        const ScrapeResult result = source.read({}, nullptr);
        ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << qPrintable(result.reason);
        const ChurnSeen churn = churnOf(site.churnLog(community));
        ASSERT_FALSE(churn.left.empty());
        expectReadThroughChurn(result, members, churn);
        rereads += result.rereads;
        EXPECT_LE(std::abs(source.figures().reportedCount - qint64(result.links.size())), source.figures().churnSeen);
    }
    EXPECT_GT(rereads, 0) << "some batch was read again";
}

// Members who leave between the calls of one execute, more than the
// batches' overlap: the batches of a request overlap more after one that
// did not join, and the reading completes, with more requests, and nobody
// who stayed is missing.
TEST_F(ApiReading, ChangesBetweenTheCallsOfOneExecuteStillLetTheListBeRead)
{
    struct Case
    {
        quint32 seed;
        QByteArray churn; // before every call
    };
    const Case cases[] = {
        {21, "live_churn 30 0 1 21\n"}, // past the overlap from a quarter of the list on
        {22, "live_churn 40 4 1 22\n"},
        {23, "live_churn 25 25 1 23\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const QString community = QStringLiteral("calls%1").arg(c.seed);
        const Members members = spreadMembers(4000, c.seed);
        site.setMembers(community, members);
        site.setApiConf("key " + Key + "\nrate_limit 0\nchurn_per_call\n");
        site.setConf(community, c.churn);
        ApiMemberSource source("vk.com/" + community.toUtf8(), Key, downloader, folder.dir(), smallBatches());
        const ScrapeResult result = source.read({}, nullptr);
        ASSERT_EQ(result.status, ScrapeResult::Status::Completed) << qPrintable(result.reason);
        const ChurnSeen churn = churnOf(site.churnLog(community));
        expectReadThroughChurn(result, members, churn);
        EXPECT_GT(source.figures().callOverlap, smallBatches().overlap) << "the batches overlap more";
        site.setConf(community, {});
    }
}

// A reading whose batches cannot be made to join (the list moves by more
// than the re-reads can follow) is abandoned: nothing taken, nothing written.
TEST_F(ApiReading, AReadingThatCannotBeMadeWholeIsAbandoned)
{
    site.setMembers("club1", spreadMembers(3000));
    site.setConf("club1", "live_churn 600 0 1 5\n");
    ApiReadingLimits limits = smallBatches();
    limits.maxRereads = 1;
    ApiMemberSource source("vk.com/club1", Key, downloader, folder.dir(), limits);
    const ScrapeResult result = source.read({}, nullptr);
    EXPECT_EQ(result.status, ScrapeResult::Status::Failed);
    EXPECT_TRUE(result.reason.contains(QStringLiteral("повторных чтений подряд: 1"))) << qPrintable(result.reason);
    EXPECT_TRUE(result.names.isEmpty() && result.links.isEmpty());
    EXPECT_EQ(folder.entries(), QStringList{});
}

// Checks while members come and go: a line only for a member who did leave
// or join (each confirmed), nobody who stayed is lost from the saved list,
// and after a quiet check the saved list is the site's list exactly.
TEST_F(ApiReading, ChecksWhileMembersComeAndGoReportOnlyConfirmedChanges)
{
    for (const quint32 seed : {11u, 12u, 13u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const QString community = QStringLiteral("check%1").arg(seed);
        state = MonitorState();
        state.source = MemberSourceKind::Api;
        state.accessKey = Key;
        state.communityAddress = "vk.com/" + community.toUtf8();
        folder.dir().removeRecursively();
        QDir().mkpath(folder.dir().path());
        const Members members = spreadMembers(2500, seed);
        site.setMembers(community, members);
        site.setConf(community, {});
        ASSERT_EQ(ScrapeMembers(state, state.snapshotNames, false, context, reporter).status,
                  ScrapeResult::Status::Completed);
        ASSERT_EQ(readSnapshot(folder.dir()).source, MemberSourceKind::Api);

        site.setConf(community, "live_churn 12 6 1 " + QByteArray::number(seed) + '\n');
        RecordingReporter during;
        RunCheck(state, context, during);
        const ChurnSeen churn = churnOf(site.churnLog(community));
        ASSERT_TRUE(during.events.last().isEmpty() && !during.events.join('\n').contains("не завершена"))
            << during.events.join('\n').toStdString();
        QSet<qint64> current;
        for (const auto &member : site.members(community))
            current.insert(idOf(member.first));
        int unconfirmed = 0;
        for (const QByteArray &line : linesStartingWith(during.events, "---вышел "))
            unconfirmed += churn.left.count(idOf(linkOfLine(line))) && !current.contains(idOf(linkOfLine(line))) ? 0 : 1;
        for (const QByteArray &line : linesStartingWith(during.events, "---вошел "))
            unconfirmed += churn.joined.count(idOf(linkOfLine(line))) ? 0 : 1;
        EXPECT_EQ(unconfirmed, 0) << during.events.join('\n').toStdString();
        EXPECT_FALSE(linesStartingWith(during.events, "---вышел ").isEmpty());
        // Nobody who stayed is lost from the saved list.
        QSet<qint64> saved;
        for (const QByteArrayView link : state.currentLinks)
            saved.insert(idOf(link.toByteArray()));
        int lost = 0;
        for (const auto &member : members)
            lost += churn.left.count(idOf(member.first)) || saved.contains(idOf(member.first)) ? 0 : 1;
        EXPECT_EQ(lost, 0);

        site.setConf(community, {});
        RecordingReporter after;
        RunCheck(state, context, after);
        ASSERT_TRUE(after.events.last().isEmpty() && !after.events.join('\n').contains("не завершена"))
            << after.events.join('\n').toStdString();
        EXPECT_EQ(folder.read(SnapshotNamesFile), namesText(byId(site.members(community))));
        EXPECT_EQ(folder.read(SnapshotLinksFile), linksText(byId(site.members(community))));
    }
}

// No lines are ever reported across two sources, whatever the files say: a
// snapshot of the pages checked through the API, one of the API checked
// through the pages, one whose source's file was removed by hand, or whose
// links another program rewrote. The reading becomes the new snapshot.
TEST_F(ApiReading, NoSnapshotIsComparedWithAReadingOfAnotherSource)
{
    const Members before = spreadMembers(120);
    Members now = before;
    now.removeAt(3);
    now.append(qMakePair(QByteArray("/id777777"), QByteArray("Новый Участник")));
    site.setMembers("club1", now);
    site.setConf("club1", {});

    struct Case
    {
        const char *what;
        MemberSourceKind snapshot; // how it was saved
        std::function<void(const TestFolder &)> after;
        MemberSourceKind reading;
    };
    const Case cases[] = {
        {"a snapshot of the pages, read through the API", MemberSourceKind::Pages, [](const TestFolder &) {},
         MemberSourceKind::Api},
        {"a snapshot of the API, read from the pages", MemberSourceKind::Api, [](const TestFolder &) {},
         MemberSourceKind::Pages},
        {"the source's file removed by hand", MemberSourceKind::Api,
         [](const TestFolder &f) { QFile::remove(f.path(SnapshotSourceFile)); }, MemberSourceKind::Api},
        {"the links rewritten by another program, read through the API", MemberSourceKind::Api,
         [](const TestFolder &f) { f.write(SnapshotLinksFile, *f.read(SnapshotLinksFile) + "/id5\r\n"); },
         MemberSourceKind::Api},
        {"the links rewritten by another program, read from the pages", MemberSourceKind::Api,
         [](const TestFolder &f) { f.write(SnapshotLinksFile, *f.read(SnapshotLinksFile) + "/id5\r\n"); },
         MemberSourceKind::Pages},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder.dir().removeRecursively();
        QDir().mkpath(folder.dir().path());
        const Members sorted = byId(before);
        QString error;
        ASSERT_EQ(commitSnapshot(folder.dir(), LineList::fromText(namesText(sorted)), LineList::fromText(linksText(sorted)),
                                 c.snapshot, &error),
                  SnapshotCommit::Saved);
        c.after(folder);
        state = MonitorState();
        state.source = c.reading;
        state.accessKey = Key;
        state.communityAddress = "vk.com/club1";
        state.snapshotStale = true; // as at start-up: the files are read first
        reporter = RecordingReporter();

        RunCheck(state, context, reporter);

        ASSERT_EQ(reporter.events.size(), 3) << reporter.events.join('\n').toStdString();
        EXPECT_EQ(reporter.events[1], sourceChangedLine(now.size()));
        EXPECT_TRUE(linesStartingWith(reporter.events, "---").isEmpty());
        EXPECT_EQ(reporter.messages, QStringList{QString::fromUtf8(sourceChangedLine(now.size()))});
        EXPECT_EQ(readSnapshot(folder.dir()).source, c.reading);
        EXPECT_EQ(state.snapshotSource, c.reading);
        EXPECT_EQ(folder.exists(SnapshotSourceFile), c.reading == MemberSourceKind::Api);

        // The next check of the same source compares.
        reporter = RecordingReporter();
        RunCheck(state, context, reporter);
        EXPECT_EQ(reporter.events.mid(1), QByteArrayList{""});
    }
}

// At most three requests in any second of the reading and its confirmation,
// by the process's own limiter, as the site counts them.
TEST_F(ApiReading, NoSecondOfAReadingHoldsMoreThanThreeRequests)
{
    site.setApiConf("key " + Key + "\nrate_limit 3\ndelay_ms 50\n");
    const Members before = spreadMembers(2000);
    saveApiSnapshot(before);
    Members now = before;
    for (int i = 0; i < 120; ++i)
        now.removeAt(i * 7);
    site.setMembers("club1", now);
    context.apiLimits.rateLimiter = nullptr; // the process's, 3 in any second
    context.apiLimits.idsPerMembershipCall = 20;
    context.apiLimits.callsPerRequest = 2;
    newRequests();

    RunCheck(state, context, reporter);

    EXPECT_EQ(linesStartingWith(reporter.events, "---вышел ").size(), 120) << reporter.events.join('\n').toStdString();
    const QList<FakeSite::ApiRequest> requests = newRequests();
    ASSERT_GE(requests.size(), 2 + 11 + 3);
    for (const FakeSite::ApiRequest &request : requests)
        EXPECT_NE(request.outcome, QByteArray("error 6")) << "the site's own limit struck";
    for (qsizetype i = 0; i + 3 < requests.size(); ++i)
        EXPECT_GE(requests[i + 3].ms - requests[i].ms, 1000) << "requests " << i << " to " << i + 3;
}

// A cancel ends a reading in its wait for an answer; nothing stays.
TEST_F(ApiReading, ACancelEndsTheReadingAndLeavesNoFile)
{
    site.setMembers("club1", spreadMembers(50));
    site.setApiConf("key " + Key + "\nrate_limit 0\ndelay_ms 20000\n");
    std::atomic_bool cancel{false};
    ScrapeResult result;
    ApiMemberSource source("vk.com/club1", Key, downloader, folder.dir(), smallBatches());
    std::thread reading([&] { result = source.read({}, &cancel); });
    QThread::msleep(500);
    cancel = true;
    reading.join();
    EXPECT_EQ(result.status, ScrapeResult::Status::Cancelled);
    EXPECT_EQ(folder.entries(), QStringList{});
}

#ifdef Q_OS_LINUX
namespace {

QMutex messagesMutex;
QByteArray messagesSeen;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QMutexLocker lock(&messagesMutex);
    messagesSeen += message.toUtf8() + '\n';
}

} // namespace
#endif

// The key stays out of every child's command line, out of every file that
// the reading and the check leave (the snapshot's, the site's logs), out of
// the event list, the messages and whatever the program logs.
TEST_F(ApiReading, TheKeyIsNowhereButInTheRequestsBody)
{
    const Members before = spreadMembers(1500);
    saveApiSnapshot(before);
    Members now = before;
    now.removeAt(5);
    now.append(qMakePair(QByteArray("/id888888"), QByteArray("Новый Участник")));
    site.setMembers("club1", now);
    site.setApiConf("key " + Key + "\nrate_limit 0\ndelay_ms 300\n");
#ifdef Q_OS_LINUX
    messagesSeen.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
#endif
    std::atomic_bool done{false};
    std::thread check([&] {
        RunCheck(state, context, reporter);
        done = true;
    });
    [[maybe_unused]] int wgetSeen = 0; // looked at on Linux, where /proc shows the children
    while (!done) {
#ifdef Q_OS_LINUX
        for (const auto &[pid, cmdline] : test::childrenOf(::getpid())) {
            if (!cmdline.contains("wget"))
                continue;
            ++wgetSeen;
            EXPECT_FALSE(cmdline.contains(Key)) << "a command line holds the Key";
        }
#endif
        QThread::msleep(10);
    }
    check.join();
#ifdef Q_OS_LINUX
    qInstallMessageHandler(previous);
    EXPECT_GT(wgetSeen, 0) << "wget was looked at while it ran";
    EXPECT_FALSE(messagesSeen.contains(Key)) << "a message holds the Key";
#endif
    ASSERT_EQ(linesStartingWith(reporter.events, "---").size(), 2) << reporter.events.join('\n').toStdString();
    for (const QByteArray &line : reporter.events)
        EXPECT_FALSE(line.contains(Key)) << "the event list holds the Key";
    EXPECT_FALSE(reporter.messages.join(' ').toUtf8().contains(Key));
    EXPECT_FALSE(reporter.balloons.join(' ').toUtf8().contains(Key));
    EXPECT_EQ(folder.entries(), (QStringList{SnapshotNamesFile, SnapshotLinksFile, SnapshotSourceFile}));
    for (const QString &name : folder.entries())
        EXPECT_FALSE(folder.read(name)->contains(Key)) << qPrintable(name) << " holds the Key";
    EXPECT_FALSE(site.logs().contains(Key)) << "the site's logs hold the Key";
}

// A count that is off by one or a few (deleted or banned accounts, the API's
// own counting) never stops a reading that is whole by its joints: the
// checks report only the real changes, and the difference is told once, and
// again only when it changes much.
TEST_F(ApiReading, ACountOffByAFewIsToldOnceAndNeverStopsTheChecks)
{
    const Members before = spreadMembers(450);
    Members now = before;
    const auto gone = now.takeAt(17);
    now.append(qMakePair(QByteArray("/id7777777"), QByteArray("Новый Участник")));
    for (const int skew : {1, 5, -1}) {
        SCOPED_TRACE("count off by " + std::to_string(skew));
        folder.dir().removeRecursively();
        QDir().mkpath(folder.dir().path());
        state = MonitorState();
        state.source = MemberSourceKind::Api;
        state.accessKey = Key;
        state.communityAddress = "vk.com/club1";
        saveApiSnapshot(before);
        site.setMembers("club1", now);
        site.setApiCommunity("club1", "count_skew " + QByteArray::number(skew) + '\n');
        const QByteArray told = countDifferenceLine(now.size() + skew, now.size());

        reporter = RecordingReporter();
        RunCheck(state, context, reporter);
        EXPECT_EQ(reporter.events.mid(1), (QByteArrayList{"---вышел " + gone.second + " (" + gone.first + ")",
                                                          "---вошел Новый Участник (/id7777777)", told, ""}));
        EXPECT_EQ(folder.read(SnapshotLinksFile), linksText(byId(now)));
        for (int check = 2; check <= 3; ++check) {
            SCOPED_TRACE("check " + std::to_string(check));
            reporter = RecordingReporter();
            RunCheck(state, context, reporter);
            EXPECT_EQ(reporter.events.mid(1), QByteArrayList{""}) << "told once";
        }
        // A difference of another size is told again.
        site.setApiCommunity("club1", "count_skew " + QByteArray::number(skew * 40) + '\n');
        reporter = RecordingReporter();
        RunCheck(state, context, reporter);
        EXPECT_EQ(reporter.events.mid(1),
                  (QByteArrayList{countDifferenceLine(now.size() + skew * 40, now.size()), ""}));
        EXPECT_EQ(folder.read(SnapshotLinksFile), linksText(byId(now)));
    }
    site.setApiCommunity("club1", {});
}

// One change is confirmed however the API answers for one id: asked with
// user_id (a bare 0 or 1), or a bare answer where user_ids named one id.
TEST_F(ApiReading, OneChangeIsConfirmedInEitherAnswerShape)
{
    const Members before = spreadMembers(200);
    Members oneLeft = before;
    const auto gone = oneLeft.takeAt(33);
    Members oneJoined = before;
    oneJoined.append(qMakePair(QByteArray("/id6666666"), QByteArray("Пришедший Участник")));
    struct Case
    {
        const char *what;
        QByteArray conf;
        Members now;
        QByteArray line;
    };
    const Case cases[] = {
        {"one leave", "", oneLeft, "---вышел " + gone.second + " (" + gone.first + ")"},
        {"one join", "", oneJoined, "---вошел Пришедший Участник (/id6666666)"},
        {"one leave, bare answers to user_ids", "is_member_bare\n", oneLeft,
         "---вышел " + gone.second + " (" + gone.first + ")"},
        {"one join, bare answers to user_ids", "is_member_bare\n", oneJoined,
         "---вошел Пришедший Участник (/id6666666)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder.dir().removeRecursively();
        QDir().mkpath(folder.dir().path());
        saveApiSnapshot(before);
        site.setMembers("club1", c.now);
        site.setApiConf("key " + Key + "\nrate_limit 0\n" + c.conf);
        reporter = RecordingReporter();
        newRequests();
        RunCheck(state, context, reporter);
        EXPECT_EQ(reporter.events.mid(1), (QByteArrayList{c.line, ""}));
        EXPECT_EQ(folder.read(SnapshotLinksFile), linksText(byId(c.now)));
        const QList<FakeSite::ApiRequest> requests = newRequests();
        ASSERT_TRUE(requestCount(requests.size(), 2 + 1 + 1));
        EXPECT_EQ(requests.last().outcome, QByteArray("ok calls=1 failed=0")) << "the confirmation";
    }
}

// Members the API will not answer for (a deleted or banned account: error
// 18 for any call that names them): the others' changes are reported at
// once; they are kept as the snapshot had them and asked about again at
// every check, told once in a line of their own at the third, and reported
// as they are once the API answers for them.
TEST_F(ApiReading, AMemberTheApiWillNotAnswerForIsToldOnceAfterThreeChecks)
{
    const Members before = spreadMembers(300);
    Members now = before;
    const auto refusedLeave = now.takeAt(40);
    const auto leave = now.takeAt(80);
    const QPair<QByteArray, QByteArray> join{"/id5500000", "Пришедший Участник"};
    const QPair<QByteArray, QByteArray> refusedJoin{"/id5600000", "Удалённый Участник"};
    now.append(join);
    now.append(refusedJoin);
    saveApiSnapshot(before);
    site.setMembers("club1", now);
    const QByteArray errors = "member_error " + QByteArray::number(idOf(refusedLeave.first)) + " 18\nmember_error "
                              + QByteArray::number(idOf(refusedJoin.first)) + " 18\n";
    site.setApiConf("key " + Key + "\nrate_limit 0\n" + errors);
    const auto lineOf = [](const QByteArray &prefix, const QPair<QByteArray, QByteArray> &member) {
        return prefix + member.second + " (" + member.first + ")";
    };
    // What the saved list holds while the two are not answered for.
    Members kept = before;
    kept.removeOne(leave);
    kept.append(join);
    const QString reason = VkApiClient::reasonFor(ApiError::fromCode(18, "groups.isMember"));

    const QByteArrayList expected[] = {
        {lineOf("---вышел ", leave), lineOf("---вошел ", join), ""},
        {""},
        {unconfirmedLine(refusedLeave.second, refusedLeave.first, reason),
         unconfirmedLine(refusedJoin.second, refusedJoin.first, reason), ""},
        {""},
    };
    int check = 0;
    for (const QByteArrayList &lines : expected) {
        SCOPED_TRACE("check " + std::to_string(++check));
        reporter = RecordingReporter();
        RunCheck(state, context, reporter);
        EXPECT_EQ(reporter.events.mid(1), lines);
        EXPECT_TRUE(reporter.balloons.join(' ').isEmpty());
        EXPECT_EQ(folder.read(SnapshotNamesFile), namesText(byId(kept)));
        EXPECT_EQ(folder.read(SnapshotLinksFile), linksText(byId(kept)));
    }
    // The API answers for them again: their changes are reported.
    site.setApiConf("key " + Key + "\nrate_limit 0\n");
    reporter = RecordingReporter();
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.events.mid(1),
              (QByteArrayList{lineOf("---вышел ", refusedLeave), lineOf("---вошел ", refusedJoin), ""}));
    EXPECT_EQ(folder.read(SnapshotLinksFile), linksText(byId(now)));
    EXPECT_TRUE(state.unconfirmedChecks.isEmpty());
}
