// How many requests a reading makes for communities of 50, 100, 200, 1,000
// and 100,000 members (real wget against the fake site, no delay), against
// the pages a reading 50 apart without overlap needs: every page that holds
// members and the end page. Every request the site answered counts, pages
// asked for past the end included. Then how long one reading of a
// 20,000-member community takes with the real wget against the
// fake site, which holds every answer back 100 ms like a real connection: one
// page at a time against PagesInFlight at a time; how many requests more than
// pages 50 apart (400 pages and the end page) the overlap costs. Then a
// reading of 100,000 members, 4 pages in flight, while about 1 % of them leave
// (anywhere) and as many join (at the top): how many of the members present
// the whole time are missing from it (the site logs every change). Last, the
// reading's own work without a network: 100,000 members (with --large also
// a million) served from memory, every page cut and joined, its time and
// the process's peak memory. Prints markdown tables after the runs.
// Run: build/bench/reading_bench [--large]
#include "Downloader.h"
#include "FakeSite.h"
#include "MemberScraper.h"
#include "PageRenderer.h"
#include "WgetDownloader.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

using namespace kessamont;

namespace {

constexpr int Members = 20000;
constexpr int ChurnMembers = 100000;
constexpr int DelayMs = 100;
// Before every second request one member leaves and one joins: over the
// 2,223 pages of 100,000 members about 1,100 each way.
constexpr const char *Churn = "live_churn 1 1 2 1";

struct Reading
{
    double seconds = 0;
    int pages = 0;
    int requests = 0; // member-list requests the site answered
    int rereads = 0;
    bool completed = false;
    QString reason;
    LineList names;
    LineList links;
    // Under churn only:
    int left = 0;
    int joined = 0;
    int stayed = 0; // members there the whole time
    int lost = 0;   // of them, missing from the reading
    int repeated = 0;
    int strangers = 0;
};

std::map<int, Reading> g_readings; // by pages in flight
std::map<int, Reading> g_sizedReadings; // by members
Reading g_churnReading;

struct MemoryReading
{
    int members = 0;
    double seconds = 0;
    int pages = 0;
    bool whole = false; // every member once, in order, names with their links
    long long peakKib = 0;
};
std::vector<MemoryReading> g_memoryReadings;

FakeSite &site()
{
    static std::unique_ptr<FakeSite> site = [] {
        auto started = std::make_unique<FakeSite>();
        started->setGeneratedMembers(QStringLiteral("club1"), Members);
        started->setConf(QStringLiteral("club1"), "delay_ms " + QByteArray::number(DelayMs) + "\n");
        started->routeProcessTraffic();
        return started;
    }();
    return *site;
}

int memberRequests()
{
    int count = 0;
    for (const QString &request : site().requests())
        count += request.contains(QStringLiteral("act=members")) ? 1 : 0;
    return count;
}

Reading read(const QString &community, int inFlight)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    WgetDownloader::Limits toolLimits;
    toolLimits.networkTimeoutSec = 10;
    WgetDownloader wget(folder, toolLimits);
    ScrapeLimits limits;
    limits.pagesInFlight = inFlight;
    site().clearRequests();
    Reading reading;
    const auto start = std::chrono::steady_clock::now();
    const ScrapeResult result = scrapeMemberPages("vk.com/" + community.toUtf8(), wget, folder, {}, nullptr, limits);
    reading.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reading.completed = result.status == ScrapeResult::Status::Completed;
    reading.reason = result.reason;
    reading.pages = result.pages;
    reading.rereads = result.rereads;
    reading.requests = memberRequests();
    reading.names = result.names;
    reading.links = result.links;
    return reading;
}

void BM_ReadMemberList(benchmark::State &state)
{
    if (!site().isRunning()) {
        state.SkipWithError("the fake site did not start");
        return;
    }
    Reading reading;
    for (auto _ : state) {
        reading = read(QStringLiteral("club1"), int(state.range(0)));
        if (!reading.completed)
            state.SkipWithError(reading.reason.toStdString().c_str());
    }
    state.counters["pages"] = reading.pages;
    state.counters["requests"] = reading.requests;
    g_readings[int(state.range(0))] = std::move(reading);
}
BENCHMARK(BM_ReadMemberList)
    ->Arg(1)
    ->Arg(PagesInFlight)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The pages of a reading 50 apart without overlap: those with members, and
// the end page.
int pagesFiftyApart(int members)
{
    return (members + 49) / 50 + 1;
}

void BM_RequestsBySize(benchmark::State &state)
{
    if (!site().isRunning()) {
        state.SkipWithError("the fake site did not start");
        return;
    }
    const int members = int(state.range(0));
    const QString community = QStringLiteral("sized%1").arg(members);
    site().setGeneratedMembers(community, members);
    Reading reading;
    for (auto _ : state) {
        reading = read(community, PagesInFlight);
        if (!reading.completed || reading.links.size() != members)
            state.SkipWithError(reading.reason.toStdString().c_str());
    }
    state.counters["requests"] = reading.requests;
    state.counters["needed"] = pagesFiftyApart(members);
    g_sizedReadings[members] = std::move(reading);
}
BENCHMARK(BM_RequestsBySize)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(1000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_ReadWhileMembersComeAndGo(benchmark::State &state)
{
    if (!site().isRunning()) {
        state.SkipWithError("the fake site did not start");
        return;
    }
    const QString community = QStringLiteral("lively");
    Reading reading;
    for (auto _ : state) {
        state.PauseTiming();
        site().setGeneratedMembers(community, ChurnMembers);
        const QList<QPair<QByteArray, QByteArray>> before = site().members(community);
        site().setConf(community, "delay_ms " + QByteArray::number(DelayMs) + "\n" + Churn + "\n");
        state.ResumeTiming();
        reading = read(community, PagesInFlight);
        state.PauseTiming();
        QSet<QByteArray> gone;
        QSet<QByteArray> everMember;
        for (const auto &member : before)
            everMember.insert(member.first);
        for (const FakeSite::Change &change : site().churnLog(community)) {
            (change.left ? reading.left : reading.joined) += 1;
            if (change.left)
                gone.insert(change.link);
            else
                everMember.insert(change.link);
        }
        QSet<QByteArray> seen;
        for (const QByteArrayView link : reading.links) {
            const QByteArray bytes = link.toByteArray();
            reading.repeated += seen.contains(bytes) ? 1 : 0;
            reading.strangers += everMember.contains(bytes) ? 0 : 1;
            seen.insert(bytes);
        }
        for (const auto &member : before) {
            if (gone.contains(member.first))
                continue;
            ++reading.stayed;
            reading.lost += seen.contains(member.first) ? 0 : 1;
        }
        state.ResumeTiming();
        if (!reading.completed)
            state.SkipWithError(reading.reason.toStdString().c_str());
    }
    state.counters["rereads"] = reading.rereads;
    state.counters["lost"] = reading.lost;
    g_churnReading = std::move(reading);
}
BENCHMARK(BM_ReadWhileMembersComeAndGo)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The pages of n members "/id<i>" named "Участник <i>" at any offset, as
// the fake site renders them, written straight into the page file.
class MemoryPages final : public Downloader
{
public:
    MemoryPages(const QDir &folder, int members)
        : m_folder(folder)
        , m_members(members)
    {
    }

    DownloadOutcome download(const DownloadRequest &request) override
    {
        const qint64 offset = request.url.mid(request.url.lastIndexOf('=') + 1).toLongLong();
        QList<Member> shown;
        for (qint64 i = offset; i < std::min<qint64>(offset + 50, m_members); ++i)
            shown.append({"/id" + QByteArray::number(i + 1), "Участник " + QByteArray::number(i + 1)});
        QFile file(m_folder.filePath(request.pageFile));
        DownloadOutcome outcome;
        outcome.status = DownloadOutcome::Status::Finished;
        outcome.exitCode = file.open(QIODevice::WriteOnly)
                                   && file.write(PageRenderer::memberListPage("club1", shown, 0, true)) > 0
                               ? 0
                               : 3;
        return outcome;
    }

private:
    QDir m_folder;
    int m_members;
};

// The process's peak memory so far (VmHWM), in KiB; 0 where unknown.
long long peakKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

void BM_ReadFromMemory(benchmark::State &state)
{
    const int members = int(state.range(0));
    QTemporaryDir dir;
    const QDir folder(dir.path());
    MemoryPages pages(folder, members);
    MemoryReading reading;
    reading.members = members;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ScrapeResult result = scrapeMemberPages("vk.com/club1", pages, folder);
        reading.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        reading.pages = result.pages;
        reading.whole = result.status == ScrapeResult::Status::Completed && result.names.size() == members
                        && result.links.size() == members;
        for (qsizetype i = 0; reading.whole && i < members; ++i)
            reading.whole = result.links.at(i) == QByteArray("/id" + QByteArray::number(i + 1))
                            && result.names.at(i) == QByteArray("Участник " + QByteArray::number(i + 1));
        reading.peakKib = peakKib();
        state.ResumeTiming();
        if (result.status != ScrapeResult::Status::Completed)
            state.SkipWithError(result.reason.toStdString().c_str());
    }
    g_memoryReadings.push_back(reading);
}

void printTables()
{
    if (!g_sizedReadings.empty()) {
        std::printf("\nRequests of a reading by the community's size, %d pages in flight at most, real wget "
                    "against the fake site\n\n",
                    PagesInFlight);
        std::printf("| members | pages 50 apart without overlap | requests | extra requests | extra, %% | "
                    "pages of the reading | read again | every member read |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (const auto &[members, reading] : g_sizedReadings) {
            const int needed = pagesFiftyApart(members);
            const int extra = reading.requests - needed;
            std::printf("| %d | %d | %d | %d | %.1f %% | %d | %d | %s |\n", members, needed, reading.requests, extra,
                        100.0 * extra / needed, reading.pages, reading.rereads,
                        reading.completed && reading.links.size() == members ? "yes" : "no");
        }
    }
    const auto one = g_readings.find(1);
    if (one != g_readings.end()) {
        const int fiftyApart = pagesFiftyApart(Members);
        std::printf("\n%d members, %d ms per answer, real wget against the fake site\n\n", Members, DelayMs);
        std::printf("| pages in flight | time, s | pages | requests | extra requests over pages 50 apart (%d) "
                    "| time / sequential | equal result |\n",
                    fiftyApart);
        std::printf("|---|---|---|---|---|---|---|\n");
        for (const auto &[inFlight, reading] : g_readings) {
            const bool equal = reading.completed && one->second.completed && reading.names == one->second.names
                               && reading.links == one->second.links;
            // Every request the site answered: the overlap's pages, the
            // pages read again and those asked for past the end.
            const int extra = reading.requests - fiftyApart;
            std::printf("| %d | %.2f | %d | %d | %d (%.1f %%) | %.2f | %s |\n", inFlight, reading.seconds,
                        reading.pages, reading.requests, extra, 100.0 * extra / fiftyApart,
                        reading.seconds / one->second.seconds, equal ? "yes" : "no");
        }
    }
    const Reading &churn = g_churnReading;
    if (churn.pages > 0 || !churn.reason.isEmpty()) {
        std::printf("\n%d members, %d ms per answer, %d pages in flight, members leaving and joining "
                    "during the reading (%s)\n\n",
                    ChurnMembers, DelayMs, PagesInFlight, Churn);
        std::printf("| time, s | pages | requests | pages read again | left | joined | present throughout "
                    "| of them lost | read twice | never members | completed |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
        std::printf("| %.2f | %d | %d | %d | %d (%.2f %%) | %d (%.2f %%) | %d | %d | %d | %d | %s |\n",
                    churn.seconds, churn.pages, churn.requests, churn.rereads, churn.left,
                    100.0 * churn.left / ChurnMembers, churn.joined, 100.0 * churn.joined / ChurnMembers,
                    churn.stayed, churn.lost, churn.repeated, churn.strangers,
                    churn.completed ? "yes" : churn.reason.toUtf8().constData());
    }
    if (!g_memoryReadings.empty()) {
        std::printf("\nThe reading's own work: pages served from memory, cut and joined, %d in flight\n\n",
                    PagesInFlight);
        std::printf("| members | time, s | pages | every member once, in order | peak memory of the process |\n");
        std::printf("|---|---|---|---|---|\n");
        for (const MemoryReading &reading : g_memoryReadings)
            std::printf("| %d | %.2f | %d | %s | %.0f MB |\n", reading.members, reading.seconds, reading.pages,
                        reading.whole ? "yes" : "no", reading.peakKib / 1024.0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // --large: the reading from memory of a million members as well.
    bool large = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0) {
            large = true;
            std::memmove(argv + i, argv + i + 1, sizeof(char *) * size_t(argc - i));
            --argc;
            break;
        }
    }
    auto *fromMemory = benchmark::RegisterBenchmark("BM_ReadFromMemory", BM_ReadFromMemory);
    fromMemory->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
    if (large)
        fromMemory->Arg(1000000);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTables();
    return 0;
}
