#include "EventListModel.h"

namespace kessamont {

bool EventListModel::append(const QList<EventLine> &lines)
{
    if (lines.isEmpty())
        return false;
    const int first = int(m_rows.size());
    const qsizetype longestBefore = m_longestRow < 0 ? -1 : m_rows.at(m_longestRow).text.size();
    qsizetype longest = longestBefore;
    beginInsertRows({}, first, first + int(lines.size()) - 1);
    m_rows.reserve(m_rows.size() + lines.size());
    for (const EventLine &line : lines) {
        m_rows.append({QString::fromUtf8(line.text), line.link}); // plain text, never markup
        if (m_rows.last().text.size() > longest) {
            longest = m_rows.last().text.size();
            m_longestRow = int(m_rows.size()) - 1;
        }
    }
    endInsertRows();
    return longest > longestBefore;
}

int EventListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant EventListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.text;
    case LinkRole:
        return row.link;
    case Qt::SizeHintRole:
        return m_rowSize.isValid() ? QVariant(m_rowSize) : QVariant();
    default:
        return {};
    }
}

} // namespace kessamont
