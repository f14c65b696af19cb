#include "HistoryEventFilter.h"

#include "EventLoopWait.h"

#include <QMetaObject>

#include <algorithm>

namespace kessamont {

qsizetype HistoryEventView::count() const
{
    if (rows)
        return qsizetype(rows->size());
    return events ? events->size() : 0;
}

HistoryEventFilter::HistoryEventFilter(QObject *parent)
    : QObject(parent)
    , m_cancel(std::make_shared<std::atomic_bool>(false))
{
    m_pool.setMaxThreadCount(1);
    m_helper.setMaxThreadCount(1);
}

HistoryEventFilter::~HistoryEventFilter()
{
    m_cancel->store(true);
    m_pool.waitForDone();
}

std::shared_ptr<const MemberRows> HistoryEventFilter::select(const HistoryEventList &events, const MemberRows *within,
                                                             const QByteArray &key, HistoryKinds kinds,
                                                             const std::atomic_bool *cancel, QThreadPool *helper)
{
    if (key.isEmpty() && kinds == HistoryKinds::All)
        return within ? std::make_shared<const MemberRows>(*within) : nullptr;
    const quint8 wanted = quint8(kinds == HistoryKinds::Joined ? HistoryEventKind::Joined : HistoryEventKind::Left);
    const std::vector<quint8> &kindOf = events.kinds();
    MemberRows rows;
    if (!key.isEmpty()) {
        const qsizetype looked = within ? qsizetype(within->size()) : events.size();
        rows = filterRows(events.snapshot(), within, key, cancel,
                          looked >= MemberSearch::SplitRowsFrom ? helper : nullptr);
        if (kinds != HistoryKinds::All)
            std::erase_if(rows, [&](quint32 row) { return kindOf[row] != wanted; });
    } else if (within) {
        rows.reserve(within->size());
        for (const quint32 row : *within)
            if (kindOf[row] == wanted)
                rows.push_back(row);
    } else {
        rows.reserve(kindOf.size());
        for (size_t row = 0; row < kindOf.size(); ++row)
            if (kindOf[row] == wanted)
                rows.push_back(quint32(row));
    }
    if (rows.capacity() / 2 > rows.size())
        rows.shrink_to_fit();
    return std::make_shared<const MemberRows>(std::move(rows));
}

void HistoryEventFilter::setEvents(std::shared_ptr<const HistoryEventList> events)
{
    m_events = std::move(events);
    m_viewAnswers = false;
    run();
}

void HistoryEventFilter::setQuery(const QByteArray &key, HistoryKinds kinds)
{
    m_key = key;
    m_kinds = kinds;
    run();
}

void HistoryEventFilter::run()
{
    // Whatever is under way answers an older query.
    ++m_generation;
    if (m_running) {
        m_cancel->store(true);
        m_cancel = std::make_shared<std::atomic_bool>(false);
        m_running = false;
    }
    if (!m_events) {
        m_view = HistoryEventView{};
        m_viewAnswers = false;
        emit settled();
        return;
    }
    // A longer text of the same kind (or of all kinds before) keeps some of
    // what the view shows now: only those rows are looked at again.
    const bool narrows = m_viewAnswers && m_view.events == m_events && m_key.contains(m_viewKey)
        && (m_viewKinds == HistoryKinds::All || m_viewKinds == m_kinds);
    std::shared_ptr<const MemberRows> within = narrows ? m_view.rows : nullptr;
    const qsizetype looked = within ? qsizetype(within->size()) : m_events->size();
    const QByteArray key = m_key;
    const HistoryKinds kinds = m_kinds;
    if (looked <= m_inlineLimit && (m_key.isEmpty() || m_events->snapshot().keysReady()
                                    || m_events->size() <= m_inlineLimit)) {
        apply(m_generation, select(*m_events, within.get(), key, kinds));
        return;
    }
    m_running = true;
    const quint64 generation = m_generation;
    m_pool.start([this, generation, events = m_events, within, key, kinds, cancel = m_cancel] {
        std::shared_ptr<const MemberRows> rows = select(*events, within.get(), key, kinds, cancel.get(), &m_helper);
        if (cancel->load())
            return; // a newer query, or the end of the window
        QMetaObject::invokeMethod(
            this, [this, generation, rows = std::move(rows)] { apply(generation, rows); }, Qt::QueuedConnection);
    });
}

void HistoryEventFilter::apply(quint64 generation, std::shared_ptr<const MemberRows> rows)
{
    if (generation != m_generation)
        return; // a newer query came meanwhile
    m_running = false;
    m_view = HistoryEventView{m_events, std::move(rows)};
    m_viewAnswers = true;
    m_viewKey = m_key;
    m_viewKinds = m_kinds;
    emit settled();
}

void HistoryEventFilter::waitUntilSettled()
{
    waitInEventLoop([this] { return !m_running; });
}

} // namespace kessamont
