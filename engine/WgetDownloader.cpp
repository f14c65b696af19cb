#include "WgetDownloader.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace kessamont {

namespace {
#ifdef Q_OS_WIN
const QString ToolFileName = QStringLiteral("wget.exe");
#else
const QString ToolFileName = QStringLiteral("wget");
#endif
constexpr qsizetype MessagesTail = 16 * 1024;
constexpr int PollMs = 100;
} // namespace

WgetDownloader::WgetDownloader(const QDir &folder)
    : WgetDownloader(folder, Limits{})
{
}

WgetDownloader::WgetDownloader(const QDir &folder, const Limits &limits)
    : m_folder(folder)
    , m_limits(limits)
{
}

QString WgetDownloader::locate(const QDir &folder)
{
    return locate(folder, true);
}

QString WgetDownloader::locate(const QDir &folder, bool besideFolder)
{
    const QFileInfo beside(folder.filePath(ToolFileName));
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
    args << QStringLiteral("--tries=%1").arg(m_limits.tries)
         << QStringLiteral("--timeout=%1").arg(m_limits.networkTimeoutSec)
         << QStringLiteral("--waitretry=%1").arg(m_limits.waitRetrySec)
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
    process.setWorkingDirectory(m_folder.absolutePath());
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
        const bool cancelled = m_cancel && m_cancel->load();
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
