#pragma once

#include "BackgroundScrape.h"
#include "JournalFeed.h"
#include "MemberCheck.h"
#include "MonitorState.h"
#include "WgetDownloader.h"

#include <QDir>
#include <QString>

namespace kessamont {

// What the windows share for the whole run: the program's folder (every file
// of the program lives there), the process-wide lists, the download tool for
// the probes, the journal's feed, and the one background reading of the
// member list. Made of the engine's parts only; it lives here, in the layer
// below every window (setup/, browser/, app/), because only windows hold it.
class AppContext
{
public:
    explicit AppContext(const QDir &folder, const WgetDownloader::Limits &limits = {})
        : folder(folder)
        , downloader(folder, limits)
        , engine{folder, downloader}
        , journal(folder)
        , scrape(folder, [folder, limits](const std::atomic_bool *cancel) {
            auto tool = std::make_unique<WgetDownloader>(folder, limits);
            tool->setCancelFlag(cancel);
            return tool;
        })
    {
    }

    // The same with another maker of the background reading's downloader.
    AppContext(const QDir &folder, BackgroundScrape::DownloaderFactory readingDownloader)
        : folder(folder)
        , downloader(folder)
        , engine{folder, downloader}
        , journal(folder)
        , scrape(folder, std::move(readingDownloader))
    {
    }

    // The full name of a file of the program: settings.isf, last.txt, ...
    QString file(const QString &name) const { return folder.filePath(name); }

    QDir folder;
    MonitorState state;
    WgetDownloader downloader;
    EngineContext engine;
    // Every line of the event list also goes to the history journal.
    JournalFeed journal;
    BackgroundScrape scrape;
};

} // namespace kessamont
