#pragma once

#include "BackgroundScrape.h"
#include "JournalAtStart.h"
#include "JournalFeed.h"
#include "MemberCheck.h"
#include "MonitorState.h"
#include "WgetDownloader.h"

#include <QDir>
#include <QString>

#include <memory>

namespace kessamont {

// What the windows share for the whole run: the program's folder (every file
// of the program lives there), the process-wide lists, the download tool for
// the probes, the journal's feed with what the journal held at the start, and
// the one background reading of the member list. Made of the engine's parts
// only; it lives here, in the layer below every window (setup/, browser/, app/), because only windows hold it.
class AppContext
{
public:
    explicit AppContext(const QDir &folder, const WgetDownloader::Limits &limits = {})
        : folder(folder)
        , downloader(folder, limits)
        , engine{folder, downloader}
        , journalAtStart(std::make_shared<JournalAtStart>(folder))
        , journal(folder)
        , scrape(folder, [folder, limits](const std::atomic_bool *cancel) {
            auto tool = std::make_unique<WgetDownloader>(folder, limits);
            tool->setCancelFlag(cancel);
            return tool;
        })
    {
        journal.journal().setAtStart(journalAtStart);
        journal.followCommunity([this] { return state.communityAddress; });
    }

    // The same with another maker of the background reading's downloader.
    AppContext(const QDir &folder, BackgroundScrape::DownloaderFactory readingDownloader)
        : folder(folder)
        , downloader(folder)
        , engine{folder, downloader}
        , journalAtStart(std::make_shared<JournalAtStart>(folder))
        , journal(folder)
        , scrape(folder, std::move(readingDownloader))
    {
        journal.journal().setAtStart(journalAtStart);
        journal.followCommunity([this] { return state.communityAddress; });
    }

    // The full name of a file of the program: settings.isf, last.txt, ...
    QString file(const QString &name) const { return folder.filePath(name); }

    QDir folder;
    MonitorState state;
    // Why the access key's file gave no key at start-up (it is there, but
    // cannot be read or decrypted); empty when it gave one or is not there.
    // The source is then the API, without a key: no check runs until the
    // user gives the key again.
    QString accessKeyProblem;
    WgetDownloader downloader;
    EngineContext engine;
    // The history journal as it stood before this run wrote to it: what the
    // community's history takes over when it begins a new file.
    std::shared_ptr<JournalAtStart> journalAtStart;
    // Every line of the event list also goes to the history journal, which
    // names the community watched (state.communityAddress) with them.
    JournalFeed journal;
    BackgroundScrape scrape;
};

} // namespace kessamont
