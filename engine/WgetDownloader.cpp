#include "WgetDownloader.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStorageInfo>

#include <unistd.h>

namespace kessamont {

namespace {
#ifdef Q_OS_WIN
const QString ToolFileName = QStringLiteral("wget.exe");
#else
const QString ToolFileName = QStringLiteral("wget");
#endif
constexpr qsizetype MessagesTail = 16 * 1024;
constexpr int PollMs = 100;
// Less free space than this and a failed write is put down to a full disk.
constexpr qint64 NearlyFullBytes = 1024 * 1024;
} // namespace

FolderFacts folderFacts(const QDir &folder)
{
    FolderFacts facts;
    const QByteArray path = QFile::encodeName(folder.absolutePath());
    facts.writable = ::access(path.constData(), W_OK | X_OK) == 0;
    const QStorageInfo storage(folder.absolutePath());
    if (storage.isValid())
        facts.bytesFree = storage.bytesAvailable();
    return facts;
}

QString writeFailureCause(const QByteArray &toolMessages, const FolderFacts &facts,
                          const QString &fileName, bool isFolder)
{
    // The tool's own words first (strerror texts under the C locale), then the
    // folder's state.
    if (toolMessages.contains("No space left on device") || toolMessages.contains("Disk quota exceeded")
        || (facts.bytesFree >= 0 && facts.bytesFree < NearlyFullBytes))
        return QStringLiteral("на диске нет места");
    if (toolMessages.contains("Permission denied") || toolMessages.contains("Read-only file system")
        || !facts.writable)
        return QStringLiteral("нет права записи в папку программы");
    if (isFolder || toolMessages.contains("Is a directory"))
        return QStringLiteral("на месте файла %1 стоит папка").arg(fileName);
    return QStringLiteral("не удалось записать файл %1").arg(fileName);
}

QString writeFailureCause(const QByteArray &toolMessages, const QDir &folder, const QString &fileName)
{
    return writeFailureCause(toolMessages, folderFacts(folder), fileName,
                             QFileInfo(folder.filePath(fileName)).isDir());
}

WgetDownloader::WgetDownloader(const QDir &folder)
    : WgetDownloader(folder, Limits{})
{
}

WgetDownloader::WgetDownloader(const QDir &folder, const Limits &limits)
    : m_folderPath(folder.absolutePath())
    , m_limits(limits)
{
}

QString WgetDownloader::locate(const QDir &folder)
{
    return locateIn(folder.absolutePath(), true);
}

QString WgetDownloader::locate(const QDir &folder, bool besideFolder)
{
    return locateIn(folder.absolutePath(), besideFolder);
}

QString WgetDownloader::locateIn(const QString &folderPath, bool besideFolder)
{
    const QFileInfo beside(folderPath + QLatin1Char('/') + ToolFileName);
    if (besideFolder && beside.isFile())
        return beside.absoluteFilePath();
#ifdef Q_OS_WIN
    return {};
#else
    return QStandardPaths::findExecutable(ToolFileName);
#endif
}

QStringList WgetDownloader::arguments(const DownloadRequest &request) const
{
    QStringList args{QStringLiteral("-O"), request.pageFile};
    if (!request.logFile.isEmpty())
        args << QStringLiteral("-o") << request.logFile;
    // One try, and never the rest of an earlier file: whatever a wgetrc says.
    args << QStringLiteral("--tries=1") << QStringLiteral("--no-continue")
         << QStringLiteral("--timeout=%1").arg(m_limits.networkTimeoutSec)
         // The address is data, never an option: everything behind "--" is a URL.
         << QStringLiteral("--") << QString::fromUtf8(request.url);
    return args;
}

DownloadOutcome WgetDownloader::download(const DownloadRequest &request)
{
    DownloadOutcome outcome;
    const QString program = tool();
    if (program.isEmpty()) {
        outcome.error = QStringLiteral("wget was not found");
        return outcome;
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments(request));
    process.setWorkingDirectory(m_folderPath);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);

    process.start();
    if (!process.waitForStarted(30000)) {
        outcome.error = process.errorString();
        return outcome;
    }

    auto keepTail = [&] {
        outcome.messages += process.readAll();
        if (outcome.messages.size() > MessagesTail)
            outcome.messages = outcome.messages.right(MessagesTail);
    };

    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(PollMs)) {
        keepTail();
        const bool cancelled = (m_cancel && m_cancel->load()) || (request.stop && request.stop->load());
        if (cancelled || clock.elapsed() > m_limits.runLimitMs) {
            process.kill();
            process.waitForFinished(5000);
            outcome.status = cancelled ? DownloadOutcome::Status::Cancelled
                                       : DownloadOutcome::Status::TimedOut;
            return outcome;
        }
        if (process.state() == QProcess::NotRunning)
            break;
    }
    keepTail();
    outcome.status = DownloadOutcome::Status::Finished;
    // A tool killed from outside, or crashed, counts as a failed run.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return outcome;
}

} // namespace kessamont
