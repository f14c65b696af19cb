#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

namespace kessamont {

// One run of the download tool: fetch `url` into `pageFile`, writing the
// tool's messages into `logFile` when one is named. File names are relative
// to the downloader's working folder.
struct DownloadRequest
{
    QString pageFile;
    QString logFile; // empty: no log file
    QByteArray url;  // handed to the tool as exactly one argument
    const std::atomic_bool *stop = nullptr; // when set, the caller wants this run ended now
    // The most bytes the page file may hold; -1: no cap. A page that grows
    // past it ends the run at once (TooLarge), and its file keeps little
    // more than the cap. Where the system holds the file to its size, every
    // file of the run is held to it, the log file too.
    qint64 maxFileBytes = -1;
    // A POST whose body is this file's content (form-encoded), sent as it
    // is: what the request carries stays out of the tool's arguments. The
    // run follows no redirect, so the body goes to `url`'s host alone.
    // Empty: a GET.
    QString postFile = QString();
    // The request carries a secret: only over HTTPS, and only to a server
    // whose certificate the tool can verify, whatever a wgetrc says
    // (--check-certificate=on --https-only). An authority that a wgetrc or
    // the environment names is still trusted.
    bool verifiedHttpsOnly = false;
};

struct DownloadOutcome
{
    enum class Status {
        Finished,   // the tool ran to its end; see exitCode
        NotStarted, // the tool could not be found or started
        TimedOut,   // the run took longer than its limit and was stopped
        Cancelled,  // the caller asked to stop
        TooLarge,   // the page file grew past the request's cap and the run was ended
        Stalled,    // nothing came for the network timeout, where the runner and not the tool watches it
    };
    Status status = Status::NotStarted;
    int exitCode = -1;
    QByteArray messages; // the tool's own output when no log file was asked for (tail only)
    QString error;       // why it could not start

    bool succeeded() const { return status == Status::Finished && exitCode == 0; }
};

// The seam between the engine and the outside download tool. download() may
// be called from several threads at once, each run with its own files.
class Downloader
{
public:
    virtual ~Downloader() = default;
    virtual DownloadOutcome download(const DownloadRequest &request) = 0;
};

} // namespace kessamont
