#pragma once

#include "Downloader.h"

#include <QDir>
#include <QString>

#include <atomic>

namespace kessamont {

// Runs GNU Wget as a child process: an argument list (never a shell), the
// C locale so that its messages are stable, the working folder as current
// directory, and limits so that no run can block forever.
class WgetDownloader final : public Downloader
{
public:
    struct Limits
    {
        int tries = 3;             // wget --tries
        int networkTimeoutSec = 30; // wget --timeout: DNS, connect and each read
        int waitRetrySec = 2;       // wget --waitretry
        int runLimitMs = 5 * 60 * 1000; // the whole run, retries included
        // A wget in the working folder before the one on the PATH; an
        // installed copy, whose folder is the user's data folder, takes the PATH's.
        bool toolBesideFolder = true;
    };

    explicit WgetDownloader(const QDir &folder);
    WgetDownloader(const QDir &folder, const Limits &limits);

    DownloadOutcome download(const DownloadRequest &request) override;

    // Checked while a run is under way; a set flag stops the run.
    void setCancelFlag(const std::atomic_bool *flag) { m_cancel = flag; }

    // The tool that a run in `folder` starts: a file named wget (wget.exe on
    // Windows) in that folder, else wget on the PATH. Empty when neither exists.
    static QString locate(const QDir &folder);
    static QString locate(const QDir &folder, bool besideFolder);

    // The tool that this runner starts (see locate); empty when there is none.
    QString tool() const { return locate(m_folder, m_limits.toolBesideFolder); }

    // The arguments of one run, in order.
    QStringList arguments(const DownloadRequest &request) const;

private:
    QDir m_folder;
    Limits m_limits;
    const std::atomic_bool *m_cancel = nullptr;
};

} // namespace kessamont
