#pragma once

#include "HistoryEventList.h"
#include "MemberSearch.h"

#include <QByteArray>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace kessamont {

// Which events the list shows by their kind.
enum class HistoryKinds { All, Joined, Left };

// What the event list shows: the events, and either all of them (rows null)
// or the indices of those shown, newest first.
struct HistoryEventView
{
    std::shared_ptr<const HistoryEventList> events;
    std::shared_ptr<const MemberRows> rows;

    qsizetype count() const;
    qsizetype entry(qsizetype row) const { return rows ? qsizetype((*rows)[size_t(row)]) : row; }
};

// The search and the kind choice of the history window: the events whose
// name holds the search key (folded as the member browser folds it) and that
// are of the chosen kind. Unlike the member browser's search, the rows shown
// depend only on the latest text and choice: a text that matches nobody shows
// nothing. A long list is filtered on a worker thread; a newer query drops
// the pass under way.
class HistoryEventFilter : public QObject
{
    Q_OBJECT
public:
    explicit HistoryEventFilter(QObject *parent = nullptr);
    ~HistoryEventFilter() override;

    // Filters these events (null: none) by the current query.
    void setEvents(std::shared_ptr<const HistoryEventList> events);
    // `key` is a search key (SearchKey of the text typed); empty: every name.
    void setQuery(const QByteArray &key, HistoryKinds kinds);

    // The outcome of the latest pass applied.
    const HistoryEventView &view() const { return m_view; }
    bool busy() const { return m_running; }
    // Returns once the latest query is applied (tests, measurements, export).
    void waitUntilSettled();

    // Lists with at most this many rows to look at are filtered on the calling thread.
    void setInlineLimit(qsizetype rows) { m_inlineLimit = rows; }

    // The rows of `events` (narrowed to `within` when not null) that the
    // query keeps; null when it keeps every event. Stops early when *cancel
    // becomes true; a long list is split with `helper`.
    static std::shared_ptr<const MemberRows> select(const HistoryEventList &events, const MemberRows *within,
                                                    const QByteArray &key, HistoryKinds kinds,
                                                    const std::atomic_bool *cancel = nullptr,
                                                    QThreadPool *helper = nullptr);

signals:
    // The view changed: time to show it.
    void settled();

private:
    void run();
    void apply(quint64 generation, std::shared_ptr<const MemberRows> rows);

    HistoryEventView m_view;
    QByteArray m_key;
    HistoryKinds m_kinds = HistoryKinds::All;
    // The query the view answers, when it answers one for these events.
    bool m_viewAnswers = false;
    QByteArray m_viewKey;
    HistoryKinds m_viewKinds = HistoryKinds::All;
    std::shared_ptr<const HistoryEventList> m_events;

    qsizetype m_inlineLimit = 100000;
    quint64 m_generation = 0;
    bool m_running = false;
    std::shared_ptr<std::atomic_bool> m_cancel;
    QThreadPool m_helper; // takes half of a long pass
    QThreadPool m_pool;
};

} // namespace kessamont
