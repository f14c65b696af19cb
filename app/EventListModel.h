#pragma once

#include "CheckReporter.h"

#include <QAbstractListModel>
#include <QList>
#include <QSize>
#include <QString>

namespace kessamont {

// The lines of the main window's event list, in the order they were
// appended, each with the member link it names. Lines are only appended, a
// whole check's report at once.
class EventListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // The link kept with each line (a QByteArray, empty for lines naming none).
    static constexpr int LinkRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    // Appends the lines as one insertion. True when one of them is longer
    // than every line before it (see longestRow).
    bool append(const QList<EventLine> &lines);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    QString text(int row) const { return QString::fromUtf8(line(row).text); }
    QByteArray link(int row) const { return line(row).link; }

    // The row with the most characters (-1 while there is none).
    int longestRow() const { return m_longestRow; }

    // The size that every row reports to the view, so that all rows are as
    // wide as the widest; an invalid size leaves the measuring to the view.
    void setRowSize(const QSize &size) { m_rowSize = size; }
    QSize rowSize() const { return m_rowSize; }

private:
    const EventLine &line(int row) const;

    // The lines in the batches they came in, shared with whoever made them:
    // an append neither copies nor moves a line. Shown as plain text, never markup.
    QList<QList<EventLine>> m_batches;
    QList<int> m_starts; // the row of each batch's first line
    int m_rowCount = 0;
    int m_longestRow = -1;
    qsizetype m_longestLength = -1; // in characters
    QSize m_rowSize;
};

} // namespace kessamont
