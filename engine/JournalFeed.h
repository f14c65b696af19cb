#pragma once

#include "CheckReporter.h"
#include "HistoryJournal.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <functional>

namespace kessamont {

// Feeds the event list's lines to the history journal. Lines that come one
// by one within one handler (a check's report) are gathered and written as
// one batch once control is back in the event loop; a batch that comes whole
// is written at once. Whatever is still gathered is written when the feed ends.
//
// The writing itself (a check of a large community gives tens of thousands
// of lines: their text, the file, a rotation) happens on a thread of the
// feed's own, batch after batch in the order they came, each stamped with the
// time it was handed over; the window's thread only hands the lines over.
//
// A batch that cannot be written is kept and written with the next one (see
// HistoryJournal); the first failure after the journal was written is told
// (writeFailed), the ones after it are not, until a write succeeds again.
class JournalFeed : public QObject
{
    Q_OBJECT
public:
    explicit JournalFeed(const QDir &folder, qint64 limitBytes = HistoryJournal::DefaultLimitBytes,
                         QObject *parent = nullptr);
    // Writes what is gathered and waits until every batch is in the file.
    ~JournalFeed() override;

    // One line of the event list, as it is shown.
    void add(const QString &line);
    // Lines that belong together, written in one go with anything gathered before.
    void addBatch(const QStringList &lines);
    // The same for lines as the event list keeps them (UTF-8, shown as
    // QString::fromUtf8 shows them), turned into text on the feed's thread.
    void addBatch(const QList<EventLine> &lines);
    // Hands over what has been gathered.
    void flush();
    // Waits until every line handed over so far is in the file (or failed to be).
    void waitUntilWritten();

    // Only before the first line is handed over: the journal is the writing
    // thread's from then on.
    HistoryJournal &journal() { return m_journal; }

    // Asked at every hand-over, on this object's thread: the community whose
    // lines they are (see HistoryJournal::setCommunity). Unset: no line
    // names a community.
    void followCommunity(std::function<QByteArray()> community) { m_community = std::move(community); }

    // The event list's line for a journal that cannot be written.
    static QString failureLine(const QString &reason);

signals:
    // The journal could not be written, after it last could (or since the
    // start); sent on this object's thread.
    void writeFailed(const QString &reason);

private:
    // Hands `lines` (after whatever is gathered) to the writing thread.
    void handOver(QList<EventLine> lines);

    HistoryJournal m_journal;
    std::function<QByteArray()> m_community;
    bool m_failing = false; // the writing thread's: the last write failed
    QStringList m_pending;
    bool m_flushQueued = false;
    QThreadPool m_writer; // one thread: the batches in order
};

} // namespace kessamont
