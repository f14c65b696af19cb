#pragma once

#include "HistoryStore.h"
#include "LineList.h"
#include "MemberSearch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringEncoder>

#include <memory>
#include <vector>

namespace kessamont {

// A community's events as the history window holds them, newest first: the
// names and links in two line lists (a MemberSnapshot over them, which also
// gives the names' search keys), one byte per event for its kind, and the
// start of each check once for the run of events that belong to it. No
// object per event.
class HistoryEventList
{
public:
    // Collects the events in the order the store hands them out.
    class Builder
    {
    public:
        // Room for this many events.
        void reserve(qsizetype events);
        void append(const HistoryEventRow &row);
        qsizetype size() const { return qsizetype(m_kinds.size()); }
        std::shared_ptr<const HistoryEventList> finish();

    private:
        QByteArrayView utf8(const QString &text);

        QStringEncoder m_encoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
        QByteArray m_buffer; // one name or link at a time, in UTF-8
        LineList m_names;
        LineList m_links;
        std::vector<quint8> m_kinds;
        std::vector<qint64> m_runStarts; // the first event of each check's run
        std::vector<qint64> m_runTimes;  // that check's start, ms since the epoch
        qint64 m_lastCheck = -1;
    };

    HistoryEventList(LineList names, LineList links, std::vector<quint8> kinds, std::vector<qint64> runStarts,
                     std::vector<qint64> runTimes);

    qsizetype size() const { return m_snapshot.size(); }
    QByteArrayView name(qsizetype i) const { return m_snapshot.names().at(i); }
    QByteArrayView link(qsizetype i) const { return m_snapshot.links().at(i); }
    HistoryEventKind kind(qsizetype i) const { return HistoryEventKind(m_kinds[size_t(i)]); }
    // The start of the event's check, ms since the epoch.
    qint64 when(qsizetype i) const;

    // The names and links, with the names' search keys.
    const MemberSnapshot &snapshot() const { return m_snapshot; }
    const std::vector<quint8> &kinds() const { return m_kinds; }

    // How the window and the export write an event's time and kind.
    static QString timeText(qint64 msecsSinceEpoch);
    static QString kindText(HistoryEventKind kind);

private:
    MemberSnapshot m_snapshot;
    std::vector<quint8> m_kinds;
    std::vector<qint64> m_runStarts;
    std::vector<qint64> m_runTimes;
};

} // namespace kessamont
