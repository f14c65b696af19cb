// How fast member-list pages are cut, in MB/s of page bytes for names and
// links together: the cutter against the cutter before it (the tests'
// reference, which cuts a normalised copy of every page with QByteArray
// searches), on pages of the fake site's layout with Russian names, with LF
// line ends (which the cutter turns into CR LF in a copy of the page) and
// with CR LF (which it cuts as they are).
// Run: build/bench/cut_bench   (prints a markdown table at the end)
#include "MemberPages.h"
#include "PageCutter.h"
#include "ReferenceCutter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace kessamont;

namespace {

constexpr int Members = 5000;

const QList<QByteArray> &readingPages(pages::LineEnds ends)
{
    static std::map<pages::LineEnds, QList<QByteArray>> cache;
    auto &pagesOfReading = cache[ends];
    if (pagesOfReading.isEmpty()) {
        std::mt19937 random(42);
        pagesOfReading = pages::memberListPages(pages::russianMembers(Members, random), ends);
    }
    return pagesOfReading;
}

qint64 bytesOf(const QList<QByteArray> &pagesOfReading)
{
    qint64 total = 0;
    for (const QByteArray &page : pagesOfReading)
        total += page.size();
    return total;
}

template <typename State, typename Cut>
void cutReading(benchmark::State &state, pages::LineEnds ends, Cut cut)
{
    const QList<QByteArray> &pagesOfReading = readingPages(ends);
    for (auto _ : state) {
        State cutState;
        qsizetype names = 0;
        qsizetype links = 0;
        for (const QByteArray &page : pagesOfReading) {
            const PageCut pageCut = cut(page, cutState);
            names += pageCut.names.size();
            links += pageCut.links.size();
        }
        if (names != Members || links != Members)
            state.SkipWithError("not every member was read");
        benchmark::DoNotOptimize(names);
    }
    state.SetBytesProcessed(state.iterations() * bytesOf(pagesOfReading));
}

void BM_Cutter(benchmark::State &state, pages::LineEnds ends)
{
    cutReading<CutState>(state, ends, [](const QByteArray &page, CutState &s) {
        return cutMemberPage(page, s);
    });
}

void BM_CutterBefore(benchmark::State &state, pages::LineEnds ends)
{
    cutReading<reference::ReferenceState>(state, ends, [](const QByteArray &page, reference::ReferenceState &s) {
        return reference::cutMemberPage(page, s);
    });
}

BENCHMARK_CAPTURE(BM_Cutter, LF, pages::LineEnds::Lf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CutterBefore, LF, pages::LineEnds::Lf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cutter, CRLF, pages::LineEnds::CrLf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CutterBefore, CRLF, pages::LineEnds::CrLf)->Unit(benchmark::kMillisecond);

// Keeps the console output and remembers each benchmark's rate for the table.
class TableReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                m_mbPerSecond[run.benchmark_name()] = rate->second.value / 1e6;
        }
    }

    void printTable() const
    {
        std::printf("\n| Line ends | Cutter (MB/s) | Cutter before (MB/s) | Speed-up |\n|---|---:|---:|---:|\n");
        for (const char *ends : {"LF", "CRLF"}) {
            const double now = rate(std::string("BM_Cutter/") + ends);
            const double before = rate(std::string("BM_CutterBefore/") + ends);
            std::printf("| %s | %.0f | %.0f | %.1f× |\n", ends, now, before, before > 0 ? now / before : 0.0);
        }
        std::printf("\nPages: %d members in pages of 50 (fake site layout), %.1f MB (LF) per reading.\n",
                    Members, bytesOf(readingPages(pages::LineEnds::Lf)) / 1e6);
    }

private:
    double rate(const std::string &name) const
    {
        const auto it = m_mbPerSecond.find(name);
        return it == m_mbPerSecond.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> m_mbPerSecond;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTable();
    benchmark::Shutdown();
    return 0;
}
