#include "MemberScraper.h"

#include "Downloader.h"
#include "EngineError.h"
#include "Probes.h"
#include "ServiceConfig.h"
#include "TextFiles.h"
#include "TextPrimitives.h"

#include <QRegularExpression>

namespace kessamont {

namespace {

const QByteArray EndMarker = QByteArrayLiteral("Ни одного");
const QByteArray BodyMarker = QByteArrayLiteral("<div class=\"ii_body\">");
const QByteArray OwnerMarker = QByteArrayLiteral("class=\"ii_owner\">");
const QByteArray SpanClose = QByteArrayLiteral("</span>");
const QByteArray HeadingClose = QByteArrayLiteral("</h4>");
const QByteArray LinkOpen = QByteArrayLiteral("<a href=\"");
const QByteArray LinkClose = QByteArrayLiteral("\" class=\"inline_item\">");
const QByteArray AnchorClose = QByteArrayLiteral("</a>");
const QByteArray NoPreviousName = QByteArrayLiteral("noneprev");
constexpr int PageSize = 50;
constexpr int NamesPerPage = 50;
constexpr int MaxLinkIterations = 11000001;

// The remaining text of a page during the cuts. Holds the normalised page and
// a start position, so that a cut costs nothing; find and substring behave as
// text::find and text::substring on the remaining text.
class PageCursor
{
public:
    explicit PageCursor(QByteArray normalizedPage)
        : m_text(std::move(normalizedPage))
    {
    }

    qsizetype size() const { return m_text.size() - m_pos; }

    qsizetype find(const QByteArray &marker) const
    {
        const qsizetype at = m_text.indexOf(marker, m_pos);
        return at < 0 ? 0 : at - m_pos + 1;
    }

    QByteArray substring(qsizetype start, qsizetype count) const
    {
        if (start < 1)
            start = 1;
        if (count <= 0 || start > size())
            return {};
        return m_text.mid(m_pos + start - 1, std::min(count, size() - start + 1));
    }

    void cutAfter(const QByteArray &marker)
    {
        const qsizetype start = find(marker) + marker.size();
        if (start > size()) {
            m_pos = m_text.size();
            return;
        }
        m_pos += start - 1;
        // Re-normalising the rest can only change its first byte: an LF whose CR
        // was cut off becomes CR LF again, which is the CR just before it.
        if (m_text.at(m_pos) == '\n')
            --m_pos;
    }

private:
    QByteArray m_text;
    qsizetype m_pos = 0;
};

QString pageForUser(int page)
{
    return QString::number(page + 1);
}

QString describeFailedDownload(const DownloadOutcome &outcome)
{
    using Status = DownloadOutcome::Status;
    switch (outcome.status) {
    case Status::NotStarted:
        return QStringLiteral("не удалось запустить wget");
    case Status::TimedOut:
        return QStringLiteral("загрузка не уложилась в отведённое время");
    case Status::Cancelled:
        return QStringLiteral("загрузка прервана");
    case Status::Finished:
        break;
    }
    static const QRegularExpression serverError(QStringLiteral("ERROR (\\d{3})"));
    const auto match = serverError.match(QString::fromLatin1(outcome.messages));
    if (match.hasMatch())
        return QStringLiteral("сервер ответил кодом %1").arg(match.captured(1));
    switch (outcome.exitCode) {
    case 4:
        return QStringLiteral("сбой сети: соединение не установлено или прервано");
    case 5:
        return QStringLiteral("ошибка проверки сертификата");
    case 8:
        return QStringLiteral("сервер ответил ошибкой");
    default:
        return QStringLiteral("wget завершился с кодом %1").arg(outcome.exitCode);
    }
}

ScrapeResult failed(QString reason)
{
    ScrapeResult result;
    result.status = ScrapeResult::Status::Failed;
    result.reason = std::move(reason);
    return result;
}

// Names and links go into files of one entry per line.
QByteArray nameEntry(const QByteArray &piece)
{
    return text::singleLine(piece, QByteArrayLiteral(" "));
}

QByteArray linkEntry(const QByteArray &piece)
{
    return text::singleLine(piece, QByteArray());
}

class Scrape
{
public:
    Scrape(const QByteArray &address, Downloader &downloader, const QDir &folder,
           const ScrapeProgress &progress, const std::atomic_bool *cancel,
           const ScrapeLimits &limits)
        : m_mobile(mobileAddress(address))
        , m_downloader(downloader)
        , m_folder(folder)
        , m_progress(progress)
        , m_cancel(cancel)
        , m_limits(limits)
    {
    }

    ~Scrape()
    {
        for (int page = 0; page < m_pagesOnDisk; ++page)
            files::remove(pagePath(page));
    }

    ScrapeResult run()
    {
        ScrapeResult result;
        if (!namePass(result) || !linkPass(result))
            return result;
        result.status = ScrapeResult::Status::Completed;
        return result;
    }

private:
    QString pagePath(int page) const { return m_folder.filePath(pageFileName(page)); }

    bool cancelled() const { return m_cancel && m_cancel->load(); }

    // Loads a downloaded page as normalised text; sets the failure otherwise.
    bool loadPage(int page, QByteArray &page_text, ScrapeResult &result) const
    {
        const auto content = files::readAll(pagePath(page));
        if (!content || content->isEmpty()) {
            result = failed(QStringLiteral("страница %1 списка участников пуста или не сохранена")
                                .arg(pageForUser(page)));
            return false;
        }
        if (content->size() > m_limits.maxPageBytes) {
            result = failed(QStringLiteral("страница %1 списка участников слишком велика")
                                .arg(pageForUser(page)));
            return false;
        }
        page_text = text::normalized(*content);
        return true;
    }

    bool unexpectedLayout(int page, ScrapeResult &result) const
    {
        result = failed(QStringLiteral("неожиданная разметка страницы %1 списка участников")
                            .arg(pageForUser(page)));
        return false;
    }

    bool namePass(ScrapeResult &result)
    {
        QByteArray previousName = NoPreviousName;
        QByteArray previousPage;
        QByteArrayList previousPageNames;
        for (int page = 0;; ++page) {
            if (cancelled()) {
                result.status = ScrapeResult::Status::Cancelled;
                return false;
            }
            if (page >= m_limits.maxPages) {
                result = failed(QStringLiteral("список участников длиннее %1 страниц, его конец не найден")
                                    .arg(m_limits.maxPages));
                return false;
            }
            m_pagesOnDisk = page + 1;
            const DownloadOutcome outcome =
                m_downloader.download({pageFileName(page), QString(), memberPageUrl(m_mobile, page)});
            if (outcome.status == DownloadOutcome::Status::Cancelled) {
                result.status = ScrapeResult::Status::Cancelled;
                return false;
            }
            if (!outcome.succeeded()) {
                result = failed(QStringLiteral("не удалось загрузить страницу %1 списка участников (%2)")
                                    .arg(pageForUser(page), describeFailedDownload(outcome)));
                return false;
            }
            QByteArray pageText;
            if (!loadPage(page, pageText, result))
                return false;

            const bool lastPage = text::find(EndMarker, pageText) > 0;
            if (!lastPage && text::find(BodyMarker, pageText) == 0) {
                result = failed(QStringLiteral("страница %1 не содержит ни участников, ни признака конца "
                                               "списка (сообщество закрыто, нужен вход или сайт изменил разметку)")
                                    .arg(pageForUser(page)));
                return false;
            }

            QByteArrayList pageNames;
            PageCursor cursor(pageText);
            cursor.cutAfter(BodyMarker);
            for (int i = 0; i < NamesPerPage; ++i) {
                const qsizetype s = cursor.find(OwnerMarker);
                const qsizetype e = cursor.find(SpanClose);
                const QByteArray piece = cursor.substring(s + OwnerMarker.size(), e - s - OwnerMarker.size());
                // An unchanged text yields the same piece in every further
                // iteration: the page has no more names.
                if (piece == previousName)
                    break;
                if (piece.size() > m_limits.maxPieceBytes)
                    return unexpectedLayout(page, result);
                if (!text::isBlank(piece))
                    pageNames.append(nameEntry(piece));
                cursor.cutAfter(BodyMarker);
                previousName = piece;
            }

            if (!lastPage && page > 0
                && (pageText == previousPage || (!pageNames.isEmpty() && pageNames == previousPageNames))) {
                result = failed(QStringLiteral("сайт повторяет одну и ту же страницу списка участников "
                                               "(страница %1), конец списка не найден")
                                    .arg(pageForUser(page)));
                return false;
            }
            result.names.append(pageNames);
            result.pages = page + 1;
            if (m_progress)
                m_progress(page, int(result.names.size()));
            if (lastPage)
                return true;
            previousPage = std::move(pageText);
            previousPageNames = std::move(pageNames);
        }
    }

    bool linkPass(ScrapeResult &result)
    {
        QByteArray previousLink;
        for (int page = 0; page < result.pages; ++page) {
            QByteArray pageText;
            if (!loadPage(page, pageText, result))
                return false;
            PageCursor cursor(pageText);
            cursor.cutAfter(HeadingClose);
            for (int i = 0; i < MaxLinkIterations; ++i) {
                const qsizetype o = cursor.find(LinkOpen);
                const qsizetype c = cursor.find(LinkClose);
                const QByteArray piece = cursor.substring(o + LinkOpen.size(), c - o - LinkOpen.size());
                if (piece == previousLink)
                    break;
                if (piece.size() > m_limits.maxPieceBytes)
                    return unexpectedLayout(page, result);
                if (!piece.isEmpty())
                    result.links.append(linkEntry(piece));
                cursor.cutAfter(AnchorClose);
                previousLink = piece;
            }
            files::remove(pagePath(page));
        }
        return true;
    }

    const QByteArray m_mobile;
    Downloader &m_downloader;
    const QDir m_folder;
    const ScrapeProgress &m_progress;
    const std::atomic_bool *m_cancel;
    const ScrapeLimits m_limits;
    int m_pagesOnDisk = 0;
};

} // namespace

QByteArray mobileAddress(const QByteArray &communityAddress)
{
    return text::replaceAllIgnoringAsciiCase(communityAddress, config::ServiceDomain,
                                             config::MobileSiteHost);
}

QByteArray memberPageUrl(const QByteArray &mobile, int page)
{
    return mobile + "?act=members&offset=" + QByteArray::number(qint64(page) * PageSize);
}

QString pageFileName(int page)
{
    return QStringLiteral("pg%1.txt").arg(page);
}

ScrapeResult scrapeMemberPages(const QByteArray &communityAddress, Downloader &downloader,
                               const QDir &folder, const ScrapeProgress &progress,
                               const std::atomic_bool *cancel, const ScrapeLimits &limits)
{
    if (text::isBlank(communityAddress))
        return failed(QStringLiteral("в settings.isf не указан адрес сообщества"));
    return Scrape(communityAddress, downloader, folder, progress, cancel, limits).run();
}

ScrapeResult fetchMembers(const QByteArray &communityAddress, Downloader &downloader,
                          const QDir &folder, const ScrapeProgress &progress,
                          const std::atomic_bool *cancel, const ScrapeLimits &limits)
{
    try {
        if (!IsOnline(downloader, folder)) {
            ScrapeResult result;
            result.status = ScrapeResult::Status::Offline;
            return result;
        }
    } catch (const EngineError &error) {
        return failed(QStringLiteral("проверка подключения не удалась: %1").arg(error.message()));
    }
    return scrapeMemberPages(communityAddress, downloader, folder, progress, cancel, limits);
}

} // namespace kessamont
