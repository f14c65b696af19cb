#include "HistoryEventList.h"

#include <QDateTime>

#include <algorithm>

namespace kessamont {

void HistoryEventList::Builder::reserve(qsizetype events)
{
    // A name of about twenty letters, a link of about a dozen bytes.
    m_names.reserve(events, events * 32);
    m_links.reserve(events, events * 14);
    m_kinds.reserve(size_t(events));
}

void HistoryEventList::Builder::append(const HistoryEventRow &row)
{
    if (row.checkId != m_lastCheck || m_runStarts.empty()) {
        // Only once per check: its events share the time.
        m_lastCheck = row.checkId;
        m_runStarts.push_back(qint64(m_kinds.size()));
        m_runTimes.push_back(row.when.toMSecsSinceEpoch());
    }
    m_names.append(utf8(row.name));
    m_links.append(utf8(row.link));
    m_kinds.push_back(quint8(row.kind));
}

QByteArrayView HistoryEventList::Builder::utf8(const QString &text)
{
    // Into one buffer used again and again: no string per event.
    if (m_buffer.size() < text.size() * 3)
        m_buffer.resize(text.size() * 3);
    const char *const end = m_encoder.appendToBuffer(m_buffer.data(), text);
    return QByteArrayView(m_buffer.constData(), end - m_buffer.constData());
}

std::shared_ptr<const HistoryEventList> HistoryEventList::Builder::finish()
{
    m_names.squeeze();
    m_links.squeeze();
    m_kinds.shrink_to_fit();
    auto list = std::make_shared<const HistoryEventList>(std::move(m_names), std::move(m_links), std::move(m_kinds),
                                                         std::move(m_runStarts), std::move(m_runTimes));
    m_names = LineList();
    m_links = LineList();
    m_kinds = {};
    m_runStarts = {};
    m_runTimes = {};
    m_lastCheck = -1;
    return list;
}

HistoryEventList::HistoryEventList(LineList names, LineList links, std::vector<quint8> kinds,
                                   std::vector<qint64> runStarts, std::vector<qint64> runTimes)
    : m_snapshot(std::move(names), std::move(links))
    , m_kinds(std::move(kinds))
    , m_runStarts(std::move(runStarts))
    , m_runTimes(std::move(runTimes))
{
}

qint64 HistoryEventList::when(qsizetype i) const
{
    // The last run that begins at or before the event.
    const auto run = std::upper_bound(m_runStarts.begin(), m_runStarts.end(), qint64(i));
    if (run == m_runStarts.begin())
        return 0;
    return m_runTimes[size_t(run - m_runStarts.begin() - 1)];
}

QString HistoryEventList::timeText(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString HistoryEventList::kindText(HistoryEventKind kind)
{
    return kind == HistoryEventKind::Joined ? QStringLiteral("вошел") : QStringLiteral("вышел");
}

} // namespace kessamont
