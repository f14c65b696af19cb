#include "Probes.h"

#include "Downloader.h"
#include "EngineError.h"
#include "ServiceConfig.h"
#include "TextFiles.h"
#include "TextPrimitives.h"
#include "WgetDownloader.h"

#include <QRegularExpression>

namespace kessamont {

namespace {

const QString OnlineLog = QStringLiteral("netcheck.txt");
const QString OnlinePage = QStringLiteral("netcheck2.txt");
const QString CommunityPage = QStringLiteral("checking.txt");
const QString CommunityLog = QStringLiteral("checking2.txt");

// wget words an unresolvable host in its own way; both wordings mean the same.
const QByteArray HostNotFound = QByteArrayLiteral("Host not found");
const QByteArray UnableToResolve = QByteArrayLiteral("unable to resolve host address");
const QByteArray PersonPageMarker = QByteArrayLiteral("Чтобы отправить сообщение");

// The tool's own words of a run: where it could not write its log, they
// went to its output instead.
QByteArray runTool(Downloader &downloader, const DownloadRequest &request)
{
    const DownloadOutcome outcome = downloader.download(request);
    if (outcome.status == DownloadOutcome::Status::NotStarted)
        throw EngineError(QStringLiteral("Не удалось запустить wget: %1").arg(outcome.error));
    return outcome.messages;
}

// A file of the run that is missing: the tool could not write it. Names the
// cause when the disk or the folder shows one.
[[noreturn]] void missingFile(const QDir &folder, const QString &name, const QByteArray &toolMessages)
{
    const QString cause = writeFailureCause(toolMessages, folder, name);
    if (cause == writeFailureCause({}, FolderFacts{}, name, false))
        throw EngineError(QStringLiteral("Не удалось открыть файл %1").arg(name));
    throw EngineError(QStringLiteral("Не удалось открыть файл %1: %2").arg(name, cause));
}

QByteArray readText(const QDir &folder, const QString &name, const QByteArray &toolMessages)
{
    const auto content = files::readAll(folder.filePath(name));
    if (!content)
        missingFile(folder, name, toolMessages);
    return text::normalized(*content);
}

} // namespace

bool logSaysNotFound(const QByteArray &log)
{
    static const QRegularExpression responseLine(
        QStringLiteral("^(?:HTTP|Proxy) request sent, awaiting response\\.\\.\\. (\\d{3})\\b"),
        QRegularExpression::MultilineOption);
    QString status;
    for (auto match = responseLine.globalMatch(QString::fromLatin1(log)); match.hasNext();)
        status = match.next().captured(1);
    return status == QLatin1String("404");
}

bool IsOnline(Downloader &downloader, const QDir &folder)
{
    const QByteArray messages = runTool(downloader, {OnlinePage, OnlineLog, config::ConnectivityProbeUrl});
    const QByteArray log = readText(folder, OnlineLog, messages);
    const bool online = text::find(HostNotFound, log) == 0 && text::find(UnableToResolve, log) == 0;
    files::remove(folder.filePath(OnlineLog));
    files::remove(folder.filePath(OnlinePage));
    return online;
}

bool CommunityExists(const QByteArray &address, Downloader &downloader, const QDir &folder)
{
    const QByteArray messages = runTool(downloader, {CommunityPage, CommunityLog, address});
    if (logSaysNotFound(readText(folder, CommunityLog, messages)))
        return false;
    if (text::find(PersonPageMarker, readText(folder, CommunityPage, messages)) > 0)
        return false;
    files::remove(folder.filePath(CommunityPage));
    files::remove(folder.filePath(CommunityLog));
    return true;
}

} // namespace kessamont
