#pragma once

#include "HistoryStore.h"

#include <QChartView>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QRectF>

class QAreaSeries;
class QDateTimeAxis;
class QMouseEvent;
class QLineSeries;
class QValueAxis;

namespace kessamont {

// How far back the history chart looks.
enum class HistoryRange { Week, Month, Year, All };

// The chart of the history window: the member count at each completed
// reading as a line, and the members who joined and who left on each day as
// bars side by side, both over one time axis. Pointing at a reading or a bar
// shows its figures. The bars are painted as plain rectangles (years of days
// drawn as one area series would be filled as one huge polygon, which takes
// most of a second every time the chart is painted).
class HistoryChart final : public QChartView
{
    Q_OBJECT
public:
    // A completed reading whose member count is known.
    struct Reading
    {
        QDateTime when; // the reading's start
        int members = 0;
    };
    // The events of one day, summed over its readings.
    struct Day
    {
        QDate date;
        int joined = 0;
        int left = 0;
    };

    explicit HistoryChart(QWidget *parent = nullptr);

    // Draws these readings (oldest first).
    void setChecks(const QList<CheckPoint> &checks);
    void setRange(HistoryRange range);
    HistoryRange range() const { return m_range; }

    const QList<Reading> &readings() const { return m_readings; }
    const QList<Day> &days() const { return m_days; }

    static QList<Reading> readingsOf(const QList<CheckPoint> &checks);
    static QList<Day> daysOf(const QList<CheckPoint> &checks);

    // Where the bar of the day's joins (or leaves) stands, in the chart's coordinates.
    QRectF barRect(const Day &day, bool joined) const;
    // The text shown on pointing at that day's bars.
    static QString dayText(const Day &day);

    // The line and the axes, as drawn.
    QLineSeries *membersSeries() const { return m_members; }
    QDateTimeAxis *timeAxis() const { return m_timeAxis; }
    QValueAxis *membersAxis() const { return m_membersAxis; }
    QValueAxis *eventsAxis() const { return m_eventsAxis; }

    // Where a day's bars stand on the time axis, as fractions of the day.
    static constexpr double JoinedFrom = 0.1, Middle = 0.5, LeftTo = 0.9;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    class DayBars;

    void fitAxes();
    void paintBars(QPainter *painter) const;
    void showReadingAt(const QPointF &point, bool hovered);
    void hideBarText();

    HistoryRange m_range = HistoryRange::All;
    QList<Reading> m_readings;
    QList<Day> m_days;

    QLineSeries *m_members;
    QAreaSeries *m_joined; // empty: the bars' entries in the legend and their colours
    QAreaSeries *m_left;
    DayBars *m_bars;
    bool m_barTextShown = false;
    QDateTimeAxis *m_timeAxis;
    QValueAxis *m_membersAxis;
    QValueAxis *m_eventsAxis;
};

} // namespace kessamont
