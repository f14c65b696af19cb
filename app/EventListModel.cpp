#include "EventListModel.h"

#include <algorithm>

namespace kessamont {

namespace {

// The number of characters of a UTF-8 text: its bytes but the continuation bytes.
qsizetype characters(const QByteArray &utf8)
{
    qsizetype count = 0;
    for (const char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

} // namespace

bool EventListModel::append(const QList<EventLine> &lines)
{
    if (lines.isEmpty())
        return false;
    const int first = m_rowCount;
    const qsizetype longestBefore = m_longestLength;
    beginInsertRows({}, first, first + int(lines.size()) - 1);
    m_batches.append(lines);
    m_starts.append(first);
    m_rowCount += int(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype length = characters(lines.at(i).text);
        if (length > m_longestLength) {
            m_longestLength = length;
            m_longestRow = first + int(i);
        }
    }
    endInsertRows();
    return m_longestLength > longestBefore;
}

int EventListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

const EventLine &EventListModel::line(int row) const
{
    const qsizetype batch = std::upper_bound(m_starts.cbegin(), m_starts.cend(), row) - m_starts.cbegin() - 1;
    return m_batches.at(batch).at(row - m_starts.at(batch));
}

QVariant EventListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rowCount)
        return {};
    const EventLine &row = line(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromUtf8(row.text);
    case LinkRole:
        return row.link;
    case Qt::SizeHintRole:
        return m_rowSize.isValid() ? QVariant(m_rowSize) : QVariant();
    default:
        return {};
    }
}

} // namespace kessamont
