// The VK API client against the fake site's API over real TLS, through the
// real wget: the error table, the rate limit as the site saw it, the key's
// secrecy, execute's partial errors and the community lookup.

#include "ApiRateLimiter.h"
#include "CommunityLookup.h"
#include "FakeSite.h"
#include "ProcessTable.h"
#include "ServiceConfig.h"
#include "TestFolder.h"
#include "VkApiAnswers.h"
#include "VkApiClient.h"
#include "WgetDownloader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

using namespace kessamont;
using Kind = ApiError::Kind;
using Outcome = CommunityLookup::Outcome;

namespace {

// The key the site accepts. Never printed: a failing check names it only as "Key".
const QByteArray Key = "vk1.a.Kessamont-Test-Key_7f3c9b2e41d8";

// The members of a generated community: "/id<i>" named "Имя<i> Фамилия<i>".
QByteArray membersFile(int first, int count)
{
    QByteArray out;
    for (int i = first; i < first + count; ++i)
        out += "/id" + QByteArray::number(i) + "\tИмя" + QByteArray::number(i) + " Фамилия" + QByteArray::number(i) + '\n';
    return out;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(content);
}

class VkApi : public ::testing::Test
{
protected:
    static WgetDownloader::Limits quickLimits()
    {
        WgetDownloader::Limits limits;
        limits.networkTimeoutSec = 10;
        limits.runLimitMs = 60000;
        return limits;
    }

    // The pages' pauses, scaled down: the schedule stays, the seconds go.
    static ApiLimits quickApiLimits()
    {
        ApiLimits limits;
        limits.retryPausesMs = {20, 40, 80};
        return limits;
    }

    void SetUp() override
    {
        ASSERT_TRUE(site.isRunning()) << qPrintable(site.error());
        site.routeProcessTraffic();
        // The error table counts tries, not time: no limit at either end.
        site.setApiConf("key " + Key + "\nrate_limit 0\n");
        writeFile(QDir(site.dataDir()).filePath(QStringLiteral("club1.members")), membersFile(1, 5));
    }

    // Under Wine, wget.exe now and then gives up a TLS handshake on its own
    // ("SSL handshake timed out" at once: its timeout thread misfires), a
    // failure that never reaches the site. The client tries such a request
    // again, as it must; but the retries it spends are not the case's. A case
    // is therefore run again, with its faults counted afresh, while a tunnel
    // failed during it: the tunnels opened since the last look, less the
    // requests that came through them.
    int failedTunnels()
    {
        const QStringList requests = site.requests();
        site.clearRequests();
        qsizetype tunnels = 0;
        qsizetype through = 0;
        for (const QString &request : requests) {
            tunnels += request == QStringLiteral("CONNECT api.vk.com:443") ? 1 : 0;
            through += request.startsWith(QStringLiteral("POST /method/")) ? 1 : 0;
        }
        return int(tunnels - through);
    }

    // Runs `attempt` (which sets the site's faults from `conf`) until no
    // tunnel failed during it, at most five times.
    template<typename Attempt>
    void withoutFailedTunnels(const QByteArray &conf, const Attempt &attempt)
    {
        for (int run = 1;; ++run) {
            // A comment of its own: the configuration is new, its counts start afresh.
            site.setApiConf(conf + "\n# run " + QByteArray::number(run) + '\n');
            failedTunnels();
            newRequests();
            attempt();
            const int failed = failedTunnels();
            if (failed == 0)
                return;
            ASSERT_LT(run, 5) << "a TLS tunnel failed in five runs in a row";
            std::printf("(a TLS tunnel failed: the case runs again)\n");
        }
    }

    // The requests the site saw since the last look.
    int newRequests()
    {
        const int all = int(site.apiRequests().size());
        const int fresh = all - m_seen;
        m_seen = all;
        return fresh;
    }

    FakeSite site{FakeSite::Api::OverTls};
    TestFolder folder;
    WgetDownloader downloader{folder.dir(), quickLimits()};
    ApiRateLimiter noLimit{1000, 1000};
    VkApiClient client{downloader, folder.dir(), Key, quickApiLimits(), &noLimit};

private:
    int m_seen = 0;
};

ApiParams membersOf(const QByteArray &group, int offset = 0, int count = 1000)
{
    return {{"group_id", group},
            {"offset", QByteArray::number(offset)},
            {"count", QByteArray::number(count)},
            {"sort", "id_asc"},
            {"fields", "sex"}};
}

ApiParams executeOf(const QList<QPair<QByteArray, QJsonObject>> &calls)
{
    return {{"code", VkApiClient::executeCode(calls)}};
}

// Passes every run to the real downloader and keeps what went in and came out.
class RecordingDownloader final : public Downloader
{
public:
    explicit RecordingDownloader(Downloader &inner)
        : m_inner(inner)
    {
    }
    DownloadOutcome download(const DownloadRequest &request) override
    {
        const DownloadOutcome outcome = m_inner.download(request);
        const std::lock_guard lock(m_mutex);
        m_seen += request.url + ' ' + request.pageFile.toUtf8() + ' ' + request.logFile.toUtf8() + ' '
                  + request.postFile.toUtf8() + ' ' + outcome.messages + ' ' + outcome.error.toUtf8() + '\n';
        m_messages += outcome.messages;
        return outcome;
    }
    QByteArray seen() const
    {
        const std::lock_guard lock(m_mutex);
        return m_seen;
    }
    QByteArray messages() const
    {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    Downloader &m_inner;
    mutable std::mutex m_mutex;
    QByteArray m_seen;
    QByteArray m_messages;
};

#ifdef Q_OS_WIN
// What a file's access list grants: the accounts allowed (as SID strings),
// the entries of any other kind, and whether the folder's entries are kept out.
struct FileAccess
{
    QStringList allowedSids;
    int otherAces = 0;
    bool isProtected = false;
};

QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString out = QString::fromWCharArray(text);
    LocalFree(text);
    return out;
}

std::optional<FileAccess> fileAccess(const QString &path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor)
        != ERROR_SUCCESS)
        return std::nullopt; // the file went, or is open without sharing
    FileAccess access;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision))
        access.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        const auto *header = static_cast<ACE_HEADER *>(ace);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
            access.allowedSids.append(sidText(&static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart));
        else
            ++access.otherAces;
    }
    LocalFree(descriptor);
    return access;
}

QString currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size ? size : 1);
    QString sid;
    if (GetTokenInformation(token, TokenUser, user.data(), size, &size))
        sid = sidText(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
    CloseHandle(token);
    return sid;
}
#endif

QPair<QByteArray, QJsonObject> getMembersCall(const QByteArray &group, int offset, int count)
{
    return {"groups.getMembers",
            QJsonObject{{"group_id", QString::fromLatin1(group)}, {"offset", offset}, {"count", count},
                        {"sort", "id_asc"}, {"fields", "sex"}}};
}

} // namespace

// Every error the API or the way to it can give: the kind, the reason, and
// how often the request went out (again only where another try can help).
TEST_F(VkApi, ErrorTableGivesTheRightReasonAfterTheRightNumberOfTries)
{
    struct Case
    {
        const char *faults; // api.conf lines beyond the key
        const char *method;
        Kind kind;
        int code;
        int httpStatus;
        int tries;
        const char *reasonHas; // nullptr: a successful call
    };
    const Case cases[] = {
        // Busy: another try after each pause, then the reason with the tries.
        {"fault groups.getMembers error:6", "groups.getMembers", Kind::Busy, 6, 0, 4, "ошибка 6, попыток: 4"},
        {"fault groups.getMembers error:9", "groups.getMembers", Kind::Busy, 9, 0, 4, "попыток: 4"},
        {"fault groups.getMembers error:10", "groups.getMembers", Kind::Busy, 10, 0, 4, "повторите проверку позже"},
        {"fault execute error:10", "execute", Kind::Busy, 10, 0, 4, "попыток: 4"},
        {"fault groups.getMembers http:503", "groups.getMembers", Kind::Busy, 0, 503, 4, "кодом 503"},
        {"fault groups.getMembers http:500", "groups.getMembers", Kind::Busy, 0, 500, 4, "попыток: 4"},
        {"fault groups.getMembers http:502", "groups.getMembers", Kind::Busy, 0, 502, 4, "попыток: 4"},
        {"fault groups.getMembers error:6 once", "groups.getMembers", Kind::None, 0, 0, 2, nullptr},
        {"fault groups.getMembers http:503 1\nfault groups.getMembers error:9 2", "groups.getMembers", Kind::None,
         0, 0, 3, nullptr},
        {"fault groups.getMembers error:10 1\nfault groups.getMembers error:10 2\nfault groups.getMembers error:10 3",
         "groups.getMembers", Kind::None, 0, 0, 4, nullptr},
        // Not JSON, or JSON cut short: another try too.
        {"fault groups.getMembers not_json", "groups.getMembers", Kind::NotJson, 0, 0, 4, "не в формате JSON"},
        {"fault groups.getMembers not_json once", "groups.getMembers", Kind::None, 0, 0, 2, nullptr},
        {"fault groups.getMembers truncated", "groups.getMembers", Kind::Truncated, 0, 0, 4, "не целиком"},
        {"fault execute truncated once", "execute", Kind::None, 0, 0, 2, nullptr},
        // A well-formed answer of another shape would repeat: once.
        {"fault groups.getMembers no_envelope", "groups.getMembers", Kind::WrongShape, 0, 0, 1, "неожиданного вида"},
        {"fault execute wrong_shape", "execute", Kind::WrongShape, 0, 0, 1, "неожиданного вида"},
        // The rest end the call at once, with what to do.
        {"fault groups.getMembers error:5", "groups.getMembers", Kind::KeyRefused, 5, 0, 1, "вставьте новый ключ: «Настройки» → «Источник списка участников…»"},
        {"fault groups.getMembers error:29", "groups.getMembers", Kind::RateLimit, 29, 0, 1, "через сутки"},
        {"fault groups.getMembers error:15", "groups.getMembers", Kind::AccessDenied, 15, 0, 1, "скрывает список"},
        {"fault groups.getMembers error:203", "groups.getMembers", Kind::AccessDenied, 203, 0, 1, "закрыто"},
        {"fault groups.getMembers error:30", "groups.getMembers", Kind::AccessDenied, 30, 0, 1, "ошибка 30"},
        {"fault groups.getMembers error:100", "groups.getMembers", Kind::NotFound, 100, 0, 1, "проверьте адрес"},
        {"fault groups.getMembers error:125", "groups.getMembers", Kind::NotFound, 125, 0, 1, "не нашёл сообщество"},
        {"fault groups.getMembers error:14", "groups.getMembers", Kind::Captcha, 14, 0, 1, "откройте vk.com"},
        {"fault groups.getMembers error:17", "groups.getMembers", Kind::Validation, 17, 0, 1, "подтвердить вход"},
        {"fault execute error:13", "execute", Kind::TooBig, 13, 0, 1, "ошибка 13"},
        {"fault execute error:28", "execute", Kind::MethodUnavailable, 28, 0, 1, "execute"},
        {"fault execute error:3", "execute", Kind::MethodUnavailable, 3, 0, 1, "execute"},
        {"fault groups.getMembers error:28", "groups.getMembers", Kind::KeyRefused, 28, 0, 1, "ключ"},
        {"fault groups.getMembers error:1", "groups.getMembers", Kind::OtherApiError, 1, 0, 1, "ошибкой 1"},
        {"fault groups.getMembers http:404", "groups.getMembers", Kind::HttpError, 0, 404, 1, "кодом 404"},
        // The real answers of the site, not injected.
        {"", "groups.getMembers", Kind::None, 0, 0, 1, nullptr},
        {"", "groups.noSuchMethod", Kind::OtherApiError, 3, 0, 1, "ошибкой 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " / " + c.faults);
        const QByteArray method = c.method;
        ApiAnswer answer;
        int seen = 0;
        withoutFailedTunnels("key " + Key + "\nrate_limit 0\n" + c.faults, [&] {
            answer = method == "execute" ? client.call(method, executeOf({getMembersCall("club1", 0, 3)}))
                                         : client.call(method, membersOf("club1"));
            seen = newRequests();
        });
        EXPECT_EQ(answer.error.kind, c.kind) << qPrintable(answer.error.reason);
        EXPECT_EQ(answer.error.code, c.code);
        EXPECT_EQ(answer.error.httpStatus, c.httpStatus);
        EXPECT_EQ(answer.tries, c.tries);
        EXPECT_EQ(seen, c.tries) << "requests the site saw";
        if (c.reasonHas) {
            EXPECT_TRUE(answer.error.reason.contains(QString::fromUtf8(c.reasonHas))) << qPrintable(answer.error.reason);
            EXPECT_TRUE(answer.response.isUndefined()) << "no response with an error";
        } else if (method == "execute") {
            EXPECT_EQ(answer.response.toArray().size(), 1);
        } else {
            const std::optional<ApiMemberPage> page = memberPage(answer.response);
            ASSERT_TRUE(page.has_value());
            EXPECT_EQ(page->count, 5);
            EXPECT_EQ(page->members.size(), 5);
        }
        EXPECT_FALSE(answer.error.reason.toUtf8().contains(Key)) << "the reason holds the Key";
        EXPECT_EQ(folder.entries(), QStringList()) << "the request's files are gone";
    }
}

// An answer whose envelope is right but whose response has another shape
// than the method's: the caller's check turns it down, never an empty list.
TEST_F(VkApi, ResponseOfTheWrongShapeIsNoList)
{
    site.setApiConf("key " + Key + "\nrate_limit 0\nfault * wrong_shape\n");
    const ApiParams params{{"group_id", "club1"}, {"fields", "sex"}, {"user_ids", "1,2"}};
    const ApiAnswer page = client.call("groups.getMembers", params);
    const ApiAnswer groups = client.call("groups.getById", params);
    const ApiAnswer memberOrNot = client.call("groups.isMember", params);
    ASSERT_TRUE(page.ok() && groups.ok() && memberOrNot.ok());
    EXPECT_FALSE(memberPage(page.response).has_value());
    EXPECT_FALSE(groupsById(groups.response).has_value());
    EXPECT_FALSE(membership(memberOrNot.response).has_value());
    site.setApiConf("key " + Key + "\nrate_limit 0\n");
    // Fields that are none of the user object's: bare ids, no list of members.
    ApiParams undocumented = membersOf("club1");
    undocumented.last().second = "first_name,last_name";
    const ApiAnswer ids = client.call("groups.getMembers", undocumented);
    ASSERT_TRUE(ids.ok()) << qPrintable(ids.error.reason);
    EXPECT_TRUE(ids.response.toObject().value("items").toArray().first().isDouble());
    EXPECT_FALSE(memberPage(ids.response).has_value());
    const ApiAnswer right = client.call("groups.isMember", {{"group_id", "club1"}, {"user_ids", "1,7,5"}});
    const std::optional<QList<ApiMembership>> members = membership(right.response);
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 3);
    EXPECT_TRUE(members->at(0).member);
    EXPECT_FALSE(members->at(1).member);
    EXPECT_EQ(members->at(2).userId, 5);
}

// The version that every request names, and members known by their ids.
TEST_F(VkApi, RequestsNameThePinnedVersionAndMembersComeById)
{
    writeFile(QDir(site.dataDir()).filePath(QStringLiteral("mixed.members")),
              "/id30\tВера Павлова\n/id4\tМария\n/durov\tПавел Дуров\n/id4\tДубль Строки\n");
    const ApiAnswer answer = client.call("groups.getMembers", membersOf("mixed"));
    ASSERT_TRUE(answer.ok()) << qPrintable(answer.error.reason);
    const std::optional<ApiMemberPage> page = memberPage(answer.response);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->members.size(), 3);
    EXPECT_EQ(page->count, 3);
    EXPECT_EQ(page->members[0].id, 4);
    EXPECT_EQ(page->members[0].firstName, QStringLiteral("Мария"));
    EXPECT_EQ(page->members[0].lastName, QString());
    EXPECT_EQ(page->members[1].id, 30);
    EXPECT_EQ(page->members[1].lastName, QStringLiteral("Павлова"));
    EXPECT_GE(page->members[2].id, 1000000000) << "a link without an id gets one of its own";
    for (const FakeSite::ApiRequest &request : site.apiRequests())
        EXPECT_EQ(request.version, config::ApiVersion);
}

// execute: the calls of the code the program sends, each failed one false
// in the response and classified among the execute errors.
TEST_F(VkApi, ExecuteReportsEachFailedCallClassified)
{
    site.setApiConf("key " + Key + "\nkey service-key-1 service\nrate_limit 0\nexecute_max_members 4\n"
                    "fault groups.getMembers error:15 2\nfault groups.getMembers error:6 3\n");
    const ApiAnswer answer = client.call(
        "execute", executeOf({getMembersCall("club1", 0, 2), getMembersCall("club1", 2, 2), getMembersCall("club1", 4, 2),
                              getMembersCall("club1", 4, 2)}));
    ASSERT_TRUE(answer.ok()) << qPrintable(answer.error.reason);
    const QJsonArray results = answer.response.toArray();
    ASSERT_EQ(results.size(), 4);
    EXPECT_EQ(results[1], QJsonValue(false));
    EXPECT_EQ(results[2], QJsonValue(false));
    ASSERT_EQ(answer.executeErrors.size(), 2);
    EXPECT_EQ(answer.executeErrors[0].kind, Kind::AccessDenied);
    EXPECT_EQ(answer.executeErrors[0].code, 15);
    EXPECT_EQ(answer.executeErrors[0].method, QByteArray("groups.getMembers"));
    EXPECT_FALSE(answer.executeErrors[0].reason.isEmpty());
    EXPECT_EQ(answer.executeErrors[1].kind, Kind::Busy);
    EXPECT_TRUE(answer.executeErrors[1].passing);
    const std::optional<ApiMemberPage> first = memberPage(results[0]);
    const std::optional<ApiMemberPage> last = memberPage(results[3]);
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->members.size(), 2);
    EXPECT_EQ(first->members[1].id, 2);
    EXPECT_EQ(last->members.size(), 1);
    EXPECT_EQ(last->members[0].id, 5);

    // More members than the site lets an execute answer with: error 13.
    const ApiAnswer tooBig = client.call(
        "execute", executeOf({getMembersCall("club1", 0, 3), getMembersCall("club1", 3, 3)}));
    EXPECT_EQ(tooBig.error.kind, Kind::TooBig);
    // More calls than execute takes.
    QList<QPair<QByteArray, QJsonObject>> many;
    for (int i = 0; i < 26; ++i)
        many.append(getMembersCall("club1", 0, 0));
    EXPECT_EQ(client.call("execute", executeOf(many)).error.kind, Kind::TooBig);
    many.removeLast();
    const ApiAnswer full = client.call("execute", executeOf(many));
    ASSERT_TRUE(full.ok()) << qPrintable(full.error.reason);
    EXPECT_EQ(full.response.toArray().size(), 25);
    // A service key may not call execute at all.
    VkApiClient service(downloader, folder.dir(), "service-key-1", quickApiLimits(), &noLimit);
    const ApiAnswer refused = service.call("execute", executeOf({getMembersCall("club1", 0, 1)}));
    EXPECT_EQ(refused.error.kind, Kind::MethodUnavailable);
    EXPECT_EQ(refused.error.code, 28);
    EXPECT_TRUE(service.call("groups.getMembers", membersOf("club1")).ok());
}

// No second in the site's log holds more than three requests, retries
// included, whether the calls come one after another or from two threads.
TEST_F(VkApi, NoSecondHoldsMoreThanThreeRequests)
{
    site.setApiConf("key " + Key + "\nrate_limit 3\ndelay_ms 100\n"
                    "fault groups.getById error:10 2\nfault groups.getById error:9 5\nfault groups.getById http:503 9\n");
    newRequests();
    ApiRateLimiter limiter(3, 1000);
    ApiLimits limits = quickApiLimits();
    limits.retryPausesMs = {1, 1, 1}; // retries as fast as the limiter lets them go
    std::atomic_int failures{0};
    auto calls = [&](int n) {
        VkApiClient own(downloader, folder.dir(), Key, limits, &limiter);
        for (int i = 0; i < n; ++i) {
            if (!own.call("groups.getById", {{"group_id", "club1"}}).ok())
                ++failures;
        }
    };
    std::thread other(calls, 5);
    calls(5);
    other.join();
    EXPECT_EQ(failures.load(), 0);

    const QList<FakeSite::ApiRequest> requests = site.apiRequests();
    ASSERT_EQ(requests.size(), 13) << "ten calls, three of them tried twice";
    for (const FakeSite::ApiRequest &request : requests)
        EXPECT_NE(request.outcome, QByteArray("error 6")) << "the site's own limit never struck";
    for (qsizetype i = 0; i + 3 < requests.size(); ++i)
        EXPECT_GE(requests[i + 3].ms - requests[i].ms, 1000) << "requests " << i << " to " << i + 3;
    if (HasFailure()) {
        for (const FakeSite::ApiRequest &request : requests)
            std::printf("%lld %s %s\n", request.ms, request.method.constData(), request.outcome.constData());
    }
}

// The key stays out of the tool's command line and environment, out of
// every file but the body file (0600 from its start, gone after the run),
// out of the reasons and out of what the site was told to log.
TEST_F(VkApi, KeyStaysSecret)
{
    site.setApiConf("key " + Key + "\nrate_limit 0\ndelay_ms 1500\n");
    // wget tells all it does: a user's wgetrc may ask it to.
    TestFolder rc;
    rc.write(QStringLiteral("wgetrc"), "ca_certificate = " + QDir::toNativeSeparators(site.authorityCertificate()).toUtf8()
                                           + "\ndebug = on\n");
    qputenv("WGETRC", QDir::toNativeSeparators(rc.path(QStringLiteral("wgetrc"))).toLocal8Bit());
    RecordingDownloader recorder(downloader);
    VkApiClient watched(recorder, folder.dir(), Key, quickApiLimits(), &noLimit);
    ApiAnswer answer;
    std::atomic_bool done{false};
    std::thread caller([&] {
        answer = watched.call("groups.getMembers", membersOf("club1"));
        done = true;
    });
    [[maybe_unused]] int wgetSeen = 0; // looked at on Linux, where /proc shows the children
    int bodySeen = 0;
    [[maybe_unused]] int aclSeen = 0; // the body file's access list read, on Windows
    while (!done) {
#ifdef Q_OS_LINUX
        for (const auto &[pid, cmdline] : test::childrenOf(::getpid())) {
            if (!cmdline.contains("wget"))
                continue;
            ++wgetSeen;
            EXPECT_FALSE(cmdline.contains(Key)) << "the command line of wget holds the Key";
            EXPECT_TRUE(cmdline.contains("--post-file=api-")) << "the body comes from its file";
            EXPECT_FALSE(test::processFile(pid, "environ").contains(Key)) << "the environment of wget holds the Key";
        }
#endif
        for (const QString &name : folder.entries()) {
            if (!name.endsWith(QStringLiteral(".body")))
                continue;
            ++bodySeen;
#ifdef Q_OS_LINUX
            struct stat info{};
            if (::lstat(QFile::encodeName(folder.path(name)).constData(), &info) == 0) {
                EXPECT_EQ(info.st_mode & 07777, 0600u) << qPrintable(name);
            }
#endif
#ifdef Q_OS_WIN
            // Its access list grants the user, and no other account: none
            // of the folder's (Everyone, Users, Authenticated Users). Wine,
            // where the file system keeps no access list, reads back one
            // made from the file's mode, with the system's own account.
            if (const std::optional<FileAccess> access = fileAccess(folder.path(name))) {
                ++aclSeen;
                QStringList others = access->allowedSids;
                others.removeAll(QStringLiteral("S-1-5-18"));
                EXPECT_EQ(others, QStringList{currentUserSid()}) << qPrintable(name);
                EXPECT_EQ(access->otherAces, 0) << qPrintable(name);
            }
#endif
        }
        QThread::msleep(20);
    }
    caller.join();
    ASSERT_TRUE(answer.ok()) << qPrintable(answer.error.reason);
#ifdef Q_OS_LINUX
    EXPECT_GT(wgetSeen, 0) << "wget was looked at while it ran";
#endif
    EXPECT_GT(bodySeen, 0);
#ifdef Q_OS_WIN
    EXPECT_GT(aclSeen, 0) << "the body file's access list was read";
#endif
    EXPECT_EQ(folder.entries(), QStringList()) << "no file stays";
    EXPECT_FALSE(site.logs().contains(Key)) << "the site's logs hold the Key";
    EXPECT_FALSE(recorder.messages().isEmpty());
    EXPECT_FALSE(recorder.seen().contains(Key)) << "the runs' requests or the tool's messages hold the Key";
    site.routeProcessTraffic();

    // A refused key is named in no reason either.
    const QByteArray wrong = Key + "-revoked";
    VkApiClient refused(downloader, folder.dir(), wrong, quickApiLimits(), &noLimit);
    site.setApiConf("key " + Key + "\nrate_limit 0\n");
    const ApiAnswer no = refused.call("groups.getMembers", membersOf("club1"));
    EXPECT_EQ(no.error.kind, Kind::KeyRefused);
    EXPECT_FALSE(no.error.reason.toUtf8().contains(Key)) << "the reason holds the Key";
    EXPECT_EQ(folder.entries(), QStringList());
    // Nothing is sent with a key that could not be one.
    const int before = int(site.apiRequests().size());
    for (const QByteArray &bad : {QByteArray(), QByteArray("two words"), QByteArray("line\nbreak")}) {
        VkApiClient badKey(downloader, folder.dir(), bad, quickApiLimits(), &noLimit);
        const ApiAnswer none = badKey.call("groups.getMembers", membersOf("club1"));
        EXPECT_EQ(none.error.kind, Kind::KeyRefused);
        EXPECT_EQ(none.tries, 0);
    }
    EXPECT_EQ(site.apiRequests().size(), before);
}

// A cancel ends a call in its wait for the answer, and its files go.
TEST_F(VkApi, CancelEndsTheCallAndLeavesNoFile)
{
    site.setApiConf("key " + Key + "\nrate_limit 0\ndelay_ms 20000\n");
    std::atomic_bool cancel{false};
    client.setCancelFlag(&cancel);
    ApiAnswer answer;
    std::thread caller([&] { answer = client.call("groups.getMembers", membersOf("club1")); });
    QThread::msleep(500);
    cancel = true;
    caller.join();
    EXPECT_EQ(answer.error.kind, Kind::Cancelled);
    EXPECT_EQ(answer.tries, 1);
    EXPECT_EQ(folder.entries(), QStringList());
}

TEST(VkApiAddress, CommunityIdComesFromTheAddressAsTyped)
{
    struct Case
    {
        const char *address;
        const char *groupId; // nullptr: no community
    };
    const Case cases[] = {
        {"vk.com/club123", "123"},
        {"https://vk.com/public5", "5"},
        {"http://m.vk.com/event9", "9"},
        {"VK.COM/Club12", "12"},
        {"vk.com/kessamont_demo", "kessamont_demo"},
        {"https://www.vk.com/a.b_c/", "a.b_c"},
        {"  vk.com/name  ", "name"},
        {"vk.com/name?w=wall-1_2", "name"},
        {"vkontakte.ru/name#top", "name"},
        {"m.vkontakte.ru/club7", "7"},
        {"vk.com/name/photos", "name"},
        {"kessamont_demo", "kessamont_demo"},
        {"club5", "5"},
        {"vk.com/clubhouse", "clubhouse"},
        {"", nullptr},
        {"vk.com", nullptr},
        {"https://vk.com/", nullptr},
        {"vk.com/id5", nullptr},
        {"ftp://vk.com/club1", nullptr},
        {"example.com/club1", nullptr},
        {"vk.com.evil.example/club1", nullptr},
        {"vk.com/имя", nullptr},
        {"vk.com/a b", nullptr},
        {"vk.com/wall-1_2", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        QString reason;
        const std::optional<QByteArray> id = communityIdFromAddress(QString::fromUtf8(c.address), &reason);
        if (c.groupId) {
            ASSERT_TRUE(id.has_value()) << qPrintable(reason);
            EXPECT_EQ(*id, QByteArray(c.groupId));
        } else {
            EXPECT_FALSE(id.has_value()) << id->constData();
            EXPECT_FALSE(reason.isEmpty());
        }
    }
}

// Every outcome of the lookup behind the setup dialog's "Проверить".
TEST_F(VkApi, LookupTellsEveryOutcome)
{
    const QDir data(site.dataDir());
    writeFile(data.filePath(QStringLiteral("kessamont_demo.members")), membersFile(100, 7));
    site.setApiCommunity(QStringLiteral("kessamont_demo"), "id 4242\nname Демо-сообщество\n");
    writeFile(data.filePath(QStringLiteral("club77.members")), membersFile(1, 3));
    site.setApiCommunity(QStringLiteral("hiddenclub"), "name Тайный клуб\nhidden 15\n");
    site.setApiCommunity(QStringLiteral("hidden30"), "hidden 30\n");
    site.setApiCommunity(QStringLiteral("closedclub"), "name Закрытый клуб\nclosed 1\n");
    site.setApiCommunity(QStringLiteral("openclosed"), "closed 2\nhidden 0\n");
    site.setApiCommunity(QStringLiteral("goneclub"), "deactivated deleted\n");
    site.setApiCommunity(QStringLiteral("bannedclub"), "deactivated banned\n");

    struct Case
    {
        const char *address;
        const char *faults;
        Outcome outcome;
        qint64 id;
        const char *name;
        qint64 members;
        const char *reasonHas;
        int requests;
    };
    const Case cases[] = {
        {"vk.com/kessamont_demo", "", Outcome::Found, 4242, "Демо-сообщество", 7, nullptr, 2},
        {"https://m.vk.com/KESSAMONT_DEMO?from=x#y", "", Outcome::Found, 4242, "Демо-сообщество", 7, nullptr, 2},
        {"vkontakte.ru/club77", "", Outcome::Found, 77, "Сообщество club77", 3, nullptr, 2},
        {"http://vk.com/public77/", "", Outcome::Found, 77, "Сообщество club77", 3, nullptr, 2},
        {"vk.com/openclosed", "", Outcome::Found, 0, nullptr, 0, nullptr, 2},
        {"vk.com/nosuch", "", Outcome::NoSuchCommunity, 0, nullptr, -1, "«nosuch» не найдено", 1},
        {"vk.com/club4040", "", Outcome::NoSuchCommunity, 0, nullptr, -1, "не найдено", 1},
        {"vk.com/goneclub", "", Outcome::NoSuchCommunity, 0, nullptr, -1, "удалено", 1},
        {"vk.com/bannedclub", "", Outcome::NoSuchCommunity, 0, nullptr, -1, "заблокировано", 1},
        {"vk.com/hiddenclub", "", Outcome::MembersHidden, 0, nullptr, -1, "«Тайный клуб» скрывает", 2},
        {"vk.com/hidden30", "", Outcome::MembersHidden, 0, nullptr, -1, "скрывает список", 2},
        {"vk.com/closedclub", "", Outcome::Closed, 0, nullptr, -1, "«Закрытый клуб» закрыто", 2},
        {"vk.com/id5", "", Outcome::BadAddress, 0, nullptr, -1, "страницы человека", 0},
        {"example.com/club77", "", Outcome::BadAddress, 0, nullptr, -1, "vk.com", 0},
        {"vk.com/club77", "fault groups.getById error:5", Outcome::KeyRefused, 0, nullptr, -1, "ключ", 1},
        {"vk.com/club77", "fault groups.getById error:14", Outcome::Captcha, 0, nullptr, -1, "откройте vk.com", 1},
        {"vk.com/club77", "fault groups.getMembers error:14", Outcome::Captcha, 0, nullptr, -1, "ошибка 14", 2},
        {"vk.com/club77", "fault groups.getById error:17", Outcome::ValidationRequired, 0, nullptr, -1, "вход", 1},
        {"vk.com/club77", "fault groups.getMembers error:29", Outcome::RateLimited, 0, nullptr, -1, "через сутки", 2},
        {"vk.com/club77", "fault groups.getById wrong_shape", Outcome::Failed, 0, nullptr, -1, "неожиданного вида", 1},
        {"vk.com/club77", "fault groups.getMembers wrong_shape", Outcome::Failed, 0, nullptr, -1, "неожиданного", 2},
        {"vk.com/club77", "fault groups.getById error:10", Outcome::Failed, 0, nullptr, -1, "попыток: 4", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " / " + c.faults);
        CommunityLookup lookup;
        int seen = 0;
        withoutFailedTunnels("key " + Key + "\nrate_limit 0\n" + c.faults, [&] {
            lookup = lookUpCommunity(client, QString::fromUtf8(c.address));
            seen = newRequests();
        });
        EXPECT_EQ(lookup.outcome, c.outcome) << qPrintable(lookup.reason);
        EXPECT_EQ(seen, c.requests);
        if (c.outcome == Outcome::Found) {
            EXPECT_TRUE(lookup.reason.isEmpty());
            if (c.name) {
                EXPECT_EQ(lookup.id, c.id);
                EXPECT_EQ(lookup.name, QString::fromUtf8(c.name));
                EXPECT_EQ(lookup.memberCount, c.members);
            }
        } else {
            EXPECT_TRUE(lookup.reason.contains(QString::fromUtf8(c.reasonHas))) << qPrintable(lookup.reason);
        }
        EXPECT_EQ(folder.entries(), QStringList());
    }

    // A key the API does not know at all.
    VkApiClient stranger(downloader, folder.dir(), "vk1.a.unknown", quickApiLimits(), &noLimit);
    const CommunityLookup refused = lookUpCommunity(stranger, QStringLiteral("vk.com/club77"));
    EXPECT_EQ(refused.outcome, Outcome::KeyRefused);
    EXPECT_EQ(refused.error.code, 5);

    // No way to the API: the network's failure, after the tries.
    qputenv("https_proxy", "http://127.0.0.1:1");
    qputenv("HTTPS_PROXY", "http://127.0.0.1:1");
    const CommunityLookup offline = lookUpCommunity(client, QStringLiteral("vk.com/club77"));
    site.routeProcessTraffic();
    EXPECT_EQ(offline.outcome, Outcome::NetworkFailure) << qPrintable(offline.reason);
    EXPECT_TRUE(offline.reason.contains(QStringLiteral("не удалось связаться с VK API"))) << qPrintable(offline.reason);
    EXPECT_TRUE(offline.reason.contains(QStringLiteral("попыток: 4"))) << qPrintable(offline.reason);
    EXPECT_EQ(folder.entries(), QStringList());
}

TEST(VkApiArguments, TheBodyComesFromItsFileAndNoRedirectIsFollowed)
{
    TestFolder folder;
    const WgetDownloader tool(folder.dir());
    DownloadRequest request{"api-abcdef.answer", "", VkApiClient::methodUrl("groups.getById")};
    request.postFile = QStringLiteral("api-abcdef.body");
    const QStringList args = tool.arguments(request);
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    ASSERT_EQ(end, args.size() - 2);
    EXPECT_EQ(args.last(), QStringLiteral("https://api.vk.com/method/groups.getById"));
    EXPECT_TRUE(args.mid(0, end).contains(QStringLiteral("--post-file=api-abcdef.body")));
    EXPECT_TRUE(args.mid(0, end).contains(QStringLiteral("--max-redirect=0")));
    EXPECT_FALSE(args.contains(QStringLiteral("--no-config"))) << "the user's wgetrc applies";
    request.postFile.clear();
    EXPECT_FALSE(tool.arguments(request).join(' ').contains(QStringLiteral("--post-file")));
}

// groups.isMember's answers as the method's page and the network give them:
// the list for several ids, a bare 0 or 1 (or a boolean) for one; anything
// else, or a list that does not name each id asked once, decides nothing.
TEST(VkApiAnswers, MembershipOfOneIdOrManyInEitherShape)
{
    struct Case
    {
        const char *what;
        QByteArray json; // the response
        std::vector<qint64> asked;
        std::optional<std::vector<qint64>> members;
    };
    const auto list = [](std::vector<qint64> ids) { return std::optional<std::vector<qint64>>(std::move(ids)); };
    const Case cases[] = {
        {"one id, a member", "1", {7}, list({7})},
        {"one id, not a member", "0", {7}, list({})},
        {"one id, a boolean", "true", {7}, list({7})},
        {"one id, as a list", R"([{"member":1,"user_id":7}])", {7}, list({7})},
        {"one id, a list about another", R"([{"member":1,"user_id":8}])", {7}, std::nullopt},
        {"one id, a number that is no answer", "2", {7}, std::nullopt},
        {"one id, an object", R"({"member":1})", {7}, std::nullopt},
        {"several ids in any order", R"([{"member":0,"user_id":9},{"member":1,"user_id":3}])", {3, 9}, list({3})},
        {"several ids, a bare 1", "1", {3, 9}, std::nullopt},
        {"several ids, one missing", R"([{"member":1,"user_id":3}])", {3, 9}, std::nullopt},
        {"several ids, one twice",
         R"([{"member":1,"user_id":3},{"member":1,"user_id":3}])", {3, 9}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonValue response = QJsonDocument::fromJson("[" + c.json + "]").array().first();
        EXPECT_EQ(membersOfAnswer(response, c.asked), c.members);
    }
}

// A user's wgetrc that turns certificate checks off never lets the key go to
// a server whose certificate nobody vouched for: the request fails with a
// clear reason and the server receives nothing. An authority that the
// wgetrc names is still trusted.
TEST_F(VkApi, TheKeyGoesOnlyToAServerWhoseCertificateIsVerified)
{
    TestFolder rc;
    const QByteArray authority = "ca_certificate = " + QDir::toNativeSeparators(site.authorityCertificate()).toUtf8() + '\n';
    struct Case
    {
        const char *what;
        QByteArray wgetrc;
        bool sent;
    };
    const Case cases[] = {
        {"checks off, no authority for the server", "check_certificate = off\n", false},
        {"checks off, HTTPS not asked for", "check_certificate = off\nhttps_only = off\n", false},
        {"checks off, the server's authority named", "check_certificate = off\n" + authority, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rc.write(QStringLiteral("wgetrc"), c.wgetrc);
        qputenv("WGETRC", QDir::toNativeSeparators(rc.path(QStringLiteral("wgetrc"))).toLocal8Bit());
        newRequests();
        const ApiAnswer answer = client.call("groups.getMembers", membersOf("club1"));
        if (c.sent) {
            EXPECT_TRUE(answer.ok()) << qPrintable(answer.error.reason);
            EXPECT_EQ(newRequests(), 1);
        } else {
            EXPECT_EQ(answer.error.kind, Kind::Network);
            EXPECT_TRUE(answer.error.reason.contains(QStringLiteral("сертификат"))) << qPrintable(answer.error.reason);
            EXPECT_EQ(answer.tries, 1) << "not tried again";
            EXPECT_EQ(newRequests(), 0) << "the server received a request";
        }
        EXPECT_EQ(folder.entries(), QStringList());
    }
    site.routeProcessTraffic();
}
