#include "MemberSearch.h"

#include "CaseFolding.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kessamont {

MemberSnapshot::MemberSnapshot(QByteArrayList names, QByteArrayList links)
    : m_names(std::move(names))
    , m_links(std::move(links))
{
}

const MemberKeys &MemberSnapshot::keys() const
{
    std::call_once(m_keysOnce, [this] {
        const qsizetype n = m_names.size();
        qsizetype total = 0;
        for (const QByteArray &name : m_names)
            total += name.size();
        m_keys.bytes = QByteArray(total, Qt::Uninitialized);
        m_keys.offsets.resize(size_t(n) + 1);
        char *out = m_keys.bytes.data();
        qsizetype at = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const QByteArray &name = m_names.at(i);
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
    if (!rows) {
        // The whole snapshot: one scan through all keys. A hit that runs over
        // the end of its key is no match; after a match the scan goes on at
        // the next key.
        const qsizetype total = keys.bytes.size();
        qsizetype at = 0;
        size_t entry = 0;
        unsigned steps = 0;
        while (at < total) {
            if ((++steps & 0xFFF) == 0 && cancelled())
                return out;
            const void *hit = memmem(base + at, size_t(total - at), needle.data(), needle.size());
            if (!hit)
                break;
            const qsizetype position = static_cast<const char *>(hit) - base;
            // The key that holds the hit: mostly one of the next few, else found
            // by halving.
            for (int near = 0; near < 8 && offsets[entry + 1] <= position; ++near)
                ++entry;
            if (offsets[entry + 1] <= position)
                entry = size_t(std::upper_bound(offsets.begin() + qsizetype(entry) + 1, offsets.end(), position)
                               - offsets.begin() - 1);
            const qsizetype keyEnd = offsets[entry + 1];
            if (position + qsizetype(needle.size()) <= keyEnd) {
                out.push_back(quint32(entry));
                at = keyEnd;
                ++entry;
            } else {
                at = position + 1;
            }
        }
        return out;
    }

    for (size_t i = 0; i < rows->size(); ++i) {
        if ((i & 0x3FFF) == 0x3FFF && cancelled())
            return out;
        const quint32 entry = (*rows)[i];
        // memmem rather than a search for the first byte: in Cyrillic text every
        // other byte is D0 or D1, so the first byte of a letter finds nearly everything.
        if (memmem(base + offsets[entry], size_t(offsets[entry + 1] - offsets[entry]), needle.data(),
                   needle.size()))
            out.push_back(entry);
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
    m_view.snapshot = std::make_shared<MemberSnapshot>(QByteArrayList{}, QByteArrayList{});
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
