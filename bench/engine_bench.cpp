// How long the comparison of a check and the cutting of member pages take for
// communities of growing size. Run: build/bench/engine_bench
#include "Downloader.h"
#include "MemberCheck.h"
#include "MemberScraper.h"
#include "SnapshotStore.h"
#include "TextFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kessamont;

namespace {

// Snapshot, current list and generated pages take their names from here, so a number i stands for
// the same member wherever it appears and pairs with the link /id plus i.
QByteArray memberName(int i)
{
    return "Участник Сообщества " + QByteArray::number(i);
}

// A snapshot of n members and a current list in which `changes` left and as many joined.
void BM_CompareMembers(benchmark::State &state)
{
    const int n = int(state.range(0));
    const int changes = int(state.range(1));
    QByteArrayList snapshot, snapshotLinks, current, currentLinks;
    for (int i = 0; i < n; ++i) {
        snapshot.append(memberName(i));
        snapshotLinks.append("/id" + QByteArray::number(i));
    }
    // The first members drop out and the same number of new ones is added at the end, so the size
    // stays n. With n = 1234 and changes = 5, the snapshot holds 0 to 1233 and the current list 5
    // to 1238: five left, five joined.
    current = snapshot.mid(changes);
    currentLinks = snapshotLinks.mid(changes);
    for (int i = 0; i < changes; ++i) {
        current.append(memberName(n + i));
        currentLinks.append("/id" + QByteArray::number(n + i));
    }
    // The lists are built once above, so only the comparison is timed.
    for (auto _ : state) {
        const MemberChanges result = compareMembers(snapshot, snapshotLinks, current, currentLinks);
        benchmark::DoNotOptimize(result.left.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// The pairs are n and changes. The two with 100000 members differ only in changes, which separates
// the cost of the changes from that of the size.
BENCHMARK(BM_CompareMembers)->Args({1234, 5})->Args({100000, 10})->Args({100000, 1000})->Unit(benchmark::kMillisecond);

QByteArray page(int first, int count, bool end)
{
    QByteArray html = "<html><body><div class=\"basis\"><h4 class=\"slim_header\">Участники</h4>\n";
    for (int i = first; i < first + count; ++i)
        html += "<a href=\"/id" + QByteArray::number(i) + "\" class=\"inline_item\"><div class=\"ii_img\">"
                "<img src=\"/a.png\"></div><div class=\"ii_body\"><span class=\"ii_owner\">" + memberName(i)
                + "</span><div class=\"ii_sub\">онлайн</div></div></a>\n";
    // This row shares the ii_body class with the member rows but has no ii_owner name and no link.
    if (count > 0)
        html += "<div class=\"ii_body\"><b>Пригласить друзей</b></div>\n";
    if (end)
        html += "<div>Ни одного участника не найдено.</div>\n";
    return html + "</div></body></html>\n";
}

// Writes prepared pages instead of downloading: the cutting alone is measured.
class PreparedPages final : public Downloader
{
public:
    // Builds each page before the timing starts, ending with an empty one that carries the closing
    // message. For 1234 members that is 24 full pages, one of 34 from offset 1200, and at 1250 the
    // count is clamped from -16 to 0, which ends the loop: 26 pages.
    PreparedPages(const QDir &folder, int members)
        : m_folder(folder)
    {
        for (int first = 0;; first += 50) {
            const int count = std::max(0, std::min(50, members - first));
            m_pages.append(page(first, count, count == 0));
            if (count == 0)
                break;
        }
    }

    DownloadOutcome download(const DownloadRequest &request) override
    {
        // The page's index is what remains of the file name without its first two and last four
        // characters; in a name of eight characters, the third and fourth.
        const int k = request.pageFile.mid(2, request.pageFile.size() - 6).toInt();
        QFile file(m_folder.filePath(request.pageFile));
        file.open(QIODevice::WriteOnly);
        // An index past the last page gives an empty array, hence an empty file. The file is
        // closed when the function returns, so its content is flushed before the caller reads it.
        file.write(m_pages.value(k));
        DownloadOutcome outcome;
        outcome.status = DownloadOutcome::Status::Finished;
        outcome.exitCode = 0;
        return outcome;
    }

private:
    QDir m_folder;
    QList<QByteArray> m_pages;
};

void BM_ScrapePreparedPages(benchmark::State &state)
{
    QTemporaryDir dir;
    const QDir folder(dir.path());
    // The pages must be written to the same folder that the scraper is given below.
    PreparedPages pages(folder, int(state.range(0)));
    for (auto _ : state) {
        const ScrapeResult result = scrapeMemberPages("vk.com/club1", pages, folder);
        if (result.status != ScrapeResult::Status::Completed || result.names.size() != state.range(0))
            state.SkipWithError("the scrape did not read every member");
        benchmark::DoNotOptimize(result.links.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// 1234 ends in a partly filled page, while 20000 fills its last page exactly.
BENCHMARK(BM_ScrapePreparedPages)->Arg(1234)->Arg(20000)->Unit(benchmark::kMillisecond);

// Writing the snapshot pair of n members: the commit that replaces both files
// or neither (with its syncs), against two plain saves one after the other.
template <typename Write>
void writeSnapshotPair(benchmark::State &state, Write write)
{
    QByteArrayList names, links;
    for (int i = 0; i < int(state.range(0)); ++i) {
        names.append(memberName(i));
        links.append("/id" + QByteArray::number(i));
    }
    QTemporaryDir dir;
    const QDir folder(dir.path());
    // The state is handed on so that a write can stop the run with an error.
    for (auto _ : state)
        write(state, folder, names, links);
}

void BM_SnapshotCommit(benchmark::State &state)
{
    writeSnapshotPair(state, [](benchmark::State &s, const QDir &folder, const QByteArrayList &names,
                                const QByteArrayList &links) {
        QString error;
        if (commitSnapshot(folder, names, links, &error) != SnapshotCommit::Saved)
            s.SkipWithError(qPrintable(error));
    });
}
BENCHMARK(BM_SnapshotCommit)->Arg(1234)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SnapshotTwoPlainSaves(benchmark::State &state)
{
    // The baseline writes each file on its own; at equal sizes, the difference from
    // BM_SnapshotCommit is the price of keeping the pair together.
    writeSnapshotPair(state, [](benchmark::State &, const QDir &folder, const QByteArrayList &names,
                                const QByteArrayList &links) {
        files::writeLines(folder.filePath(SnapshotNamesFile), names);
        files::writeLines(folder.filePath(SnapshotLinksFile), links);
    });
}
BENCHMARK(BM_SnapshotTwoPlainSaves)->Arg(1234)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
