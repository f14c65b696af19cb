#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace kessamont {

// How far back the history chart looks.
enum class HistoryRange { Week, Month, Year, All };

// A completed reading whose member count is known.
struct HistoryReading
{
    QDateTime when; // the reading's start
    int members = 0;
};

// The events of one day, summed over its readings.
struct HistoryDay
{
    QDate date;
    int joined = 0;
    int left = 0;
};

// A value axis: from `min` to `max` in steps of `step`, every tick a whole number.
struct HistoryAxis
{
    double min = 0;
    double max = 10;
    double step = 2;

    int intervals() const { return int((max - min) / step + 0.5); }
    double tick(int i) const { return min + i * step; }
};

// Where everything of the history chart stands, without painting anything:
// the days that a range shows, the value axes fitted to what it shows, the
// ticks of the time axis, the place of a reading or of a day's bar in the
// plot area, the line through the readings shown, and what the pointer is on.
// Coordinates are those of the plot area given (the widget's).
class HistoryChartScale
{
public:
    // Where a day's bars stand on the time axis, as fractions of the day.
    static constexpr double JoinedFrom = 0.1, Middle = 0.5, LeftTo = 0.9;

    // Readings oldest first and days in date order (they are sorted if not).
    void setData(QList<HistoryReading> readings, QList<HistoryDay> days);
    const QList<HistoryReading> &readings() const { return m_readings; }
    const QList<HistoryDay> &days() const { return m_days; }

    // Fits the time axis to the range as it stands on `today`, and the value
    // axes to the readings and days that it shows.
    void fit(HistoryRange range, const QDate &today);
    HistoryRange range() const { return m_range; }

    // The days shown: from firstDay() to the day before endDay().
    QDate firstDay() const { return m_firstDay; }
    QDate endDay() const { return m_endDay; }
    QDateTime from() const { return QDateTime::fromMSecsSinceEpoch(m_from); }
    QDateTime to() const { return QDateTime::fromMSecsSinceEpoch(m_to); }
    const HistoryAxis &membersAxis() const { return m_members; }
    const HistoryAxis &eventsAxis() const { return m_events; }
    // How the ticks of the time axis are labelled (QDate::toString).
    QString timeFormat() const;

    void setPlotArea(const QRectF &area) { m_area = area; }
    QRectF plotArea() const { return m_area; }

    qreal xOf(qint64 msecs) const;
    qint64 msecsAt(qreal x) const;
    qreal membersY(double members) const;
    qreal eventsY(double count) const;

    // Indexes [first, end) into readings() or days().
    struct Span
    {
        qsizetype first = 0;
        qsizetype end = 0;
        qsizetype size() const { return end - first; }
    };
    // The readings within the time axis, and the days.
    Span shownReadings() const;
    Span shownDays() const;

    QPointF pointOf(qsizetype reading) const;
    QPointF pointOf(const HistoryReading &reading) const;
    // The bar of a day's joins (or leaves), a pixel high at least where
    // there are any. Where days are narrower than SlotDay pixels, the plot
    // is cut into slots two pixels wide instead: each day falls into the
    // slot of its middle, and its bars are the slot's left pixel (joins) and
    // right one (leaves); each slot shows the day with the most of either.
    QRectF barRect(qsizetype day, bool joined) const;
    QRectF barRect(const HistoryDay &day, bool joined) const;
    static constexpr qreal SlotDay = 3;
    bool barsInSlots() const;
    // The days whose bars are painted, among those shown.
    struct Bars
    {
        qsizetype joined = -1; // the day whose joins are painted, -1 for none
        qsizetype left = -1;
    };
    QList<Bars> paintedBars() const;

    // The line through the readings shown, on to the reading on either side
    // of the range so that it runs out at the edges. Where readings are
    // denser than the pixels, each column of pixels keeps only its first,
    // lowest, highest and last point: the line drawn looks the same.
    QList<QPointF> membersLine() const;

    // The reading shown nearest in time to the point, when the point is
    // within `reach` of the line (or of the only point); -1 otherwise.
    qsizetype readingAt(const QPointF &point, qreal reach) const;
    // The day shown whose bar is under the point (in slots, the day whose
    // bar is painted there); -1 otherwise.
    qsizetype dayAt(const QPointF &point) const;

    // The days whose start the time axis marks, at least `spacing` pixels
    // apart: every day or second day, every Monday or second one, the first
    // of every month or few, of every year or few.
    QList<QDate> timeTicks(qreal spacing) const;

    // A whole number with its thousands apart: "1 000 000".
    static QString numberText(double value);
    // From `low` to `high` or a little beyond, in the smallest steps of 1, 2
    // or 5 times a power of ten (whole numbers) that take `intervals` at most.
    static HistoryAxis niceAxis(double low, double high, int intervals = 6);

private:
    QRectF barRect(qint64 start, qint64 end, int count, bool joined) const;
    qsizetype slotOf(qint64 start, qint64 end) const;
    // Each slot's tallest bars among these days, in the order of the slots.
    QList<Bars> slotBars(qsizetype first, qsizetype end) const;
    bool onPlot(const QPointF &point) const;

    QList<HistoryReading> m_readings;
    QList<HistoryDay> m_days;
    // Cached, since a local date's start takes a time-zone look-up.
    QList<qint64> m_readingTimes;
    QList<qint64> m_dayStarts;
    QList<qint64> m_dayEnds; // not always a day of 24 hours after the start

    HistoryRange m_range = HistoryRange::All;
    QDate m_firstDay;
    QDate m_endDay;
    qint64 m_from = 0;
    qint64 m_to = 0;
    HistoryAxis m_members;
    HistoryAxis m_events;
    QRectF m_area;
};

} // namespace kessamont
