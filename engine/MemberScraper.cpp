#include "MemberScraper.h"

#include "Downloader.h"
#include "EngineError.h"
#include "Probes.h"
#include "ServiceConfig.h"
#include "TextFiles.h"
#include "PageCutter.h"
#include "TextPrimitives.h"

#include <QRegularExpression>

namespace kessamont {

namespace {

constexpr int PageSize = 50;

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
        if (readPages(result))
            result.status = ScrapeResult::Status::Completed;
        return result;
    }

private:
    QString pagePath(int page) const { return m_folder.filePath(pageFileName(page)); }

    bool cancelled() const { return m_cancel && m_cancel->load(); }

    // Loads a downloaded page; sets the failure otherwise.
    bool loadPage(int page, QByteArray &content, ScrapeResult &result) const
    {
        const auto loaded = files::readAll(pagePath(page));
        if (!loaded || loaded->isEmpty()) {
            result = failed(QStringLiteral("страница %1 списка участников пуста или не сохранена")
                                .arg(pageForUser(page)));
            return false;
        }
        if (loaded->size() > m_limits.maxPageBytes) {
            result = failed(QStringLiteral("страница %1 списка участников слишком велика")
                                .arg(pageForUser(page)));
            return false;
        }
        content = *loaded;
        return true;
    }

    bool unexpectedLayout(int page, ScrapeResult &result) const
    {
        result = failed(QStringLiteral("неожиданная разметка страницы %1 списка участников")
                            .arg(pageForUser(page)));
        return false;
    }

    // Downloads the pages one after another and cuts each one as soon as it
    // is there; its file is deleted once it has been cut.
    bool readPages(ScrapeResult &result)
    {
        CutState cutState;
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
            QByteArray content;
            if (!loadPage(page, content, result))
                return false;
            files::remove(pagePath(page));

            PageCut cut = cutMemberPage(content, cutState, m_limits.maxPieceBytes);
            if (!cut.lastPage && !cut.hasMemberBlock) {
                result = failed(QStringLiteral("страница %1 не содержит ни участников, ни признака конца "
                                               "списка (сообщество закрыто, нужен вход или сайт изменил разметку)")
                                    .arg(pageForUser(page)));
                return false;
            }
            if (cut.pieceTooLong)
                return unexpectedLayout(page, result);
            if (!cut.lastPage && page > 0
                && (content == previousPage || (!cut.names.isEmpty() && cut.names == previousPageNames))) {
                result = failed(QStringLiteral("сайт повторяет одну и ту же страницу списка участников "
                                               "(страница %1), конец списка не найден")
                                    .arg(pageForUser(page)));
                return false;
            }
            result.names.append(cut.names);
            result.links.append(cut.links);
            result.pages = page + 1;
            if (m_progress)
                m_progress(page, int(result.names.size()));
            if (cut.lastPage)
                return true;
            previousPage = std::move(content);
            previousPageNames = std::move(cut.names);
        }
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
