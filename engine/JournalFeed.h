#pragma once

#include "HistoryJournal.h"

#include <QObject>
#include <QStringList>

namespace kessamont {

// Feeds the event list's lines to the history journal. Lines that come one
// by one within one handler (a check's report) are gathered and written as
// one batch once control is back in the event loop; a batch that comes whole
// is written at once. Whatever is still gathered is written when the feed ends.
class JournalFeed : public QObject
{
    Q_OBJECT
public:
    explicit JournalFeed(const QDir &folder, qint64 limitBytes = HistoryJournal::DefaultLimitBytes,
                         QObject *parent = nullptr);
    ~JournalFeed() override;

    // One line of the event list, as it is shown.
    void add(const QString &line);
    // Lines that belong together, written in one go with anything gathered before.
    void addBatch(const QStringList &lines);
    // Writes what has been gathered.
    void flush();

    HistoryJournal &journal() { return m_journal; }

private:
    HistoryJournal m_journal;
    QStringList m_pending;
    bool m_flushQueued = false;
};

} // namespace kessamont
