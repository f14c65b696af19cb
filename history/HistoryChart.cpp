#include "HistoryChart.h"

#include <QAreaSeries>
#include <QCursor>
#include <QDateTimeAxis>
#include <QGraphicsItem>
#include <QLegend>
#include <QLineSeries>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace kessamont {

namespace {

const QColor JoinedColour(76, 175, 80);
const QColor LeftColour(229, 57, 53);

// Over the grid, under the axes and the line of the member count.
const qreal BarsZValue = 2.5;

qreal msecs(const QDateTime &when)
{
    return qreal(when.toMSecsSinceEpoch());
}

// The first day the range shows, and the day after the last one.
QPair<QDate, QDate> daysShown(HistoryRange range, const QList<HistoryChart::Reading> &readings,
                              const QList<HistoryChart::Day> &days)
{
    const QDate today = QDate::currentDate();
    QDate last = today;
    if (!readings.isEmpty())
        last = std::max(last, readings.last().when.date());
    if (!days.isEmpty())
        last = std::max(last, days.last().date);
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
    QDate first = today;
    if (!readings.isEmpty())
        first = std::min(first, readings.first().when.date());
    if (!days.isEmpty())
        first = std::min(first, days.first().date);
    return {first, last.addDays(1)};
}

} // namespace

// Paints the day bars over the plot area.
class HistoryChart::DayBars final : public QGraphicsItem
{
public:
    DayBars(const HistoryChart &owner, QGraphicsItem *parent)
        : QGraphicsItem(parent)
        , m_owner(owner)
    {
        setZValue(BarsZValue);
        setAcceptedMouseButtons(Qt::NoButton);
    }

    void plotAreaChanged() { prepareGeometryChange(); }

    QRectF boundingRect() const override { return m_owner.chart()->plotArea(); }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        m_owner.paintBars(painter);
    }

private:
    const HistoryChart &m_owner;
};

HistoryChart::HistoryChart(QWidget *parent)
    : QChartView(parent)
    , m_members(new QLineSeries)
    , m_joined(new QAreaSeries(new QLineSeries))
    , m_left(new QAreaSeries(new QLineSeries))
    , m_timeAxis(new QDateTimeAxis)
    , m_membersAxis(new QValueAxis)
    , m_eventsAxis(new QValueAxis)
{
    auto *chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));

    m_members->setName(QStringLiteral("Участников"));
    m_joined->setName(QStringLiteral("Вошли за день"));
    m_left->setName(QStringLiteral("Вышли за день"));
    m_joined->setColor(JoinedColour);
    m_joined->setBorderColor(JoinedColour);
    m_left->setColor(LeftColour);
    m_left->setBorderColor(LeftColour);
    chart->addSeries(m_joined);
    chart->addSeries(m_left);
    chart->addSeries(m_members);

    m_timeAxis->setTickCount(8);
    m_membersAxis->setLabelFormat(QStringLiteral("%d"));
    m_membersAxis->setTitleText(QStringLiteral("Участников"));
    m_eventsAxis->setLabelFormat(QStringLiteral("%d"));
    m_eventsAxis->setTitleText(QStringLiteral("За день"));
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(m_membersAxis, Qt::AlignLeft);
    chart->addAxis(m_eventsAxis, Qt::AlignRight);
    for (QAbstractSeries *bars : {static_cast<QAbstractSeries *>(m_joined), static_cast<QAbstractSeries *>(m_left)}) {
        bars->attachAxis(m_timeAxis);
        bars->attachAxis(m_eventsAxis);
    }
    m_members->attachAxis(m_timeAxis);
    m_members->attachAxis(m_membersAxis);
    setChart(chart);
    m_bars = new DayBars(*this, chart);

    connect(m_members, &QLineSeries::hovered, this, &HistoryChart::showReadingAt);
    connect(chart, &QChart::plotAreaChanged, this, [this] { m_bars->plotAreaChanged(); });
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    fitAxes();
}

QList<HistoryChart::Reading> HistoryChart::readingsOf(const QList<CheckPoint> &checks)
{
    QList<Reading> readings;
    for (const CheckPoint &check : checks)
        if (check.completed && check.members >= 0 && check.started.isValid())
            readings.append({check.started, check.members});
    return readings;
}

QList<HistoryChart::Day> HistoryChart::daysOf(const QList<CheckPoint> &checks)
{
    // By date, in the order of the days (a clock set back may bring a day again).
    QMap<QDate, Day> byDate;
    for (const CheckPoint &check : checks) {
        if ((check.joined == 0 && check.left == 0) || !check.started.isValid())
            continue;
        Day &day = byDate[check.started.date()];
        day.date = check.started.date();
        day.joined += check.joined;
        day.left += check.left;
    }
    return byDate.values();
}

void HistoryChart::setChecks(const QList<CheckPoint> &checks)
{
    m_readings = readingsOf(checks);
    m_days = daysOf(checks);
    QList<QPointF> members;
    members.reserve(m_readings.size());
    for (const Reading &reading : m_readings)
        members.append({msecs(reading.when), qreal(reading.members)});
    m_members->replace(members);
    m_members->setPointsVisible(m_readings.size() <= 60);
    fitAxes();
}

void HistoryChart::setRange(HistoryRange range)
{
    m_range = range;
    fitAxes();
}

void HistoryChart::fitAxes()
{
    const auto [firstDay, endDay] = daysShown(m_range, m_readings, m_days);
    const QDateTime from = firstDay.startOfDay();
    const QDateTime to = endDay.startOfDay();
    m_timeAxis->setFormat(m_range == HistoryRange::Week || m_range == HistoryRange::Month
                              ? QStringLiteral("dd.MM")
                              : QStringLiteral("dd.MM.yy"));
    m_timeAxis->setRange(from, to);

    // The value axes fit what the range shows.
    int lowest = std::numeric_limits<int>::max();
    int highest = std::numeric_limits<int>::min();
    for (const Reading &reading : m_readings)
        if (reading.when >= from && reading.when < to) {
            lowest = std::min(lowest, reading.members);
            highest = std::max(highest, reading.members);
        }
    if (highest < lowest) {
        m_membersAxis->setRange(0, 10);
    } else {
        // At least four apart, so that the ticks fall on whole members.
        const int margin = std::max(2, (highest - lowest) / 10);
        m_membersAxis->setRange(std::max(0, lowest - margin), highest + margin);
        m_membersAxis->applyNiceNumbers();
    }
    int most = 0;
    for (const Day &day : m_days)
        if (day.date >= firstDay && day.date < endDay)
            most = std::max({most, day.joined, day.left});
    m_eventsAxis->setRange(0, std::max(most, 10));
    m_eventsAxis->applyNiceNumbers();
    m_bars->update();
}

QRectF HistoryChart::barRect(const Day &day, bool joined) const
{
    const QRectF area = chart()->plotArea();
    const qreal from = msecs(m_timeAxis->min());
    const qreal to = msecs(m_timeAxis->max());
    const qreal low = m_eventsAxis->min();
    const qreal high = m_eventsAxis->max();
    if (to <= from || high <= low)
        return {};
    const qreal start = msecs(day.date.startOfDay());
    const qreal length = msecs(day.date.addDays(1).startOfDay()) - start; // not always 24 h
    const qreal left = start + (joined ? JoinedFrom : Middle) * length;
    const qreal right = start + (joined ? Middle : LeftTo) * length;
    auto x = [&](qreal ms) { return area.left() + (ms - from) / (to - from) * area.width(); };
    auto y = [&](qreal count) { return area.bottom() - (count - low) / (high - low) * area.height(); };
    QRectF bar(QPointF(x(left), y(joined ? day.joined : day.left)), QPointF(x(right), y(0)));
    // Over years a day is narrower than a pixel: every bar stays visible.
    if (bar.width() < 1)
        bar.setWidth(1);
    return bar;
}

void HistoryChart::paintBars(QPainter *painter) const
{
    const QRectF area = chart()->plotArea();
    const QDate first = m_timeAxis->min().date();
    const QDate end = m_timeAxis->max().date().addDays(1);
    painter->save();
    painter->setClipRect(area);
    painter->setRenderHint(QPainter::Antialiasing, false);
    for (const Day &day : m_days) {
        if (day.date < first || day.date >= end)
            continue;
        if (day.joined > 0)
            painter->fillRect(barRect(day, true), JoinedColour);
        if (day.left > 0)
            painter->fillRect(barRect(day, false), LeftColour);
    }
    painter->restore();
}

QString HistoryChart::dayText(const Day &day)
{
    return QStringLiteral("%1\nВошли: %2\nВышли: %3")
        .arg(day.date.toString(QStringLiteral("dd.MM.yyyy")))
        .arg(day.joined)
        .arg(day.left);
}

void HistoryChart::mouseMoveEvent(QMouseEvent *event)
{
    QChartView::mouseMoveEvent(event);
    const QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    const QRectF area = chart()->plotArea();
    if (area.contains(at)) {
        // The day under the pointer, and the one before (a bar widened to a pixel may reach into the next day).
        const qreal from = msecs(m_timeAxis->min());
        const qreal to = msecs(m_timeAxis->max());
        const QDate date =
            QDateTime::fromMSecsSinceEpoch(qint64(from + (at.x() - area.left()) / area.width() * (to - from))).date();
        for (const Day &day : m_days) {
            if (day.date != date && day.date != date.addDays(-1))
                continue;
            if ((day.joined > 0 && barRect(day, true).contains(at)) || (day.left > 0 && barRect(day, false).contains(at))) {
                QToolTip::showText(event->globalPosition().toPoint(), dayText(day), this);
                m_barTextShown = true;
                return;
            }
        }
    }
    hideBarText();
}

void HistoryChart::leaveEvent(QEvent *event)
{
    hideBarText();
    QChartView::leaveEvent(event);
}

void HistoryChart::hideBarText()
{
    if (m_barTextShown)
        QToolTip::hideText();
    m_barTextShown = false;
}

void HistoryChart::showReadingAt(const QPointF &point, bool hovered)
{
    if (!hovered || m_readings.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    // The reading nearest in time to the point.
    const qint64 at = qint64(point.x());
    auto next = std::lower_bound(m_readings.cbegin(), m_readings.cend(), at,
                                 [](const Reading &r, qint64 t) { return r.when.toMSecsSinceEpoch() < t; });
    if (next == m_readings.cend()
        || (next != m_readings.cbegin()
            && at - std::prev(next)->when.toMSecsSinceEpoch() < next->when.toMSecsSinceEpoch() - at))
        --next;
    m_barTextShown = false;
    QToolTip::showText(QCursor::pos(),
                       QStringLiteral("%1\nУчастников: %2")
                           .arg(next->when.toString(QStringLiteral("dd.MM.yyyy HH:mm")))
                           .arg(next->members),
                       this);
}

} // namespace kessamont
