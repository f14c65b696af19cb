#pragma once

#include "MemberSearch.h"

#include <QAbstractListModel>

#include <functional>

namespace kessamont {

// The entries of the member list as the view shows them: one row per entry of
// a MemberView, its text the member's name. Holds no copies of the names.
class MemberListModel final : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every row; the selection goes with them.
    void setView(const MemberView &view);
    const MemberView &view() const { return m_view; }

    // Asked for every row whenever the view lays the rows out again: answered
    // without the detour through rowCount() and columnCount().
    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // A row's tooltip, asked for only when the row's tooltip is wanted; none:
    // the rows have no tooltip of their own.
    void setToolTips(std::function<QString(qsizetype entry)> toolTip) { m_toolTip = std::move(toolTip); }

private:
    MemberView m_view;
    std::function<QString(qsizetype entry)> m_toolTip;
};

} // namespace kessamont
