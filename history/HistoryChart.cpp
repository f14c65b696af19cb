#include "HistoryChart.h"

#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kessamont {

namespace {

const QColor JoinedColour(76, 175, 80);
const QColor LeftColour(229, 57, 53);
const QColor MembersColour(0xf6, 0xa6, 0x25);
const QColor BackgroundColour(Qt::white);
const QColor LabelColour(0x40, 0x40, 0x44);
const QColor GridColour(0xe2, 0xe2, 0xe2);
const QColor AxisColour(0xb0, 0xb0, 0xb4);

const int Margin = 6;      // around everything
const int TickLength = 4;  // the marks beside the labels
const int LabelGap = 3;    // between a mark and its label, or a label and its axis' title
const int PointsAtMost = 60; // more readings shown are a line without points
const qreal PointRadius = 3;

QString membersTitle()
{
    return QStringLiteral("Участников");
}

QString eventsTitle()
{
    return QStringLiteral("За день");
}

} // namespace

HistoryChart::HistoryChart(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    refit();
}

QSize HistoryChart::sizeHint() const
{
    return {640, 320};
}

QSize HistoryChart::minimumSizeHint() const
{
    return {240, 160};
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
    m_scale.setData(readingsOf(checks), daysOf(checks));
    refit();
}

void HistoryChart::setRange(HistoryRange range)
{
    m_scale.fit(range, QDate::currentDate());
    m_laidOutFor = {};
    hideText();
    update();
}

void HistoryChart::refit()
{
    setRange(m_scale.range());
}

const HistoryChartScale &HistoryChart::scale() const
{
    if (m_laidOutFor != size())
        layOut();
    return m_scale;
}

void HistoryChart::layOut() const
{
    m_laidOutFor = size();
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    auto widest = [&](const HistoryAxis &axis) {
        int width = 0;
        for (int i = 0; i <= axis.intervals(); ++i)
            width = std::max(width, metrics.horizontalAdvance(HistoryChartScale::numberText(axis.tick(i))));
        return width;
    };
    // From the outside in: the axes' titles (turned), their labels, the marks.
    const int left = Margin + line + LabelGap + widest(m_scale.membersAxis()) + LabelGap + TickLength;
    const int right = width() - (Margin + line + LabelGap + widest(m_scale.eventsAxis()) + LabelGap + TickLength);
    const int top = Margin + line / 2;
    m_legendTop = height() - Margin - line;
    const int bottom = m_legendTop - Margin - line - LabelGap - TickLength;
    m_scale.setPlotArea(right > left && bottom > top ? QRectF(left, top, right - left, bottom - top) : QRectF());

    const QString widestDate = QDate(2000, 12, 30).toString(m_scale.timeFormat());
    m_timeTicks = m_scale.timeTicks(metrics.horizontalAdvance(widestDate) + 3 * line);
}

QRectF HistoryChart::barRect(const Day &day, bool joined) const
{
    return scale().barRect(day, joined);
}

QPointF HistoryChart::pointOf(const Reading &reading) const
{
    return scale().pointOf(reading);
}

bool HistoryChart::pointsShown() const
{
    return m_scale.shownReadings().size() <= PointsAtMost;
}

qsizetype HistoryChart::readingAt(const QPoint &point) const
{
    return scale().readingAt(point, LineReach);
}

qsizetype HistoryChart::dayAt(const QPoint &point) const
{
    return scale().dayAt(point);
}

QString HistoryChart::dayText(const Day &day)
{
    return QStringLiteral("%1\nВошли: %2\nВышли: %3")
        .arg(day.date.toString(QStringLiteral("dd.MM.yyyy")))
        .arg(day.joined)
        .arg(day.left);
}

QString HistoryChart::readingText(const Reading &reading)
{
    return QStringLiteral("%1\nУчастников: %2")
        .arg(reading.when.toString(QStringLiteral("dd.MM.yyyy HH:mm")))
        .arg(reading.members);
}

void HistoryChart::resizeEvent(QResizeEvent *event)
{
    m_laidOutFor = {};
    QWidget::resizeEvent(event);
}

void HistoryChart::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        m_laidOutFor = {};
    QWidget::changeEvent(event);
}

void HistoryChart::paintEvent(QPaintEvent *)
{
    scale(); // laid out for the size and font of now
    QPainter painter(this);
    painter.fillRect(rect(), BackgroundColour);
    if (!m_scale.plotArea().isEmpty()) {
        paintAxes(painter);
        paintBars(painter);
        paintLine(painter);
    }
    paintLegend(painter);
}

void HistoryChart::paintAxes(QPainter &painter) const
{
    const QRectF area = m_scale.plotArea();
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const HistoryAxis &members = m_scale.membersAxis();
    const HistoryAxis &events = m_scale.eventsAxis();

    // The grid: the two value axes have as many steps, and share its lines.
    painter.setPen(GridColour);
    QList<qreal> rows;
    for (int i = 0; i <= members.intervals(); ++i)
        rows.append(std::round(m_scale.membersY(members.tick(i))));
    for (const qreal y : std::as_const(rows))
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    QList<qreal> columns;
    for (const QDate &tick : std::as_const(m_timeTicks))
        columns.append(std::round(m_scale.xOf(tick.startOfDay().toMSecsSinceEpoch())));
    for (const qreal x : std::as_const(columns))
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));

    painter.setPen(AxisColour);
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.topLeft(), area.bottomLeft());
    painter.drawLine(area.topRight(), area.bottomRight());
    for (const qreal y : std::as_const(rows)) {
        painter.drawLine(QPointF(area.left() - TickLength, y), QPointF(area.left(), y));
        painter.drawLine(QPointF(area.right(), y), QPointF(area.right() + TickLength, y));
    }
    for (const qreal x : std::as_const(columns))
        painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + TickLength));

    painter.setPen(LabelColour);
    const qreal labelWidth = area.left() - TickLength - LabelGap;
    for (int i = 0; i < rows.size(); ++i) {
        const qreal y = rows[i] - line / 2.0;
        painter.drawText(QRectF(0, y, labelWidth, line), Qt::AlignRight | Qt::AlignVCenter,
                         HistoryChartScale::numberText(members.tick(i)));
        painter.drawText(QRectF(area.right() + TickLength + LabelGap, y, width(), line),
                         Qt::AlignLeft | Qt::AlignVCenter, HistoryChartScale::numberText(events.tick(i)));
    }
    const QString format = m_scale.timeFormat();
    for (int i = 0; i < m_timeTicks.size(); ++i) {
        const QString text = m_timeTicks[i].toString(format);
        const qreal half = metrics.horizontalAdvance(text) / 2.0;
        const qreal x = std::clamp(columns[i], half, width() - half);
        painter.drawText(QRectF(x - half - 1, area.bottom() + TickLength + LabelGap, 2 * half + 2, line),
                         Qt::AlignCenter, text);
    }

    // The titles along the value axes, turned.
    painter.save();
    painter.translate(Margin, area.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-area.height() / 2, 0, area.height(), line), Qt::AlignCenter, membersTitle());
    painter.restore();
    painter.save();
    painter.translate(width() - Margin, area.center().y());
    painter.rotate(90);
    painter.drawText(QRectF(-area.height() / 2, 0, area.height(), line), Qt::AlignCenter, eventsTitle());
    painter.restore();
}

void HistoryChart::paintBars(QPainter &painter) const
{
    painter.save();
    painter.setClipRect(m_scale.plotArea());
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const HistoryChartScale::Bars &bars : m_scale.paintedBars()) {
        if (bars.joined >= 0)
            painter.fillRect(m_scale.barRect(bars.joined, true), JoinedColour);
        if (bars.left >= 0)
            painter.fillRect(m_scale.barRect(bars.left, false), LeftColour);
    }
    painter.restore();
}

void HistoryChart::paintLine(QPainter &painter) const
{
    const QList<QPointF> line = m_scale.membersLine();
    if (line.isEmpty())
        return;
    painter.save();
    painter.setClipRect(m_scale.plotArea());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(MembersColour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(line.constData(), int(line.size()));
    if (pointsShown()) {
        // Whole, also on the edges.
        painter.setClipRect(m_scale.plotArea().adjusted(-PointRadius, -PointRadius, PointRadius, PointRadius));
        painter.setPen(Qt::NoPen);
        painter.setBrush(MembersColour);
        const HistoryChartScale::Span shown = m_scale.shownReadings();
        for (qsizetype i = shown.first; i < shown.end; ++i)
            painter.drawEllipse(m_scale.pointOf(i), PointRadius, PointRadius);
    }
    painter.restore();
}

void HistoryChart::paintLegend(QPainter &painter) const
{
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const int mark = std::max(8, line * 2 / 3);
    const int between = 2 * line;
    struct Entry
    {
        QString text;
        QColor colour;
        bool bar;
    };
    const Entry entries[] = {{QStringLiteral("Вошли за день"), JoinedColour, true},
                             {QStringLiteral("Вышли за день"), LeftColour, true},
                             {membersTitle(), MembersColour, false}};
    int total = 0;
    for (const Entry &entry : entries)
        total += mark + LabelGap * 2 + metrics.horizontalAdvance(entry.text);
    total += between * int(std::size(entries) - 1);
    qreal x = std::max(Margin, (width() - total) / 2);
    const qreal middle = m_legendTop + line / 2.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Entry &entry : entries) {
        const QRectF markRect(x, middle - mark / 2.0, mark, mark);
        if (entry.bar) {
            painter.fillRect(markRect, entry.colour);
        } else {
            painter.setPen(QPen(entry.colour, 2));
            painter.drawLine(QPointF(markRect.left(), middle), QPointF(markRect.right(), middle));
            painter.setPen(Qt::NoPen);
            painter.setBrush(entry.colour);
            painter.drawEllipse(markRect.center(), PointRadius, PointRadius);
        }
        x += mark + LabelGap * 2;
        const int textWidth = metrics.horizontalAdvance(entry.text);
        painter.setPen(LabelColour);
        painter.drawText(QRectF(x, m_legendTop, textWidth + 1, line), Qt::AlignLeft | Qt::AlignVCenter, entry.text);
        x += textWidth + between;
    }
    painter.restore();
}

void HistoryChart::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    QString text;
    if (const qsizetype reading = readingAt(at); reading >= 0)
        text = readingText(readings()[reading]);
    else if (const qsizetype day = dayAt(at); day >= 0)
        text = dayText(days()[day]);
    if (text.isEmpty()) {
        hideText();
        return;
    }
    QToolTip::showText(event->globalPosition().toPoint(), text, this);
    m_textShown = true;
}

void HistoryChart::leaveEvent(QEvent *event)
{
    hideText();
    QWidget::leaveEvent(event);
}

void HistoryChart::hideText()
{
    if (m_textShown)
        QToolTip::hideText();
    m_textShown = false;
}

} // namespace kessamont
