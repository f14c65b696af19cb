#include "WgetDownloader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThread>

#include "PlatformFiles.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace kessamont {

namespace {
#ifdef Q_OS_WIN
const QString ToolFileName = QStringLiteral("wget.exe");
#else
const QString ToolFileName = QStringLiteral("wget");
#endif
constexpr qsizetype MessagesTail = 16 * 1024;
constexpr int PollMs = 100;
// How often a capped page file is looked at when the system does not hold it
// to its cap: at a fast connection's pace the file grows a few megabytes
// between two looks.
constexpr int CapPollMs = 10;
// Less free space than this and a failed write is put down to a full disk.
constexpr qint64 NearlyFullBytes = 1024 * 1024;
} // namespace

FolderFacts folderFacts(const QDir &folder)
{
    FolderFacts facts;
    facts.writable = platform::folderWritable(folder.absolutePath());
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
    // A folder in the file's place first: Windows words it as a refusal.
    if (isFolder || toolMessages.contains("Is a directory"))
        return QStringLiteral("на месте файла %1 стоит папка").arg(fileName);
    if (toolMessages.contains("Permission denied") || toolMessages.contains("Read-only file system")
        || !facts.writable)
        return QStringLiteral("нет права записи в папку программы");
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
    const QFileInfo withProgram(QDir(platform::executableFolder()), ToolFileName);
    return withProgram.isFile() ? withProgram.absoluteFilePath() : QString();
#else
    return QStandardPaths::findExecutable(ToolFileName);
#endif
}

QStringList WgetDownloader::toolLibraries()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("libssl-3-x64.dll"), QStringLiteral("libcrypto-3-x64.dll"),
            QStringLiteral("libwinpthread-1.dll")};
#else
    return {};
#endif
}

QStringList WgetDownloader::arguments(const DownloadRequest &request) const
{
    QStringList args{QStringLiteral("-O"), request.pageFile};
    if (!request.logFile.isEmpty())
        args << QStringLiteral("-o") << request.logFile;
    // One try, and never the rest of an earlier file: whatever a wgetrc says.
    args << QStringLiteral("--tries=1") << QStringLiteral("--no-continue")
         << QStringLiteral("--timeout=%1").arg(m_limits.networkTimeoutSec);
#ifdef Q_OS_WIN
    // wget.exe waits for a socket to be readable through a select() of its
    // own that, under Wine, now and then fails at once: the TLS handshake
    // or the wait for the answer then gives up ("Unable to establish SSL
    // connection", "Read error ... in headers"), one run in twenty or more
    // when the machine is busy. Without a read timeout it reads without that
    // wait, and the runner watches the run instead (see download()).
    args << QStringLiteral("--read-timeout=0");
#endif
    // A secret goes to a verified server over HTTPS, whatever a wgetrc says.
    if (request.verifiedHttpsOnly)
        args << QStringLiteral("--check-certificate=on") << QStringLiteral("--https-only");
    // A body from a file, to the address's host and nowhere else.
    if (!request.postFile.isEmpty())
        args << QStringLiteral("--post-file=%1").arg(request.postFile) << QStringLiteral("--max-redirect=0");
    // The address is data, never an option: everything behind "--" is a URL.
    args << QStringLiteral("--") << QString::fromUtf8(request.url);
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
#ifdef Q_OS_WIN
    // wget for Windows trusts no certificate of its own: the bundle that
    // comes with it, unless the user names one.
    const QFileInfo bundle(QFileInfo(program).dir(), CertificateBundleName);
    if (bundle.isFile() && !env.contains(QStringLiteral("SSL_CERT_FILE")))
        env.insert(QStringLiteral("SSL_CERT_FILE"), QDir::toNativeSeparators(bundle.absoluteFilePath()));
#endif
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_WIN
    // No console window comes up for the tool.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif

    const bool capped = request.maxFileBytes >= 0;
    const QString pagePath = QDir(m_folderPath).filePath(request.pageFile);
    // Whether the page file holds more than the cap lets in.
    auto pastCap = [&] {
        const QFileInfo page(pagePath);
        return capped && page.isFile() && page.size() > request.maxFileBytes;
    };
    // A capped run starts without its page file: an old one left there
    // (a crash, an earlier run) would be taken for this run's.
    if (capped && QFileInfo(pagePath).isFile())
        QFile::remove(pagePath);
#ifdef Q_OS_UNIX
    const bool capBySystem = capped && m_limits.fileCapBySystem;
    if (capBySystem) {
        // One byte more than the cap: a page of exactly the cap is written
        // whole, and a file that holds more shows that the page went past it.
        const rlim_t limit = rlim_t(request.maxFileBytes) + 1;
        process.setChildProcessModifier([limit] {
            // In the child between fork and exec: system calls only.
            rlimit fileSize{};
            if (::getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur > limit) {
                fileSize.rlim_cur = limit; // the hard limit stays: a lower soft one is always allowed
                ::setrlimit(RLIMIT_FSIZE, &fileSize);
            }
            // A write past the limit then fails ("File too large") and wget
            // gives up with code 3. Left at its default, SIGXFSZ would kill
            // it and leave a core dump or a crash report behind.
            ::signal(SIGXFSZ, SIG_IGN);
        });
    }
#else
    const bool capBySystem = false;
#endif
    const bool watchSize = capped && !capBySystem;

    for (size_t attempt = 0;; ++attempt) {
        process.start();
        if (process.waitForStarted(30000))
            break;
        outcome.error = process.errorString();
        if (attempt >= m_limits.startRetryPausesMs.size() || !QFileInfo(program).isFile())
            return outcome;
        // A pause that a cancel cuts short.
        QElapsedTimer paused;
        paused.start();
        while (paused.elapsed() < m_limits.startRetryPausesMs[attempt]) {
            if ((m_cancel && m_cancel->load()) || (request.stop && request.stop->load())) {
                outcome.error.clear();
                outcome.status = DownloadOutcome::Status::Cancelled;
                return outcome;
            }
            QThread::msleep(20);
        }
    }
    outcome.error.clear();

    qint64 messageBytes = 0; // everything the tool said, not only the tail kept
    auto keepTail = [&] {
        const QByteArray said = process.readAll();
        messageBytes += said.size();
        outcome.messages += said;
        if (outcome.messages.size() > MessagesTail)
            outcome.messages = outcome.messages.right(MessagesTail);
    };
    auto stopNow = [&](DownloadOutcome::Status status) {
        process.kill();
        process.waitForFinished(5000);
        keepTail();
        outcome.status = status;
        return outcome;
    };

    QElapsedTimer clock;
    clock.start();
#ifdef Q_OS_WIN
    // The tool reads without a timeout of its own (see arguments()): a run
    // from which nothing came (no byte more in the page file, the log or the
    // tool's output) for the network timeout is stopped here.
    const bool watchStall = m_limits.networkTimeoutSec > 0;
    const QString logPath = request.logFile.isEmpty() ? QString() : QDir(m_folderPath).filePath(request.logFile);
    qint64 bytesSeen = -1;
    QElapsedTimer sinceGrowth;
    sinceGrowth.start();
    auto stalled = [&] {
        const qint64 bytes = messageBytes + QFileInfo(pagePath).size()
                             + (logPath.isEmpty() ? 0 : QFileInfo(logPath).size());
        if (bytes != bytesSeen) {
            bytesSeen = bytes;
            sinceGrowth.restart();
            return false;
        }
        return sinceGrowth.elapsed() > qint64(m_limits.networkTimeoutSec) * 1000;
    };
#endif
    while (!process.waitForFinished(watchSize ? CapPollMs : PollMs)) {
        keepTail();
        const bool cancelled = (m_cancel && m_cancel->load()) || (request.stop && request.stop->load());
        if (cancelled)
            return stopNow(DownloadOutcome::Status::Cancelled);
        if (clock.elapsed() > m_limits.runLimitMs)
            return stopNow(DownloadOutcome::Status::TimedOut);
        if (watchSize && pastCap())
            return stopNow(DownloadOutcome::Status::TooLarge);
#ifdef Q_OS_WIN
        if (watchStall && stalled())
            return stopNow(DownloadOutcome::Status::Stalled);
#endif
        if (process.state() == QProcess::NotRunning)
            break;
    }
    keepTail();
    // A tool killed from outside, or crashed, counts as a failed run.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // However the run ended (a write refused at the limit, a page just one
    // byte past the cap and then whole, a page that passed the cap after
    // the watch's last look): a file past the cap says so.
    outcome.status = pastCap() ? DownloadOutcome::Status::TooLarge : DownloadOutcome::Status::Finished;
    return outcome;
}

} // namespace kessamont
