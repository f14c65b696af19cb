#include "MemberSearch.h"

#include "CaseFolding.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstring>
#include <iterator>
#include <string_view>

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
        m_keys.bytes = QByteArray(total, Qt::Uninitialized);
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
        m_keysReady.store(true, std::memory_order_release);
    });
    return m_keys;
}

MemberRows filterRows(const MemberSnapshot &snapshot, const MemberRows *rows, const QByteArray &query,
                      const std::atomic_bool *cancel)
{
    const MemberKeys &keys = snapshot.keys();
    const char *const base = keys.bytes.constData();
    const std::vector<qsizetype> &offsets = keys.offsets;
    const std::string_view needle(query.constData(), size_t(query.size()));
    auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };

    MemberRows out;
    const size_t count = rows ? rows->size() : size_t(snapshot.size());
    if (count == 0)
        return out;

    if (rows && rows->size() * 4 < size_t(snapshot.size())) {
        // Few rows: each key on its own. memmem rather than a search for the
        // first byte: in Cyrillic text every other byte is D0 or D1.
        for (size_t i = 0; i < rows->size(); ++i) {
            if ((i & 0x3FFF) == 0x3FFF && cancelled())
                return out;
            const quint32 entry = (*rows)[i];
            if (memmem(base + offsets[entry], size_t(offsets[entry + 1] - offsets[entry]), needle.data(),
                       needle.size()))
                out.push_back(entry);
        }
        return out;
    }

    // Many rows: one scan through the buffer of keys from hit to hit. A hit
    // counts when it lies wholly inside the key of a row shown; after a match
    // the scan goes on at the next row's key, after a hit in a key that is not
    // shown at the next row's key too.
    auto entryOf = [rows](size_t k) -> size_t { return rows ? size_t((*rows)[k]) : k; };
    const qsizetype total = keys.bytes.size();
    size_t k = 0; // the first row whose key may still hold a match
    qsizetype at = offsets[entryOf(0)];
    unsigned steps = 0;
    while (at < total) {
        if ((++steps & 0xFFF) == 0 && cancelled())
            return out;
        const void *hit = memmem(base + at, size_t(total - at), needle.data(), needle.size());
        if (!hit)
            break;
        const qsizetype position = static_cast<const char *>(hit) - base;
        // The first row whose key ends behind the hit: mostly one of the next
        // few, else found by halving.
        for (int near = 0; near < 8 && k < count && offsets[entryOf(k) + 1] <= position; ++near)
            ++k;
        if (k < count && offsets[entryOf(k) + 1] <= position) {
            size_t low = k, high = count;
            while (low < high) {
                const size_t middle = low + (high - low) / 2;
                if (offsets[entryOf(middle) + 1] <= position)
                    low = middle + 1;
                else
                    high = middle;
            }
            k = low;
        }
        if (k == count)
            break;
        const size_t entry = entryOf(k);
        if (position < offsets[entry]) {
            at = offsets[entry]; // the hit lies in a key that is not shown
        } else if (position + qsizetype(needle.size()) <= offsets[entry + 1]) {
            out.push_back(quint32(entry));
            if (++k == count)
                break;
            at = offsets[entryOf(k)];
        } else {
            at = position + 1; // runs over the end of the key
        }
    }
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
    m_view = MemberView{std::move(snapshot), nullptr, false};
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
                                              const std::atomic_bool &cancel)
{
    Outcome outcome;
    outcome.rows = std::move(rows);
    for (const QByteArray &key : keys) {
        MemberRows kept = filterRows(snapshot, outcome.rows.get(), key, &cancel);
        if (cancel.load())
            return outcome;
        ++outcome.applied;
        if (kept.empty()) {
            outcome.nothingMatched = true;
            return outcome;
        }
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
        apply(runPasses(snapshot, m_view.rows, keys, never), keys);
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
        Outcome outcome = runPasses(*snapshot, rows, keys, *cancel);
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
    while (busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace kessamont
