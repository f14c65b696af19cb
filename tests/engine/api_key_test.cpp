// The access key as the API tells what it is: its kind asked once (a
// community's key, an application's service key, a user's key), a key that
// may not call execute reading with plain calls from the start, the
// requests a second of its kind; and a key that expires: the check that
// finds it refused tells it once, writes nothing, and a new key works. With
// the real wget against the fake site's API over real TLS.

#include "ApiMemberSource.h"
#include "ApiRateLimiter.h"
#include "ApiTestLimits.h"
#include "FakeSite.h"
#include "MemberCheck.h"
#include "MonitorState.h"
#include "RecordingReporter.h"
#include "SnapshotStore.h"
#include "TestFolder.h"
#include "WgetDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kessamont;

namespace {

// Keys the site accepts. Never printed: a failing check names them only by their kind.
const QByteArray Key = "vk1.a.Kessamont-Kind-Key_8d2f";
const QByteArray NewKey = "vk1.a.Kessamont-New-Key_77c1";

using Members = QList<QPair<QByteArray, QByteArray>>; // (link, name), by id

Members numbered(int n, int from = 1)
{
    Members members;
    for (int i = from; i < from + n; ++i)
        members.append({"/id" + QByteArray::number(i * 7), "Имя" + QByteArray::number(i) + " Фамилия"});
    return members;
}

QByteArray joined(const Members &members, bool links)
{
    QByteArray out;
    for (const auto &member : members)
        out += (links ? member.first : member.second) + "\r\n";
    return out;
}

class ApiKey : public ::testing::Test
{
protected:
    static WgetDownloader::Limits quickLimits() { return apitest::quickWgetLimits(); }

    // Small batches (ApiTestLimits.h), with no limiter unless a case asks for its kind's.
    ApiReadingLimits smallBatches() { return apitest::smallApiBatches(&noLimit); }

    void SetUp() override
    {
        ASSERT_TRUE(site.isRunning()) << qPrintable(site.error());
        site.routeProcessTraffic();
    }

    // The requests that the site saw since the last look: "<method> <outcome>".
    QByteArrayList newRequests()
    {
        const QList<FakeSite::ApiRequest> all = site.apiRequests();
        QByteArrayList fresh;
        for (const FakeSite::ApiRequest &request : all.mid(m_seen))
            fresh.append(request.method + ' ' + request.outcome);
        m_seen = int(all.size());
        return fresh;
    }

    // A community watched through the API with `key` (its kind to be asked,
    // as at start-up), its snapshot of `members` saved.
    void watch(const QByteArray &key, const Members &members)
    {
        context.apiLimits = smallBatches();
        state.source = MemberSourceKind::Api;
        state.accessKey = key;
        state.communityAddress = "vk.com/club1";
        state.keyProfile.reset();
        reporter.trayShown = true;
        QString error;
        ASSERT_EQ(commitSnapshot(folder.dir(), LineList::fromText(joined(members, false)),
                                 LineList::fromText(joined(members, true)), MemberSourceKind::Api, &error),
                  SnapshotCommit::Saved);
        ASSERT_TRUE(loadSnapshot(state, context));
    }

    // A reporter afresh, the main window in the tray.
    void freshReporter()
    {
        reporter = RecordingReporter();
        reporter.trayShown = true;
    }

    FakeSite site{FakeSite::Api::OverTls};
    TestFolder folder;
    WgetDownloader downloader{folder.dir(), quickLimits()};
    ApiRateLimiter noLimit{1000, 1000};
    EngineContext context{folder.dir(), downloader, [] { return QTime(10, 0, 0); },
                          QLocale(QLocale::Russian, QLocale::Russia)};
    MonitorState state;
    RecordingReporter reporter;

private:
    int m_seen = 0;
};

} // namespace

// Each kind as the API tells it, and what the reading makes of it: the first
// reading asks (after the look-up), the next ones with the profile kept ask
// nothing; a service key that the API refuses execute reads with plain
// calls from the start, without a refused execute among its requests.
TEST_F(ApiKey, TheKindIsAskedOnceAndDecidesHowTheListIsRead)
{
    struct Case
    {
        const char *kind; // as api.conf names it
        ApiKeyProfile profile;
        QByteArrayList asking; // the requests that ask, after the look-up's two
    };
    const Case cases[] = {
        {"community", {ApiKeyKind::Community, true, 20}, {"groups.getTokenPermissions ok"}},
        {"user", {ApiKeyKind::User, true, 3}, {"groups.getTokenPermissions error 15", "users.get ok"}},
        {"service",
         {ApiKeyKind::Service, false, 3},
         {"groups.getTokenPermissions error 28", "users.get ok", "execute error 28"}},
    };
    const Members members = numbered(345);
    site.setMembers("club1", members);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        site.setApiConf("key " + Key + ' ' + c.kind + "\nrate_limit 0\n");
        newRequests();

        ApiMemberSource first("vk.com/club1", Key, downloader, folder.dir(), smallBatches(), std::nullopt);
        const ScrapeResult read = first.read({}, nullptr);
        ASSERT_EQ(read.status, ScrapeResult::Status::Completed) << qPrintable(read.reason);
        EXPECT_EQ(read.names.size(), members.size());
        ASSERT_TRUE(read.keyProfile);
        EXPECT_EQ(read.keyProfile->kind, c.profile.kind);
        EXPECT_EQ(read.keyProfile->execute, c.profile.execute);
        EXPECT_EQ(read.keyProfile->requestsPerSecond, c.profile.requestsPerSecond);
        const QByteArrayList requests = newRequests();
        ASSERT_GT(requests.size(), 2 + c.asking.size());
        EXPECT_EQ(requests.mid(2, c.asking.size()), c.asking);
        const QByteArrayList reading = requests.mid(2 + c.asking.size());
        for (const QByteArray &request : reading) {
            EXPECT_TRUE(request.endsWith(" ok") || request.contains(" ok ")) << request.toStdString();
            EXPECT_EQ(request.startsWith("execute"), c.profile.execute) << request.toStdString();
        }

        // Kept: the next reading asks nothing, and reads the same way at once.
        ApiMemberSource next("vk.com/club1", Key, downloader, folder.dir(), smallBatches(), read.keyProfile);
        const ScrapeResult again = next.read({}, nullptr);
        ASSERT_EQ(again.status, ScrapeResult::Status::Completed) << qPrintable(again.reason);
        EXPECT_EQ(again.keyProfile, read.keyProfile);
        const QByteArrayList nextRequests = newRequests();
        EXPECT_EQ(nextRequests.mid(2), reading);
    }
}

// The requests a second follow the key's kind, as the site counts them: a
// community's key up to 20, a user's and a service key 3, each through the
// process's limiter of its rate.
TEST_F(ApiKey, TheRequestsASecondFollowTheKind)
{
    struct Case
    {
        const char *kind;
        int perSecond;
    };
    const Members members = numbered(900);
    site.setMembers("club1", members);
    for (const Case &c : {Case{"community", 20}, Case{"user", 3}, Case{"service", 3}}) {
        SCOPED_TRACE(c.kind);
        site.setApiConf("key " + Key + ' ' + c.kind + "\nrate_limit " + QByteArray::number(c.perSecond) + "\n");
        ApiReadingLimits limits = smallBatches();
        limits.rateLimiter = nullptr; // the kind's own
        limits.callsPerRequest = 1;
        const qsizetype before = site.apiRequests().size();
        ApiMemberSource source("vk.com/club1", Key, downloader, folder.dir(), limits, std::nullopt);
        const ScrapeResult read = source.read({}, nullptr);
        ASSERT_EQ(read.status, ScrapeResult::Status::Completed) << qPrintable(read.reason);
        const QList<FakeSite::ApiRequest> requests = site.apiRequests().mid(before);
        for (const FakeSite::ApiRequest &request : requests)
            EXPECT_NE(request.outcome, QByteArray("error 6")) << "the site's own limit struck";
        // From the first request that the kind's limiter sent on (the look-up
        // and the questions go at the unknown kind's 3).
        for (qsizetype i = 2; i + c.perSecond < requests.size(); ++i)
            EXPECT_GE(requests[i + c.perSecond].ms - requests[i].ms, 1000) << "requests " << i;
    }
}

// A key that expires between two checks: the check that finds it refused
// says so once (its line, and a balloon from the tray), reports nobody as
// gone and writes nothing; the checks wait for a new key, and the first
// check with one works and reports what changed meanwhile.
TEST_F(ApiKey, AnExpiredKeyIsToldOnceAndANewKeyWorks)
{
    const Members before = numbered(250);
    site.setMembers("club1", before);
    site.setApiConf("key " + Key + " user\nkey " + NewKey + " community\nrate_limit 0\n");
    watch(Key, before);
    RunCheck(state, context, reporter);
    ASSERT_TRUE(state.keyProfile);
    EXPECT_EQ(state.keyProfile->kind, ApiKeyKind::User);
    EXPECT_FALSE(state.keyRefused);

    // The hour is over; meanwhile one member left and one joined.
    Members now = before.mid(1) + numbered(1, 1000);
    site.setMembers("club1", now);
    site.setApiConf("key " + Key + " user expires_ms 0\nkey " + NewKey + " community\nrate_limit 0\n");
    const QByteArray names = folder.read(SnapshotNamesFile).value_or("(none)");
    freshReporter();
    RunCheck(state, context, reporter);
    const QByteArray told = "Проверка не завершена: ключ доступа истёк (ошибка 5): вставьте новый ключ — «Настройки» → "
                            "«Источник списка участников…»; до тех пор проверки не проводятся. Список участников "
                            "не изменён.";
    EXPECT_EQ(reporter.events, (QByteArrayList{"10:00:00: проведена проверка.", told, ""}));
    EXPECT_EQ(reporter.balloons,
              QStringList{QStringLiteral("Ключ доступа истёк: вставьте новый — «Настройки» → «Источник списка участников…»")});
    EXPECT_TRUE(state.keyRefused);
    EXPECT_EQ(folder.read(SnapshotNamesFile).value_or("(none)"), names) << "nothing written";

    // Told once: another reading refused (were one started) adds nothing but its check line.
    freshReporter();
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.events, QByteArrayList{"10:00:00: проведена проверка."});
    EXPECT_TRUE(reporter.balloons.isEmpty());

    // A new key, as the settings give it: its kind is asked anew, and the check works.
    state.accessKey = NewKey;
    state.keyProfile.reset();
    state.keyRefused = false;
    freshReporter();
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.events,
              (QByteArrayList{"10:00:00: проведена проверка.", "Проверки снова проходят.",
                              "---вышел " + before.first().second + " (" + before.first().first + ")",
                              "---вошел " + now.last().second + " (" + now.last().first + ")", ""}));
    EXPECT_EQ(folder.read(SnapshotNamesFile).value_or("(none)"), joined(now, false));
    ASSERT_TRUE(state.keyProfile);
    EXPECT_EQ(state.keyProfile->kind, ApiKeyKind::Community);
}

// A key refused for another reason than its age: the same stop, in its own words.
TEST_F(ApiKey, ARevokedKeyIsToldAsRefused)
{
    site.setMembers("club1", numbered(20));
    site.setApiConf("key " + Key + "\nrate_limit 0\n");
    watch("vk1.a.revoked", numbered(20));

    RunCheck(state, context, reporter);

    ASSERT_EQ(reporter.events.size(), 3);
    EXPECT_TRUE(reporter.events[1].contains("VK API не принял ключ доступа (ошибка 5)")) << reporter.events[1].toStdString();
    EXPECT_TRUE(reporter.events[1].contains("«Настройки» → «Источник списка участников…»"));
    EXPECT_EQ(reporter.balloons, QStringList{QStringLiteral(
                                     "Ключ доступа не принят: вставьте новый — «Настройки» → «Источник списка участников…»")});
    EXPECT_TRUE(state.keyRefused);
}
