#pragma once

#include "Downloader.h"

#include <QDir>
#include <QString>

#include <atomic>
#include <vector>

namespace kessamont {

// What the file system says about writing into a folder.
struct FolderFacts
{
    bool writable = true;  // the folder takes new files
    qint64 bytesFree = -1; // for this user; -1 when unknown
};

FolderFacts folderFacts(const QDir &folder);

// Why the tool could not write `fileName` (a bare name in the folder), in
// Russian words a user can act on. `toolMessages` are the tool's own words
// (C locale), `facts` the folder's state afterwards, `isFolder` whether a
// folder stands where the file should be.
QString writeFailureCause(const QByteArray &toolMessages, const FolderFacts &facts,
                          const QString &fileName, bool isFolder);

// The same for a real folder: asks the file system itself.
QString writeFailureCause(const QByteArray &toolMessages, const QDir &folder, const QString &fileName);

// Runs GNU Wget as a child process: an argument list (never a shell), the
// C locale so that its messages are stable, the working folder as current
// directory, and limits so that no run can block forever.
class WgetDownloader final : public Downloader
{
public:
    // Every run is one try that never continues a partial file: a retry of
    // wget's own would ask for the rest of a broken answer ("Range: bytes=N-")
    // and could stitch one file from two versions of a page. Callers that
    // want another try make a fresh run.
    struct Limits
    {
        // wget --timeout: DNS, connect and each read (on Windows the runner
        // watches the reads: nothing more for this long stops the run, Stalled)
        int networkTimeoutSec = 30;
        int runLimitMs = 5 * 60 * 1000; // the whole run
        // A wget in the working folder before the one on the PATH; an
        // installed copy, whose folder is the user's data folder, takes the PATH's.
        bool toolBesideFolder = true;
        // A run with a cap on its page file (DownloadRequest::maxFileBytes):
        // on Unix the system holds the child's files to the cap (a write past
        // it fails, and wget ends). Off, and on systems without that, the
        // file's size is looked at every few milliseconds and the run killed
        // once it passed the cap.
        bool fileCapBySystem = true;
        // A tool that is there but does not start (the system short of
        // something for a moment: Wine, after some hundred starts in one
        // process, now and then refuses one) is started again after these
        // pauses before the run counts as not started.
        std::vector<int> startRetryPausesMs{200, 1000};
    };

    explicit WgetDownloader(const QDir &folder);
    WgetDownloader(const QDir &folder, const Limits &limits);

    // Safe from several threads at once: each run has a child process of its own.
    DownloadOutcome download(const DownloadRequest &request) override;

    // Checked while a run is under way; a set flag stops the run (every run
    // under way, on whatever thread).
    void setCancelFlag(const std::atomic_bool *flag) { m_cancel = flag; }

    // The tool that a run in `folder` starts: a file named wget (wget.exe on
    // Windows) in that folder, else wget on the PATH; on Windows, where the
    // program brings its own, the wget.exe beside the executable instead of
    // the PATH's. Empty when there is none.
    static QString locate(const QDir &folder);
    static QString locate(const QDir &folder, bool besideFolder);

    // The tool that this runner starts (see locate); empty when there is none.
    QString tool() const { return locateIn(m_folderPath, m_limits.toolBesideFolder); }

    // The library files that the tool needs beside it: on Windows those of
    // the wget that comes with the program (OpenSSL 3 and the threads
    // runtime); none where the system provides wget.
    static QStringList toolLibraries();

    // On Windows, the certificate authorities that the tool trusts, in a
    // file beside it (HTTPS to the site).
    static inline const QString CertificateBundleName = QStringLiteral("ca-certificates.crt");

    // The arguments of one run, in order.
    QStringList arguments(const DownloadRequest &request) const;

private:
    static QString locateIn(const QString &folderPath, bool besideFolder);

    QString m_folderPath; // absolute; a plain string, read by every thread

    Limits m_limits;
    const std::atomic_bool *m_cancel = nullptr;
};

} // namespace kessamont
