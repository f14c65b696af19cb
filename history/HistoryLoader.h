#pragma once

#include "HistoryEventList.h"
#include "HistoryStore.h"

#include <QDir>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace kessamont {

// Reads a community's history from history.sqlite on a worker thread: first
// the readings, handed over as soon as they are read, then the events. Every
// load opens the file anew and closes it at its end, so that a file set
// aside meanwhile is never read again (and, on Windows, can be set aside
// while the window is open); opening a reader checks nothing but the file's
// header and schema. A new load drops the one under way, which stops soon:
// only the latest one's outcome ever arrives.
class HistoryLoader : public QObject
{
    Q_OBJECT
public:
    struct Events
    {
        std::shared_ptr<const HistoryEventList> list; // null when the history could not be read
        bool fileMissing = false; // no history.sqlite in the folder, or nothing begun in it yet
        QString error;                                // why the history could not be read
    };

    explicit HistoryLoader(const QDir &folder, QObject *parent = nullptr);
    ~HistoryLoader() override;

    void load(const QString &community);
    // Drops the load under way: nothing of it arrives any more.
    void cancel();
    bool busy() const { return m_running; }

    // The events of the community, read on the calling thread from an open
    // store; about `expected` of them (for reserving room). Stops handling
    // rows once *cancel is true.
    static Events readEvents(const HistoryStore &store, const QString &community, qsizetype expected,
                             const std::atomic_bool &cancel);

signals:
    void checksLoaded(const QList<kessamont::CheckPoint> &checks);
    void eventsLoaded(const kessamont::HistoryLoader::Events &events);

private:
    void deliverChecks(quint64 generation, const QList<CheckPoint> &checks);
    void deliverEvents(quint64 generation, const Events &events);

    QDir m_folder;
    QThreadPool m_pool;                    // one thread: loads run one after the other
    std::shared_ptr<std::atomic_bool> m_cancel;
    quint64 m_generation = 0;
    bool m_running = false;
};

} // namespace kessamont
