#include "MemberSearch.h"

#include "EventLoopWait.h"

#include "CaseFolding.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>

#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace kessamont {

MemberSnapshot::MemberSnapshot(LineList names, LineList links)
    : m_names(std::move(names))
    , m_links(std::move(links))
{
}

const MemberKeys &MemberSnapshot::keys() const
{
    std::call_once(m_keysOnce, [this] {
        const qsizetype n = m_names.size();
        qsizetype total = 0;
        for (const QByteArrayView name : m_names)
            total += name.size();
        m_keys.bytes = QByteArray(total + KeyScanPadding, '\0');
        m_keys.offsets.resize(size_t(n) + 1);
        char *out = m_keys.bytes.data();
        qsizetype at = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const QByteArrayView name = m_names.at(i);
            m_keys.offsets[size_t(i)] = at;
            // Name by name: a letter must never be made of the last byte of
            // one name and the first of the next.
            SearchKeyInto(name.constData(), name.size(), out + at);
            at += name.size();
        }
        m_keys.offsets[size_t(n)] = at;
        m_keys.counts = sampleByteCounts(m_keys.bytes.constData(), at);
        m_keysReady.store(true, std::memory_order_release);
    });
    return m_keys;
}

namespace {

// The first key from `key` on that ends at or behind `end`, there being one
// by `last`: the next few are looked at one by one, then in growing steps.
size_t keyEndingAtOrBehind(const qsizetype *offsets, size_t key, size_t last, qsizetype end)
{
    if (offsets[key + 1] >= end)
        return key;
    size_t below = key; // ends before `end`
    size_t step = 1;
    size_t probe = qMin(key + step, last);
    while (offsets[probe + 1] < end) {
        below = probe;
        step *= 2;
        probe = qMin(key + step, last);
    }
    size_t low = below + 1, high = probe;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (offsets[middle + 1] < end)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

} // namespace

namespace {

// A part of one pass: the rows [begin, end) of `rows` (of the whole snapshot
// when rows is null) whose key holds the pattern, appended to `out`. Stops
// early when *cancel becomes true.
void scanRows(const MemberKeys &keys, const KeyPattern &pattern, const MemberRows *rows, size_t begin,
              size_t end, const std::atomic_bool *cancel, MemberRows &out)
{
    const char *const base = keys.bytes.constData();
    const qsizetype *const offsets = keys.offsets.data();
    const qsizetype length = pattern.size();
    auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };

    // Rows whose keys follow one another in the buffer are scanned as one
    // window, from hit to hit: the whole list is a single window, a narrowed
    // one as many windows as it has runs of neighbours. A hit counts when it
    // lies wholly inside one key; after a match the scan goes on at the next
    // key, since a row is kept once.
    size_t row = begin;
    unsigned steps = 0;
    while (row < end) {
        if ((++steps & 0x3FF) == 0 && cancelled())
            return;
        size_t runEnd = row + 1;
        if (!rows)
            runEnd = end;
        else
            while (runEnd < end && (*rows)[runEnd] == (*rows)[runEnd - 1] + 1)
                ++runEnd;
        const size_t last = rows ? (*rows)[runEnd - 1] : runEnd - 1;
        size_t key = rows ? (*rows)[row] : row;
        row = runEnd;
        const char *const to = base + offsets[last + 1];
        while (key <= last) {
            const char *const hit = pattern.find(base + offsets[key], to);
            if (!hit)
                break;
            if ((++steps & 0x3FFF) == 0 && cancelled())
                return;
            const qsizetype position = hit - base;
            key = keyEndingAtOrBehind(offsets, key, last, position + length);
            // A hit that begins in an earlier key spans a border: the key it
            // ends in may still hold a match further on.
            if (offsets[key] <= position)
                out.push_back(quint32(key++));
        }
    }
}

} // namespace

MemberRows filterRows(const MemberSnapshot &snapshot, const MemberRows *rows, const QByteArray &query,
                      const std::atomic_bool *cancel, QThreadPool *helper)
{
    const MemberKeys &keys = snapshot.keys();
    const KeyPattern pattern(query.constData(), query.size(), keys.counts);
    const size_t count = rows ? rows->size() : size_t(snapshot.size());
    MemberRows out;
    out.reserve(count); // pages that stay untouched cost nothing
    if (!helper || count < 2) {
        scanRows(keys, pattern, rows, 0, count, cancel, out);
        return out;
    }

    // Two halves side by side, the second on the helper's thread.
    const size_t middle = count / 2;
    MemberRows second;
    QSemaphore secondDone;
    helper->start([&] {
        second.reserve(count - middle);
        scanRows(keys, pattern, rows, middle, count, cancel, second);
        secondDone.release();
    });
    scanRows(keys, pattern, rows, 0, middle, cancel, out);
    secondDone.acquire();
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

qsizetype MemberView::count() const
{
    if (rows)
        return qsizetype(rows->size());
    return snapshot ? snapshot->size() : 0;
}

MemberSearch::MemberSearch(SnapshotLoader loadSnapshot, QObject *parent)
    : QObject(parent)
    , m_loadSnapshot(std::move(loadSnapshot))
    , m_cancel(std::make_shared<std::atomic_bool>(false))
{
    m_pool.setMaxThreadCount(1); // one pass at a time, in order
    m_helper.setMaxThreadCount(1);
    m_view.snapshot = std::make_shared<MemberSnapshot>(LineList{}, LineList{});
}

MemberSearch::~MemberSearch()
{
    m_cancel->store(true);
    m_pool.waitForDone();
}

void MemberSearch::dropRunning()
{
    ++m_generation;
    if (m_running) {
        m_cancel->store(true);
        m_cancel = std::make_shared<std::atomic_bool>(false);
        m_running = false;
    }
}

void MemberSearch::showAll(std::shared_ptr<const MemberSnapshot> snapshot)
{
    dropRunning();
    m_pending.clear();
    // The lists shown until now are freed on the search's thread: a large
    // community's take milliseconds, and the window would stand still meanwhile.
    MemberView previous = std::exchange(m_view, MemberView{std::move(snapshot), nullptr, false});
    m_pool.start([previous = std::move(previous)]() mutable { previous = MemberView{}; });
    if (!m_view.snapshot->keysReady() && m_view.snapshot->size() > m_inlineLimit) {
        // Fold the names now, before the first key is typed.
        m_pool.start([snapshot = m_view.snapshot] { snapshot->keys(); });
    }
    emit settled();
}

void MemberSearch::filter(const QByteArray &key)
{
    m_pending.push_back(key);
    pump();
}

MemberSearch::Outcome MemberSearch::runPasses(const MemberSnapshot &snapshot,
                                              std::shared_ptr<const MemberRows> rows,
                                              const std::vector<QByteArray> &keys,
                                              const std::atomic_bool &cancel, QThreadPool *helper)
{
    Outcome outcome;
    outcome.rows = std::move(rows);
    for (const QByteArray &key : keys) {
        const qsizetype rows = outcome.rows ? qsizetype(outcome.rows->size()) : snapshot.size();
        MemberRows kept = filterRows(snapshot, outcome.rows.get(), key, &cancel,
                                     rows >= SplitRowsFrom ? helper : nullptr);
        if (cancel.load())
            return outcome;
        ++outcome.applied;
        if (kept.empty()) {
            outcome.nothingMatched = true;
            return outcome;
        }
        if (kept.capacity() / 2 > kept.size())
            kept.shrink_to_fit();
        outcome.rows = std::make_shared<const MemberRows>(std::move(kept));
    }
    return outcome;
}

void MemberSearch::apply(const Outcome &outcome, std::vector<QByteArray> &keys)
{
    // Passes that were not reached go back to the front of the queue.
    for (size_t i = keys.size(); i > size_t(outcome.applied); --i)
        m_pending.push_front(std::move(keys[i - 1]));
    if (outcome.nothingMatched) {
        m_view = MemberView{m_loadSnapshot(), nullptr, false};
    } else if (outcome.applied > 0) {
        m_view.rows = outcome.rows;
        m_view.filtered = true;
    }
}

void MemberSearch::pump()
{
    if (m_running)
        return;
    while (!m_pending.empty()) {
        const MemberSnapshot &snapshot = *m_view.snapshot;
        const bool small = m_view.count() <= m_inlineLimit
            && (snapshot.keysReady() || snapshot.size() <= m_inlineLimit);
        if (!small)
            break;
        std::vector<QByteArray> keys{std::move(m_pending.front())};
        m_pending.pop_front();
        const std::atomic_bool never{false};
        apply(runPasses(snapshot, m_view.rows, keys, never, nullptr), keys);
    }
    if (m_pending.empty()) {
        emit settled();
        return;
    }

    // A long list: every queued pass goes to the worker in one go, applied in
    // order; what is typed meanwhile waits for its outcome.
    std::vector<QByteArray> keys(std::make_move_iterator(m_pending.begin()),
                                 std::make_move_iterator(m_pending.end()));
    m_pending.clear();
    m_running = true;
    const quint64 generation = m_generation;
    m_pool.start([this, generation, cancel = m_cancel, snapshot = m_view.snapshot, rows = m_view.rows,
                  keys = std::move(keys)]() mutable {
        Outcome outcome = runPasses(*snapshot, rows, keys, *cancel, &m_helper);
        outcome.generation = generation;
        if (cancel->load())
            return; // dropped by showAll or by the end of the window
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome), keys = std::move(keys)]() mutable {
                finish(outcome, std::move(keys));
            },
            Qt::QueuedConnection);
    });
}

void MemberSearch::finish(const Outcome &outcome, std::vector<QByteArray> keys)
{
    if (outcome.generation != m_generation || !m_running)
        return; // the whole snapshot was shown meanwhile
    m_running = false;
    apply(outcome, keys);
    pump();
}

void MemberSearch::waitUntilSettled()
{
    waitInEventLoop([this] { return !busy(); });
}

} // namespace kessamont
