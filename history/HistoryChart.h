#pragma once

#include "HistoryChartScale.h"
#include "HistoryStore.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QWidget>

class QMouseEvent;
class QPainter;

namespace kessamont {

// The chart of the history window: the member count at each completed
// reading as a line, and the members who joined and who left on each day as
// bars side by side, both over one time axis; the members on the left axis,
// the day's events on the right one, a legend under them. Pointing at a
// reading or a bar shows its figures. Painted here, with only the readings
// and days that the range shows: the bars as plain rectangles (a pixel each
// and the busiest day of a pair of pixels where days are narrower than
// that), the line with a few points per column of pixels at most, so that
// years of days paint in a few milliseconds.
class HistoryChart final : public QWidget
{
    Q_OBJECT
public:
    using Reading = HistoryReading;
    using Day = HistoryDay;

    explicit HistoryChart(QWidget *parent = nullptr);

    // Draws these readings (oldest first).
    void setChecks(const QList<CheckPoint> &checks);
    void setRange(HistoryRange range);
    HistoryRange range() const { return m_scale.range(); }

    const QList<Reading> &readings() const { return m_scale.readings(); }
    const QList<Day> &days() const { return m_scale.days(); }

    static QList<Reading> readingsOf(const QList<CheckPoint> &checks);
    static QList<Day> daysOf(const QList<CheckPoint> &checks);

    // Where the bar of the day's joins (or leaves) stands, in the widget's coordinates.
    QRectF barRect(const Day &day, bool joined) const;
    // Where a reading's point stands, in the widget's coordinates.
    QPointF pointOf(const Reading &reading) const;
    // The texts shown on pointing at that day's bars, or at that reading.
    static QString dayText(const Day &day);
    static QString readingText(const Reading &reading);

    // The geometry as drawn: the plot area in the widget's coordinates, the
    // time axis' range and the value axes' ranges.
    const HistoryChartScale &scale() const;
    QRectF plotArea() const { return scale().plotArea(); }
    QDateTime timeFrom() const { return m_scale.from(); }
    QDateTime timeTo() const { return m_scale.to(); }
    const HistoryAxis &membersAxis() const { return m_scale.membersAxis(); }
    const HistoryAxis &eventsAxis() const { return m_scale.eventsAxis(); }
    // Whether the readings shown are few enough to be marked each with a point.
    bool pointsShown() const;

    // What the pointer at this point of the widget is on: an index into
    // readings() or days(), -1 for none. The line is over the bars.
    qsizetype readingAt(const QPoint &point) const;
    qsizetype dayAt(const QPoint &point) const;

    // Where a day's bars stand on the time axis, as fractions of the day.
    static constexpr double JoinedFrom = HistoryChartScale::JoinedFrom, Middle = HistoryChartScale::Middle,
                            LeftTo = HistoryChartScale::LeftTo;
    // How near the line the pointer shows a reading, in pixels.
    static constexpr qreal LineReach = 6;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void refit();
    void layOut() const;
    void paintAxes(QPainter &painter) const;
    void paintBars(QPainter &painter) const;
    void paintLine(QPainter &painter) const;
    void paintLegend(QPainter &painter) const;
    void hideText();

    // Laid out again when the size, the font or the ranges change.
    mutable HistoryChartScale m_scale;
    mutable QSize m_laidOutFor;
    mutable QList<QDate> m_timeTicks;
    mutable int m_legendTop = 0;
    bool m_textShown = false;
};

} // namespace kessamont
