#include "HistoryEventModel.h"

namespace kessamont {

void HistoryEventModel::setView(const HistoryEventView &view)
{
    beginResetModel();
    m_view = view;
    endResetModel();
}

int HistoryEventModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_view.count());
}

int HistoryEventModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryEventModel::data(const QModelIndex &index, int role) const
{
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() || index.row() >= m_view.count())
        return {};
    const HistoryEventList &events = *m_view.events;
    const qsizetype entry = m_view.entry(index.row());
    switch (index.column()) {
    case TimeColumn: {
        const qint64 when = events.when(entry);
        if (when != m_timeShown) {
            m_timeShown = when;
            m_timeText = HistoryEventList::timeText(when);
        }
        return m_timeText;
    }
    case KindColumn:
        return HistoryEventList::kindText(events.kind(entry));
    case NameColumn:
        return QString::fromUtf8(events.name(entry)); // plain text, never markup
    case LinkColumn:
        return QString::fromUtf8(events.link(entry));
    default:
        return {};
    }
}

QVariant HistoryEventModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return QStringLiteral("Дата и время");
    case KindColumn:
        return QStringLiteral("Событие");
    case NameColumn:
        return QStringLiteral("Имя");
    case LinkColumn:
        return QStringLiteral("Ссылка");
    default:
        return {};
    }
}

} // namespace kessamont
