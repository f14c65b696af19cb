#pragma once

#include "MemberSearch.h"

#include <QAbstractListModel>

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

private:
    MemberView m_view;
};

} // namespace kessamont
