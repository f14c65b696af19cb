#pragma once

#include "HistoryEventFilter.h"

#include <QAbstractTableModel>

namespace kessamont {

// The events of the history window as its table shows them: one row per
// event of a HistoryEventView, newest first; columns the time, the kind, the
// name and the link. Holds no copies of the events: a row's texts are made
// when the view asks for them.
class HistoryEventModel final : public QAbstractTableModel
{
public:
    enum Column { TimeColumn, KindColumn, NameColumn, LinkColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Replaces every row; the selection goes with them.
    void setView(const HistoryEventView &view);
    const HistoryEventView &view() const { return m_view; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    HistoryEventView m_view;
    // The events of one check share their time: written once for all of them.
    mutable qint64 m_timeShown = -1;
    mutable QString m_timeText;
};

} // namespace kessamont
