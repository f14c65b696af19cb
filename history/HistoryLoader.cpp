#include "HistoryLoader.h"

#include <QMetaObject>

namespace kessamont {

HistoryLoader::HistoryLoader(const QDir &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
    , m_cancel(std::make_shared<std::atomic_bool>(false))
{
    m_pool.setMaxThreadCount(1);
}

HistoryLoader::~HistoryLoader()
{
    m_cancel->store(true); // a read under way stops at once
    m_pool.waitForDone();
}

void HistoryLoader::cancel()
{
    ++m_generation;
    m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic_bool>(false);
    m_running = false;
}

void HistoryLoader::load(const QString &community)
{
    cancel();
    m_running = true;
    const quint64 generation = m_generation;
    m_pool.start([this, generation, community, folder = m_folder, cancel = m_cancel] {
        // Posted only while the load is current; the posting side checks again.
        auto post = [&](auto deliver) {
            if (!cancel->load())
                QMetaObject::invokeMethod(this, std::move(deliver), Qt::QueuedConnection);
        };
        if (cancel->load())
            return; // dropped before it began
        Events events;
        QList<CheckPoint> checks;
        // Opened for this load only, and closed when it ends.
        HistoryStore store(folder);
        store.setCancelFlag(cancel.get());
        // The window only reads what the checks wrote: no file, or one not
        // begun yet, is an empty history.
        if (!store.openForReading()) {
            if (store.foundNoHistory()) {
                events.fileMissing = true;
                events.list = HistoryEventList::Builder().finish();
            } else {
                events.error = store.errorString();
            }
        }
        if (store.isOpen())
            checks = store.checks(community);
        post([this, generation, checks] { deliverChecks(generation, checks); });
        if (store.isOpen() && !cancel->load()) {
            qsizetype expected = 0;
            for (const CheckPoint &check : checks)
                expected += qsizetype(check.left) + check.joined;
            events = readEvents(store, community, expected, *cancel);
        }
        store.close();
        post([this, generation, events = std::move(events)] { deliverEvents(generation, events); });
    });
}

void HistoryLoader::deliverChecks(quint64 generation, const QList<CheckPoint> &checks)
{
    if (generation == m_generation && m_running)
        emit checksLoaded(checks);
}

void HistoryLoader::deliverEvents(quint64 generation, const Events &events)
{
    if (generation != m_generation || !m_running)
        return; // dropped after it was sent
    m_running = false;
    emit eventsLoaded(events);
}

HistoryLoader::Events HistoryLoader::readEvents(const HistoryStore &store, const QString &community,
                                                qsizetype expected, const std::atomic_bool &cancel)
{
    Events events;
    HistoryEventList::Builder list;
    list.reserve(expected);
    const bool read = store.forEachEvent(community, [&](const HistoryEventRow &row) {
        if (!cancel.load(std::memory_order_relaxed))
            list.append(row);
    });
    if (!read) {
        events.error = store.errorString();
        return events;
    }
    events.list = list.finish();
    if (!cancel.load())
        events.list->snapshot().keys(); // folded here, before the first key is typed
    return events;
}

} // namespace kessamont
