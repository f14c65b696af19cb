// Arbitrary member-list pages through the whole reading of the list (the
// download loop, the page files and the cuts): the input is the site's
// answer, page after page, separated by two form feeds (page k is read at
// plannedPageOffset(k)). A page number beyond the last answer is a download
// that left no file.
#include "Downloader.h"
#include "EndText.h"
#include "FuzzSupport.h"
#include "MemberScraper.h"
#include "TextPrimitives.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

using namespace kessamont;

namespace {

class ServedPages : public Downloader
{
public:
    ServedPages(const QDir &folder, const QByteArrayList &pages)
        : m_folder(folder)
        , m_pages(pages)
    {
    }

    DownloadOutcome download(const DownloadRequest &request) override
    {
        const QString path = m_folder.filePath(request.pageFile);
        QFile::remove(path);
        // Page k of a reading stands at plannedPageOffset(k); a page read
        // again a little higher keeps its number, as on the fake site.
        const qint64 offset = request.url.mid(request.url.lastIndexOf('=') + 1).toLongLong();
        qsizetype page = 0;
        while (plannedPageOffset(int(page)) < offset)
            ++page;
        ++downloads;
        if (page < m_pages.size()) {
            QFile file(path);
            FUZZ_CHECK(file.open(QIODevice::WriteOnly));
            FUZZ_CHECK(file.write(m_pages[page]) == m_pages[page].size());
        }
        DownloadOutcome outcome;
        outcome.status = DownloadOutcome::Status::Finished;
        outcome.exitCode = 0;
        return outcome;
    }

    std::atomic_int downloads = 0;

private:
    QDir m_folder;
    QByteArrayList m_pages;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folderDir;
    const QDir folder(folderDir.path());
    const QByteArray input = fuzzBytes(data, size);
    const QByteArrayList pages = splitAt(input, "\f\f");

    ServedPages site(folder, pages);
    ScrapeLimits limits;
    limits.maxPages = 64;
    const ScrapeResult result = scrapeMemberPages("https://vk.com/club1", site, folder, {}, nullptr, limits);

    // Whatever the pages held, no page file is left behind.
    FUZZ_CHECK(folder.entryList({QStringLiteral("pg*.txt")}, QDir::Files).isEmpty());

    if (result.status != ScrapeResult::Status::Completed) {
        FUZZ_CHECK(result.status == ScrapeResult::Status::Failed);
        FUZZ_CHECK(!result.reason.isEmpty());
        return 0;
    }
    // A completed reading ends on a page with the end text, read in full.
    FUZZ_CHECK(result.pages >= 1 && result.pages <= pages.size());
    FUZZ_CHECK(result.pages <= site.downloads);
    FUZZ_CHECK(endTextOutsideNames(pages[result.pages - 1]));
    FUZZ_CHECK(result.names.size() <= 50 * site.downloads);
    // Every name and link fits on one line of a snapshot file and comes from the pages.
    for (const QByteArrayView name : result.names) {
        FUZZ_CHECK(!hasLineBreak(name));
        FUZZ_CHECK(!text::isBlank(name));
        FUZZ_CHECK(name.size() <= input.size());
    }
    for (const QByteArrayView link : result.links) {
        FUZZ_CHECK(!hasLineBreak(link));
        FUZZ_CHECK(!link.isEmpty());
        FUZZ_CHECK(link.size() <= input.size());
    }
    return 0;
}
