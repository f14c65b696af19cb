#pragma once

#include <QDir>
#include <QString>

namespace kessamont {

struct DownloadOutcome;

// Why a download could not be had, and whether another try may bring it:
// the one judgement of a failed run of the download tool that the member
// pages and the API's requests share.
struct DownloadFault
{
    QString cause;        // Russian
    bool passing = false; // a fresh download may succeed
    bool busy = false;    // the site asked for fewer requests
    int httpStatus = 0;   // the status of the server's error answer; 0: none seen
};

// An error answer of the server with this HTTP status: busy (429, 503) or a
// gateway in trouble (408, 502, 504) may pass; any other would repeat.
DownloadFault httpFault(int status);

// The fault of a run that did not succeed (outcome.succeeded() is false),
// from its status, its exit code and the tool's own words (C locale).
// `file` is the bare name of the run's page file in `folder`, for the cause
// of a file that could not be written.
DownloadFault downloadFault(const DownloadOutcome &outcome, const QDir &folder, const QString &file);

} // namespace kessamont
