// How long one reading of a 20,000-member community (401 member pages and
// the end page) takes with the real wget against the fake site, which holds
// every answer back 100 ms like a real connection: one page at a time against
// PagesInFlight at a time. Prints a markdown table after the runs.
// Run: build/bench/reading_bench
#include "FakeSite.h"
#include "MemberScraper.h"
#include "WgetDownloader.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

using namespace kessamont;

namespace {

constexpr int Members = 20000;
constexpr int DelayMs = 100;

struct Reading
{
    double seconds = 0;
    int pages = 0;
    bool completed = false;
    LineList names;
    LineList links;
};

std::map<int, Reading> g_readings; // by pages in flight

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

void BM_ReadMemberList(benchmark::State &state)
{
    if (!site().isRunning()) {
        state.SkipWithError("the fake site did not start");
        return;
    }
    QTemporaryDir dir;
    const QDir folder(dir.path());
    WgetDownloader::Limits toolLimits;
    toolLimits.networkTimeoutSec = 10;
    WgetDownloader wget(folder, toolLimits);
    ScrapeLimits limits;
    limits.pagesInFlight = int(state.range(0));
    Reading reading;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ScrapeResult result = scrapeMemberPages("vk.com/club1", wget, folder, {}, nullptr, limits);
        reading.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reading.completed = result.status == ScrapeResult::Status::Completed;
        reading.pages = result.pages;
        reading.names = result.names;
        reading.links = result.links;
        if (!reading.completed)
            state.SkipWithError(result.reason.toStdString().c_str());
    }
    state.counters["pages"] = reading.pages;
    g_readings[limits.pagesInFlight] = std::move(reading);
}
BENCHMARK(BM_ReadMemberList)
    ->Arg(1)
    ->Arg(PagesInFlight)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void printTable()
{
    const auto one = g_readings.find(1);
    if (one == g_readings.end())
        return;
    std::printf("\n%d members, %d ms per answer, real wget against the fake site\n\n", Members, DelayMs);
    std::printf("| pages in flight | time, s | pages | time / sequential | equal result |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const auto &[inFlight, reading] : g_readings) {
        const bool equal = reading.completed && one->second.completed && reading.names == one->second.names
                           && reading.links == one->second.links;
        std::printf("| %d | %.2f | %d | %.2f | %s |\n", inFlight, reading.seconds, reading.pages,
                    reading.seconds / one->second.seconds, equal ? "yes" : "no");
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
