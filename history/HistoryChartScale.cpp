/*
 * Turns sorted readings and days into positions on a plot: setData() sorts them and caches
 * local-time milliseconds, fit() picks the days shown and fits both value axes to them, and
 * setPlotArea() gives the pixels. The conversions between time, value and pixel rest on those
 * three, so they give real positions only once data, range and area are in place. Lookups are
 * binary searches over the cached times, which is why the order of the lists matters. Painting and
 * pointing share the same slot and bar rules, so a hit test answers with the day whose bar is
 * drawn.
 */
#include "HistoryChartScale.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kessamont {

namespace {

// The first day the range shows, and the day after the last one.
QPair<QDate, QDate> daysShown(HistoryRange range, const QDate &today, const QList<HistoryReading> &readings,
                              const QList<HistoryDay> &days)
{
    // The end is the day after the last one shown, so a week is today.addDays(-6) up to tomorrow,
    // 7 days with today included; the other two span 30 and 365 days.
    switch (range) {
    case HistoryRange::Week:
        return {today.addDays(-6), today.addDays(1)};
    case HistoryRange::Month:
        return {today.addDays(-29), today.addDays(1)};
    case HistoryRange::Year:
        return {today.addDays(-364), today.addDays(1)};
    case HistoryRange::All:
        break;
    }
    // Starting both bounds at today keeps at least one day in the range even with no data, so the
    // time axis never has zero length. Looking at just the first and last entries relies on the
    // order setData() establishes.
    QDate first = today;
    QDate last = today;
    if (!readings.isEmpty()) {
        first = std::min(first, readings.first().when.date());
        last = std::max(last, readings.last().when.date());
    }
    if (!days.isEmpty()) {
        first = std::min(first, days.first().date);
        last = std::max(last, days.last().date);
    }
    return {first, last.addDays(1)};
}

// Projects the point on the line through a and b and clamps the result to the segment, so beyond
// an end the distance is that to the end itself. When a equals b the length is zero; t stays 0
// instead of dividing by it, and the result is the distance to that single point.
qreal distanceToSegment(const QPointF &point, const QPointF &a, const QPointF &b)
{
    const QPointF ab = b - a;
    const qreal length2 = QPointF::dotProduct(ab, ab);
    const qreal t = length2 > 0 ? std::clamp(QPointF::dotProduct(point - a, ab) / length2, 0.0, 1.0) : 0.0;
    const QPointF nearest = a + t * ab;
    return std::hypot(point.x() - nearest.x(), point.y() - nearest.y());
}

} // namespace

// Does not touch the axes or the range, so fit() has to run afterwards for them to match the new
// data. The sort is stable: entries with equal times keep the order they came in.
void HistoryChartScale::setData(QList<HistoryReading> readings, QList<HistoryDay> days)
{
    const auto earlier = [](const HistoryReading &a, const HistoryReading &b) { return a.when < b.when; };
    if (!std::is_sorted(readings.cbegin(), readings.cend(), earlier))
        std::stable_sort(readings.begin(), readings.end(), earlier);
    const auto before = [](const HistoryDay &a, const HistoryDay &b) { return a.date < b.date; };
    if (!std::is_sorted(days.cbegin(), days.cend(), before))
        std::stable_sort(days.begin(), days.end(), before);
    m_readings = std::move(readings);
    m_days = std::move(days);

    // Runs parallel to m_readings, as the two day lists below do to m_days: an index found in one
    // is used in the other, so they must be rebuilt together.
    m_readingTimes.clear();
    m_readingTimes.reserve(m_readings.size());
    for (const HistoryReading &reading : std::as_const(m_readings))
        m_readingTimes.append(reading.when.toMSecsSinceEpoch());
    m_dayStarts.clear();
    m_dayEnds.clear();
    m_dayStarts.reserve(m_days.size());
    m_dayEnds.reserve(m_days.size());
    for (const HistoryDay &day : std::as_const(m_days)) {
        m_dayStarts.append(day.date.startOfDay().toMSecsSinceEpoch());
        m_dayEnds.append(day.date.addDays(1).startOfDay().toMSecsSinceEpoch());
    }
}

// The order inside matters: the bounds come first, since shownReadings() and shownDays() search
// with them, and the members axis comes before the events axis, which takes over its number of
// intervals.
void HistoryChartScale::fit(HistoryRange range, const QDate &today)
{
    m_range = range;
    std::tie(m_firstDay, m_endDay) = daysShown(range, today, m_readings, m_days);
    m_from = m_firstDay.startOfDay().toMSecsSinceEpoch();
    m_to = m_endDay.startOfDay().toMSecsSinceEpoch();

    // The value axes fit what the range shows.
    const Span readings = shownReadings();
    // With nothing to show, the axis becomes 0 to 10 in steps of 2.
    if (readings.size() == 0) {
        m_members = niceAxis(0, 10);
    } else {
        qint64 lowest = std::numeric_limits<qint64>::max();
        qint64 highest = std::numeric_limits<qint64>::min();
        for (qsizetype i = readings.first; i < readings.end; ++i) {
            lowest = std::min<qint64>(lowest, m_readings[i].members);
            highest = std::max<qint64>(highest, m_readings[i].members);
        }
        // At least four apart, so that the ticks fall on whole members.
        const qint64 margin = std::max<qint64>(2, (highest - lowest) / 10);
        // Readings from 950 to 1050 get a margin of 10, and niceAxis(940, 1060) gives six steps of
        // 20. A count cannot be negative, so the lower end stops at 0.
        m_members = niceAxis(double(std::max<qint64>(0, lowest - margin)), double(highest + margin));
    }
    int most = 0;
    const Span days = shownDays();
    for (qsizetype i = days.first; i < days.end; ++i)
        most = std::max({most, m_days[i].joined, m_days[i].left});
    // The right axis has as many steps as the left one, so that both share
    // the grid's lines: steps of 1, 2, 2.5 or 5 times a power of ten.
    const int intervals = std::max(1, m_members.intervals());
    // At least 10, so that a day or two with a single event does not fill the whole height.
    const double wanted = std::max(most, 10);
    m_events = {0, 0, 1};
    for (double power = 1;; power *= 10) {
        // With 6 intervals and a busiest day of 130, a step of 20 reaches only 120, so 25 is taken
        // and the axis ends at 150. The factors rise within each power, so the first step that
        // reaches far enough is the smallest; the loop ends only by that return.
        for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
            const double step = factor * power;
            // Drops 2.5 itself, as events are counted in whole numbers; 25 and 250 pass.
            if (step != std::floor(step))
                continue;
            if (step * intervals >= wanted) {
                m_events = {0, step * intervals, step};
                return;
            }
        }
    }
}

// Over 365 days the first day and the end day can share day and month, so the year has to tell
// them apart.
QString HistoryChartScale::timeFormat() const
{
    return m_range == HistoryRange::Week || m_range == HistoryRange::Month ? QStringLiteral("dd.MM")
                                                                            : QStringLiteral("dd.MM.yy");
}

// Times outside the range are not clamped: they land left or right of the area, which
// membersLine() needs for the neighbours beyond the edges.
qreal HistoryChartScale::xOf(qint64 msecs) const
{
    if (m_to <= m_from)
        return m_area.left();
    return m_area.left() + double(msecs - m_from) / double(m_to - m_from) * m_area.width();
}

// The inverse of xOf(), rounded to a millisecond; an x outside the area gives a time outside the
// range.
qint64 HistoryChartScale::msecsAt(qreal x) const
{
    if (m_area.width() <= 0)
        return m_from;
    return m_from + qint64(std::llround((x - m_area.left()) / m_area.width() * double(m_to - m_from)));
}

// Pixels grow downwards, so the value is measured up from the bottom. On an axis from 940 to 1060
// and a height of 120 pixels, 1000 members stand 60 above it. The division needs max above min,
// which fit() and the default axis both give.
qreal HistoryChartScale::membersY(double members) const
{
    return m_area.bottom() - (members - m_members.min) / (m_members.max - m_members.min) * m_area.height();
}

qreal HistoryChartScale::eventsY(double count) const
{
    return m_area.bottom() - (count - m_events.min) / (m_events.max - m_events.min) * m_area.height();
}

// Both ends use lower_bound, so a reading exactly at the start is in and one exactly at m_to, the
// midnight after the last day, is out.
HistoryChartScale::Span HistoryChartScale::shownReadings() const
{
    const auto first = std::lower_bound(m_readingTimes.cbegin(), m_readingTimes.cend(), m_from);
    const auto end = std::lower_bound(first, m_readingTimes.cend(), m_to);
    return {first - m_readingTimes.cbegin(), end - m_readingTimes.cbegin()};
}

HistoryChartScale::Span HistoryChartScale::shownDays() const
{
    const auto date = [](const HistoryDay &day, const QDate &d) { return day.date < d; };
    const auto first = std::lower_bound(m_days.cbegin(), m_days.cend(), m_firstDay, date);
    const auto end = std::lower_bound(first, m_days.cend(), m_endDay, date);
    return {first - m_days.cbegin(), end - m_days.cbegin()};
}

QPointF HistoryChartScale::pointOf(qsizetype reading) const
{
    return {xOf(m_readingTimes[reading]), membersY(m_readings[reading].members)};
}

QPointF HistoryChartScale::pointOf(const HistoryReading &reading) const
{
    return {xOf(reading.when.toMSecsSinceEpoch()), membersY(reading.members)};
}

QRectF HistoryChartScale::barRect(qsizetype day, bool joined) const
{
    const HistoryDay &d = m_days[day];
    return barRect(m_dayStarts[day], m_dayEnds[day], joined ? d.joined : d.left, joined);
}

// Looks the day's start and end up anew, as the day passed in carries no index into the cached
// lists.
QRectF HistoryChartScale::barRect(const HistoryDay &day, bool joined) const
{
    return barRect(day.date.startOfDay().toMSecsSinceEpoch(), day.date.addDays(1).startOfDay().toMSecsSinceEpoch(),
                   joined ? day.joined : day.left, joined);
}

// Measures the pixels of a nominal 24-hour day: 365 days on 730 pixels give about 2, below
// SlotDay, while 30 days on the same width give about 24.
bool HistoryChartScale::barsInSlots() const
{
    return m_to > m_from && m_area.width() * 86400000.0 / double(m_to - m_from) < SlotDay;
}

// A day whose middle is 7.4 pixels from the left edge falls into slot 3, pixels 6 to 8: joins are
// drawn at 6 and leaves at 7.
qsizetype HistoryChartScale::slotOf(qint64 start, qint64 end) const
{
    return qsizetype(std::floor((xOf(start + (end - start) / 2) - m_area.left()) / 2));
}

QRectF HistoryChartScale::barRect(qint64 start, qint64 end, int count, bool joined) const
{
    if (m_to <= m_from || m_area.isEmpty())
        return {};
    qreal left, right;
    if (barsInSlots()) {
        left = m_area.left() + 2 * slotOf(start, end) + (joined ? 0 : 1);
        right = left + 1;
    } else {
        // The fractions apply to the day's real length, so a day of 23 or 25 hours still keeps its
        // bars inside itself. A day 20 pixels wide has joins from pixel 2 to 10 and leaves from 10
        // to 18.
        const double length = double(end - start);
        left = xOf(start + qint64(std::llround((joined ? JoinedFrom : Middle) * length)));
        right = xOf(start + qint64(std::llround((joined ? Middle : LeftTo) * length)));
    }
    const qreal bottom = eventsY(0);
    qreal top = eventsY(count);
    // A few among a thousand would be lower than a pixel: every bar stays visible.
    if (count > 0)
        top = std::min(top, bottom - 1);
    return {QPointF(left, top), QPointF(std::max(right, left + 1), bottom)};
}

// Days come in date order, so those of one slot are neighbours and a single pass groups them.
// Joins and leaves are chosen separately and may name different days; a slot without either keeps
// -1. With joins of 4, 9 and 9 the third day wins.
QList<HistoryChartScale::Bars> HistoryChartScale::slotBars(qsizetype first, qsizetype end) const
{
    QList<Bars> bars;
    qsizetype slot = std::numeric_limits<qsizetype>::min();
    for (qsizetype i = first; i < end; ++i) {
        const qsizetype at = slotOf(m_dayStarts[i], m_dayEnds[i]);
        if (at != slot) {
            bars.append(Bars());
            slot = at;
        }
        // The later of two as busy.
        Bars &tallest = bars.last();
        if (m_days[i].joined > 0 && (tallest.joined < 0 || m_days[i].joined >= m_days[tallest.joined].joined))
            tallest.joined = i;
        if (m_days[i].left > 0 && (tallest.left < 0 || m_days[i].left >= m_days[tallest.left].left))
            tallest.left = i;
    }
    return bars;
}

QList<HistoryChartScale::Bars> HistoryChartScale::paintedBars() const
{
    const Span shown = shownDays();
    if (barsInSlots())
        return slotBars(shown.first, shown.end);
    // One entry per day shown, quiet days included with -1 on both sides.
    QList<Bars> bars;
    bars.reserve(shown.size());
    for (qsizetype i = shown.first; i < shown.end; ++i)
        bars.append(Bars{m_days[i].joined > 0 ? i : -1, m_days[i].left > 0 ? i : -1});
    return bars;
}

QList<QPointF> HistoryChartScale::membersLine() const
{
    const Span shown = shownReadings();
    // If the range holds no reading but has one on each side, these two still make a line across
    // it.
    const qsizetype first = std::max<qsizetype>(0, shown.first - 1);
    const qsizetype end = std::min(m_readings.size(), shown.end + 1);
    QList<QPointF> line;
    // Up to four points per column on average, thinning would gain little, so each reading is
    // kept.
    if (end - first <= 4 * std::max<qsizetype>(1, qsizetype(m_area.width()))) {
        line.reserve(end - first);
        for (qsizetype i = first; i < end; ++i)
            line.append(pointOf(i));
        return line;
    }
    line.reserve(4 * qsizetype(m_area.width()) + 8);
    qsizetype column = std::numeric_limits<qsizetype>::min();
    QPointF opening, lowest, highest, closing; // in the column: lowest and highest by y
    qsizetype lowestAt = 0, highestAt = 0;
    // Emits the two extremes in the order they occurred, so the line never runs back in time
    // within a column. Heights of y 50, 80, 20, 60 keep all four points; 50, 60, 70 keep only 50
    // and 70, as repeated points are skipped.
    const auto flush = [&] {
        line.append(opening);
        const QPointF &earlier = lowestAt <= highestAt ? lowest : highest;
        const QPointF &later = lowestAt <= highestAt ? highest : lowest;
        for (const QPointF &point : {earlier, later, closing})
            if (point != line.last())
                line.append(point);
    };
    for (qsizetype i = first; i < end; ++i) {
        const QPointF point = pointOf(i);
        const qsizetype at = qsizetype(std::floor(point.x()));
        if (at != column) {
            if (column != std::numeric_limits<qsizetype>::min())
                flush();
            column = at;
            opening = lowest = highest = closing = point;
            lowestAt = highestAt = i;
            continue;
        }
        closing = point;
        // The lowest point is the one with the greatest y, since y grows downwards.
        if (point.y() > lowest.y()) {
            lowest = point;
            lowestAt = i;
        }
        if (point.y() < highest.y()) {
            highest = point;
            highestAt = i;
        }
    }
    // No later column follows to trigger the last one's flush.
    if (column != std::numeric_limits<qsizetype>::min())
        flush();
    return line;
}

bool HistoryChartScale::onPlot(const QPointF &point) const
{
    // Edges included: the first day's bar starts on the left one.
    return !m_area.isEmpty() && point.x() >= m_area.left() && point.x() <= m_area.right()
        && point.y() >= m_area.top() && point.y() <= m_area.bottom();
}

qsizetype HistoryChartScale::readingAt(const QPointF &point, qreal reach) const
{
    const Span shown = shownReadings();
    if (shown.size() == 0 || !onPlot(point))
        return -1;
    // The line runs on to the readings beyond the range.
    const qsizetype lineFirst = std::max<qsizetype>(0, shown.first - 1);
    const qsizetype lineEnd = std::min(m_readings.size(), shown.end + 1);
    const auto begin = m_readingTimes.cbegin();
    // One reading before the reach and one after it are taken in, because a segment can pass under
    // the pointer while both its ends lie far away. The upper bound is exclusive.
    const qsizetype low = std::max<qsizetype>(
        lineFirst, std::lower_bound(begin, m_readingTimes.cend(), msecsAt(point.x() - reach)) - begin - 1);
    const qsizetype high = std::min<qsizetype>(
        lineEnd, std::upper_bound(begin, m_readingTimes.cend(), msecsAt(point.x() + reach)) - begin + 1);
    // A single candidate remains when the line has just one reading or the pointer is beyond one
    // of its ends; there is no segment then, so the distance to the point counts.
    bool near = high - low == 1 && distanceToSegment(point, pointOf(low), pointOf(low)) <= reach;
    for (qsizetype i = low; !near && i + 1 < high; ++i)
        near = distanceToSegment(point, pointOf(i), pointOf(i + 1)) <= reach;
    if (!near)
        return -1;

    const qint64 at = msecsAt(point.x());
    const auto shownBegin = begin + shown.first;
    const auto shownEnd = begin + shown.end;
    // Only readings in the range are candidates here, even if the pointer is on the stretch
    // leading out of it. Between 10:00 and 14:00, a pointer at 11:59 gives the first and one at
    // 12:00 the second, as a tie goes to the later. Stepping back from shownEnd is valid because
    // the span is not empty.
    auto next = std::lower_bound(shownBegin, shownEnd, at);
    if (next == shownEnd || (next != shownBegin && at - *std::prev(next) < *next - at))
        --next;
    return next - begin;
}

qsizetype HistoryChartScale::dayAt(const QPointF &point) const
{
    const Span shown = shownDays();
    if (shown.size() == 0 || !onPlot(point))
        return -1;
    const auto begin = m_dayStarts.cbegin();
    if (barsInSlots()) {
        // The days of the slot under the point: their middles are within
        // its two pixels, so they start within a day of them.
        const qreal slotLeft = m_area.left() + 2 * std::floor((point.x() - m_area.left()) / 2);
        const qint64 day = 86400000;
        const qsizetype first =
            std::lower_bound(begin + shown.first, begin + shown.end, msecsAt(slotLeft) - day) - begin;
        const qsizetype end =
            std::upper_bound(begin + first, begin + shown.end, msecsAt(slotLeft + 2) + day) - begin;
        // slotBars() repeats the choice made for painting, so a day hidden behind a busier one in
        // its slot is not reported.
        for (const Bars &bars : slotBars(first, end)) {
            if (bars.joined >= 0 && barRect(bars.joined, true).contains(point))
                return bars.joined;
            if (bars.left >= 0 && barRect(bars.left, false).contains(point))
                return bars.left;
        }
        return -1;
    }
    // Days wide enough: the bars stand inside their day.
    const qint64 at = msecsAt(point.x());
    // Finds the last day that started by then. The list may skip dates: with entries for the 1st
    // and 3rd, a pointer on the 2nd finds the 1st, whose end has passed, so nothing is hit.
    const qsizetype i = std::upper_bound(begin + shown.first, begin + shown.end, at) - begin - 1;
    if (i < shown.first || at >= m_dayEnds[i])
        return -1;
    if ((m_days[i].joined > 0 && barRect(i, true).contains(point))
        || (m_days[i].left > 0 && barRect(i, false).contains(point)))
        return i;
    return -1;
}

QList<QDate> HistoryChartScale::timeTicks(qreal spacing) const
{
    if (m_area.width() <= 0 || m_to <= m_from || !m_firstDay.isValid())
        return {};
    enum Unit { Day, Week, Month, Year };
    struct Step
    {
        Unit unit;
        int count;
        int shortest; // days between two ticks at least
    };
    // Ordered from fine to coarse, since the search below stops at the first step wide enough and
    // otherwise settles for the last.
    static const Step Steps[] = {{Day, 1, 1},       {Day, 2, 2},       {Week, 1, 7},      {Week, 2, 14},
                                 {Month, 1, 28},    {Month, 2, 59},    {Month, 3, 89},    {Month, 6, 181},
                                 {Year, 1, 365},    {Year, 2, 730},    {Year, 5, 1826},   {Year, 10, 3652},
                                 {Year, 20, 7305},  {Year, 50, 18262}, {Year, 100, 36524}};
    // For 30 days on 700 pixels a day takes about 23; with a spacing of 50, two days give 47, too
    // few, so Mondays are marked, 163 apart.
    const double perDay = m_area.width() / (double(m_to - m_from) / 86400000.0);
    const Step *step = std::begin(Steps);
    while (step + 1 != std::end(Steps) && step->shortest * perDay < spacing)
        ++step;

    QList<QDate> ticks;
    QDate tick = m_firstDay;
    switch (step->unit) {
    case Day:
        break;
    case Week:
        // Qt counts Monday as 1: a Wednesday (3) moves on by 5 days, a Monday by none.
        tick = tick.addDays((8 - tick.dayOfWeek()) % 7); // Monday
        break;
    case Month:
        tick = QDate(tick.year(), tick.month(), 1);
        if (tick < m_firstDay)
            tick = tick.addMonths(1);
        // Aligns the ticks to January rather than to the first day shown. From 10 February in
        // steps of three months the first tick is 1 April. Each month count in the table divides
        // 12, so later ticks stay aligned.
        while ((tick.month() - 1) % step->count != 0)
            tick = tick.addMonths(1);
        break;
    case Year:
        tick = QDate(tick.year(), 1, 1);
        if (tick < m_firstDay)
            tick = tick.addYears(1);
        // Likewise for years: from June 2021 in steps of five, the first tick is 2025.
        while (tick.year() % step->count != 0)
            tick = tick.addYears(1);
        break;
    }
    // The end day is included, as its start is the right edge of the plot.
    for (; tick <= m_endDay; ) {
        ticks.append(tick);
        switch (step->unit) {
        case Day:
            tick = tick.addDays(step->count);
            break;
        case Week:
            tick = tick.addDays(7 * step->count);
            break;
        case Month:
            tick = tick.addMonths(step->count);
            break;
        case Year:
            tick = tick.addYears(step->count);
            break;
        }
    }
    return ticks;
}

// The sign is written apart so that it does not count as a digit: -1500 becomes "-1 500", with no
// gap after the minus.
QString HistoryChartScale::numberText(double value)
{
    const qint64 whole = std::llround(value);
    const QString digits = QString::number(whole < 0 ? -whole : whole);
    QString text;
    text.reserve(digits.size() + digits.size() / 3 + 1);
    if (whole < 0)
        text += QLatin1Char('-');
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += QChar(0x00A0); // no-break space
        text += digits[i];
    }
    return text;
}

HistoryAxis HistoryChartScale::niceAxis(double low, double high, int intervals)
{
    intervals = std::max(1, intervals);
    // An empty or reversed span is widened to 1, so that the axis has a height to divide by.
    if (!(high > low))
        high = low + 1;
    for (double power = 1; power < 1e18; power *= 10)
        for (const double factor : {1.0, 2.0, 5.0}) {
            const double step = factor * power;
            // Rounding outwards to multiples of the step keeps low and high on the axis. For 3 to
            // 47 with six intervals, steps of 1, 2 and 5 need 44, 23 and 10, while 10 needs 5,
            // giving 0 to 50.
            const double from = std::floor(low / step);
            const double to = std::ceil(high / step);
            if (to - from <= intervals)
                return {from * step, to * step, step};
        }
    return {low, high, high - low};
}

} // namespace kessamont
