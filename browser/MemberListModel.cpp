#include "MemberListModel.h"

namespace kessamont {

void MemberListModel::setView(const MemberView &view)
{
    beginResetModel();
    m_view = view;
    endResetModel();
}

QModelIndex MemberListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column != 0 || parent.isValid() || row >= m_view.count())
        return {};
    return createIndex(row, column);
}

int MemberListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_view.count());
}

QVariant MemberListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_view.count())
        return {};
    if (role == Qt::ToolTipRole && m_toolTip)
        return m_toolTip(m_view.entry(index.row()));
    if (role != Qt::DisplayRole)
        return {};
    // Plain text, never markup.
    return QString::fromUtf8(m_view.snapshot->names().at(m_view.entry(index.row())));
}

} // namespace kessamont
