#pragma once

#include "KeyScan.h"
#include "LineList.h"

#include <QByteArray>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The member search without a window: a loaded snapshot with the search keys
// of its names, the rows shown as indices into it, and the filtering passes,
// run on a worker thread when the list is long.
namespace kessamont {

// Indices into a snapshot's lists, ascending.
using MemberRows = std::vector<quint32>;

// The search keys of all names of a snapshot in one buffer: key i is
// bytes[offsets[i] .. offsets[i + 1]). A key has as many bytes as its name.
// Behind the last key, KeyScanPadding zero bytes that belong to no key.
struct MemberKeys
{
    QByteArray bytes;
    std::vector<qsizetype> offsets;
    ByteCounts counts{}; // of the keys' bytes, for choosing what a scan looks for
};

// One snapshot as the browser shows it: the names and their links (shared
// with whoever else holds the same lists), and the names' search keys, folded
// once, on first use, by whichever thread needs them first.
class MemberSnapshot
{
public:
    MemberSnapshot(LineList names, LineList links);

    const LineList &names() const { return m_names; }
    const LineList &links() const { return m_links; }
    qsizetype size() const { return m_names.size(); }

    // Safe to call from any thread.
    const MemberKeys &keys() const;
    bool keysReady() const { return m_keysReady.load(std::memory_order_acquire); }

private:
    const LineList m_names;
    const LineList m_links;
    mutable std::once_flag m_keysOnce;
    mutable MemberKeys m_keys;
    mutable std::atomic_bool m_keysReady{false};
};

// The rows of `rows` (all rows of the snapshot when rows is null) whose key
// contains `query` as a run of bytes, in their order. Stops early, with an
// incomplete answer, when *cancel becomes true. With a helper, the list is
// searched in two halves at once, the second on the helper's thread.
MemberRows filterRows(const MemberSnapshot &snapshot, const MemberRows *rows, const QByteArray &query,
                      const std::atomic_bool *cancel = nullptr, QThreadPool *helper = nullptr);

// What the list shows: a snapshot, and either all of it (rows null, not
// filtered) or the rows that the latest passes kept (filtered).
struct MemberView
{
    std::shared_ptr<const MemberSnapshot> snapshot;
    std::shared_ptr<const MemberRows> rows; // null: every entry of the snapshot
    bool filtered = false;

    qsizetype count() const;
    // The snapshot's index of the entry shown at `row`.
    qsizetype entry(qsizetype row) const { return rows ? qsizetype((*rows)[size_t(row)]) : row; }
};

// The search passes in the order in which the text changed. Every pass
// filters what the one before left; a pass that keeps nothing shows the whole
// snapshot again, taken from `loadSnapshot`. Short lists are filtered at once;
// a long one is filtered on a worker thread while further passes queue up, so
// the list shown always ends up as if every pass had run one after the other.
class MemberSearch : public QObject
{
    Q_OBJECT
public:
    using SnapshotLoader = std::function<std::shared_ptr<const MemberSnapshot>()>;

    explicit MemberSearch(SnapshotLoader loadSnapshot, QObject *parent = nullptr);
    ~MemberSearch() override;

    // The whole of this snapshot, unfiltered; passes not yet applied are dropped.
    void showAll(std::shared_ptr<const MemberSnapshot> snapshot);

    // One filtering pass with this search key, after all earlier ones.
    void filter(const QByteArray &key);

    // The state after the last pass applied so far.
    const MemberView &view() const { return m_view; }

    // True while passes are queued or running.
    bool busy() const { return m_running || !m_pending.empty(); }

    // Applies every queued pass before it returns (tests and measurements).
    void waitUntilSettled();

    // Lists with at most this many rows shown are filtered on the calling thread.
    void setInlineLimit(qsizetype rows) { m_inlineLimit = rows; }

    // Passes over at least this many rows are split over two threads.
    static constexpr qsizetype SplitRowsFrom = 100000;

signals:
    // The view changed and no pass is left: time to show it.
    void settled();

private:
    struct Outcome
    {
        quint64 generation = 0;
        std::shared_ptr<const MemberRows> rows; // after the passes applied
        qsizetype applied = 0;                  // passes used up, the one that kept nothing included
        bool nothingMatched = false;            // the last applied pass kept nothing
    };

    static Outcome runPasses(const MemberSnapshot &snapshot, std::shared_ptr<const MemberRows> rows,
                             const std::vector<QByteArray> &keys, const std::atomic_bool &cancel,
                             QThreadPool *helper);
    void pump();
    void apply(const Outcome &outcome, std::vector<QByteArray> &keys);
    void finish(const Outcome &outcome, std::vector<QByteArray> keys);
    void dropRunning();

    SnapshotLoader m_loadSnapshot;
    MemberView m_view;
    std::deque<QByteArray> m_pending; // keys of the passes not yet started
    qsizetype m_inlineLimit = 100000;

    quint64 m_generation = 0;         // bumped by showAll: older outcomes are stale
    bool m_running = false;           // a worker pass is under way
    std::shared_ptr<std::atomic_bool> m_cancel;
    QThreadPool m_helper; // takes half of a long pass
    QThreadPool m_pool;
};

} // namespace kessamont
