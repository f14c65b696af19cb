// The history window: the chart drawn from the readings in history.sqlite,
// the event list with its search and kind choice, the export to CSV, opening
// a member's page, switching communities and histories that are empty,
// missing or unreadable. Every history is a real file written through
// HistoryStore::record.

#include "TestMain.h"
#include "HistoryChart.h"
#include "HistoryEventModel.h"
#include "HistoryStore.h"
#include "HistoryWindow.h"
#include "RecordingUiServices.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolTip>

#include <cmath>
#include <memory>

using namespace kessamont;

namespace {

const QString Club1 = QStringLiteral("vk.com/club1");
const QString Club2 = QStringLiteral("vk.com/club2");

// A program folder whose history.sqlite the test writes.
class HistoryFolder
{
public:
    QDir dir() const { return QDir(m_dir.path()); }
    QString path(const QString &name) const { return dir().filePath(name); }

    HistoryStore &store()
    {
        if (!m_store) {
            m_store = std::make_unique<HistoryStore>(dir());
            if (!m_store->open())
                qFatal("history not opened: %s", qPrintable(m_store->errorString()));
        }
        return *m_store;
    }

    // One reading: `members` -1 for unknown; events as (name, link).
    void record(const QString &community, const QDateTime &started, int members,
                const QList<QPair<QString, QString>> &left, const QList<QPair<QString, QString>> &joined,
                bool completed = true, HistoryCheckKind kind = HistoryCheckKind::Check)
    {
        CheckRecord check;
        check.community = community;
        check.started = started;
        check.ended = started.addSecs(90);
        check.kind = kind;
        check.completed = completed;
        check.reason = completed ? QString() : QStringLiteral("Страница группы не загрузилась");
        check.members = members;
        for (const auto &[name, link] : left)
            check.left.append({HistoryEventKind::Left, name, link});
        for (const auto &[name, link] : joined)
            check.joined.append({HistoryEventKind::Joined, name, link});
        if (!store().record(check))
            qFatal("check not recorded: %s", qPrintable(store().errorString()));
    }

    // Closes the writer's connection (its WAL goes into the file).
    void closeStore() { m_store.reset(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<HistoryStore> m_store;
};

QDateTime daysAgo(int days, int hour, int minute = 0)
{
    return QDate::currentDate().addDays(-days).startOfDay().addSecs(hour * 3600 + minute * 60);
}

std::unique_ptr<HistoryWindow> openWindow(const HistoryFolder &folder, const QString &community)
{
    auto window = std::make_unique<HistoryWindow>(folder.dir(), community);
    window->waitForEvents();
    return window;
}

// The texts of one column of the list, top to bottom, as the view gets them.
QStringList column(const HistoryWindow &window, int column)
{
    const QAbstractItemModel *model = window.eventTable->model();
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row, column).data().toString());
    return texts;
}

QStringList names(const HistoryWindow &window)
{
    return column(window, HistoryEventModel::NameColumn);
}

// Each day of the chart as "date +joined -left".
QStringList figures(const QList<HistoryChart::Day> &days)
{
    QStringList out;
    for (const HistoryChart::Day &day : days)
        out.append(QStringLiteral("%1 +%2 -%3").arg(day.date.toString(Qt::ISODate)).arg(day.joined).arg(day.left));
    return out;
}

QString figures(const QDate &date, int joined, int left)
{
    return QStringLiteral("%1 +%2 -%3").arg(date.toString(Qt::ISODate)).arg(joined).arg(left);
}

// The count that the top of a bar stands for on the chart's right axis.
int barHeight(const HistoryChart &chart, const QRectF &bar)
{
    const QRectF area = chart.plotArea();
    return qRound((area.bottom() - bar.top()) / area.height() * chart.eventsAxis().max);
}

// The time (to the minute) and the member count that a point of the chart
// stands for on its time axis and its left axis.
QPointF valueOf(const HistoryChart &chart, const QPointF &point)
{
    const QRectF area = chart.plotArea();
    const double from = double(chart.timeFrom().toMSecsSinceEpoch());
    const double to = double(chart.timeTo().toMSecsSinceEpoch());
    const HistoryAxis &axis = chart.membersAxis();
    const double msecs = from + (point.x() - area.left()) / area.width() * (to - from);
    const double members = axis.min + (area.bottom() - point.y()) / area.height() * (axis.max - axis.min);
    return {std::round(msecs / 60000) * 60000, std::round(members)};
}

CheckPoint checkAt(const QDateTime &started, int members, int joined = 0, int left = 0)
{
    CheckPoint check;
    check.started = started;
    check.ended = started.addSecs(90);
    check.completed = true;
    check.members = members;
    check.joined = joined;
    check.left = left;
    return check;
}

// A chart of its own on the screen, as wide as the window's.
std::unique_ptr<HistoryChart> shownChart(const QList<CheckPoint> &checks, HistoryRange range)
{
    auto chart = std::make_unique<HistoryChart>();
    chart->resize(860, 300);
    chart->setChecks(checks);
    chart->setRange(range);
    chart->show();
    if (!QTest::qWaitForWindowExposed(chart.get()))
        qFatal("the chart was not shown");
    return chart;
}

// The chart's geometry alone, on a fixed day and a plot area of its own.
const QDate Today(2026, 12, 17);
const QRectF Plot(50, 20, 700, 200);

QDateTime noonBefore(int days)
{
    return Today.addDays(-days).startOfDay().addSecs(12 * 3600);
}

HistoryChartScale scaleOf(const QList<CheckPoint> &checks, HistoryRange range, const QRectF &plot = Plot)
{
    HistoryChartScale scale;
    scale.setData(HistoryChart::readingsOf(checks), HistoryChart::daysOf(checks));
    scale.fit(range, Today);
    scale.setPlotArea(plot);
    return scale;
}

// Three years of days with a few events each, but for the first day (50
// joins) and day 500 (300 joins, 900 leaves); no member counts.
QList<CheckPoint> yearsOfDays()
{
    QList<CheckPoint> checks;
    for (int i = 0; i < 1100; ++i) {
        const int joined = i == 0 ? 50 : i == 500 ? 300 : 1 + i % 5;
        const int left = i == 500 ? 900 : 1 + (i * 3) % 7;
        checks.append(checkAt(noonBefore(1099 - i), -1, joined, left));
    }
    return checks;
}

QString axisText(const HistoryAxis &axis)
{
    return QStringLiteral("%1..%2 by %3").arg(axis.min, 0, 'f', 0).arg(axis.max, 0, 'f', 0).arg(axis.step, 0, 'f', 0);
}

// Six events, one reading each, the newest last here and first in the list.
void recordPeople(HistoryFolder &folder)
{
    const QList<std::tuple<bool, QString, QString>> people{
        {true, QStringLiteral("анна Иванова"), QStringLiteral("/id1")},
        {false, QStringLiteral("АННА Петрова"), QStringLiteral("/id2")},
        {true, QStringLiteral("Пётр Сидоров"), QStringLiteral("/id3")},
        {false, QStringLiteral("Петр Ёлкин"), QStringLiteral("/id4")},
        {true, QStringLiteral("John SMITH"), QStringLiteral("/id5")},
        {false, QStringLiteral("ёжик Иванов"), QStringLiteral("/id6")},
    };
    int hour = 1;
    for (const auto &[joined, name, link] : people) {
        const QList<QPair<QString, QString>> event{{name, link}};
        folder.record(Club1, daysAgo(1, hour++), 100, joined ? QList<QPair<QString, QString>>{} : event,
                      joined ? event : QList<QPair<QString, QString>>{});
    }
}

} // namespace

class HistoryWindowTest : public QObject
{
    Q_OBJECT

private:
    RecordingUiServices *ui = nullptr;

private slots:
    void init()
    {
        auto services = std::make_unique<RecordingUiServices>();
        ui = services.get();
        UiServices::install(std::move(services));
    }
    void cleanup()
    {
        UiServices::install(nullptr);
        ui = nullptr;
    }

    void chartDrawsKnownCountsAndDailySums()
    {
        HistoryFolder folder;
        const QList<QPair<QString, QString>> none;
        auto people = [](int n, const QString &prefix) {
            QList<QPair<QString, QString>> out;
            for (int i = 0; i < n; ++i)
                out.append({prefix + QString::number(i), QStringLiteral("/%1%2").arg(prefix).arg(i)});
            return out;
        };
        folder.record(Club1, daysAgo(40, 9), 50, none, none);
        folder.record(Club1, daysAgo(3, 10), 100, people(1, "a"), people(2, "b"));
        folder.record(Club1, daysAgo(3, 15), 101, none, people(1, "c"));
        folder.record(Club1, daysAgo(2, 9), 95, people(4, "d"), none, /*completed*/ false); // count not trusted
        folder.record(Club1, daysAgo(1, 12), -1, people(3, "e"), none); // count unknown (imported)
        folder.record(Club1, daysAgo(0, 0, 30), 99, people(1, "f"), none);
        folder.record(Club2, daysAgo(1, 13), 500, people(7, "g"), people(7, "h")); // another community

        auto window = openWindow(folder, Club1);
        const HistoryChart &chart = *window->chart;

        const QList<QPointF> expectedPoints{{qreal(daysAgo(40, 9).toMSecsSinceEpoch()), 50},
                                            {qreal(daysAgo(3, 10).toMSecsSinceEpoch()), 100},
                                            {qreal(daysAgo(3, 15).toMSecsSinceEpoch()), 101},
                                            {qreal(daysAgo(0, 0, 30).toMSecsSinceEpoch()), 99}};
        QList<QPointF> readings;
        for (const HistoryChart::Reading &reading : chart.readings())
            readings.append({qreal(reading.when.toMSecsSinceEpoch()), qreal(reading.members)});
        QCOMPARE(readings, expectedPoints);

        // Joined and left per day, summed over the day's readings, the
        // unfinished one's included; days without events have no bars.
        const QDate today = QDate::currentDate();
        QCOMPARE(figures(chart.days()), (QStringList{figures(today.addDays(-3), 3, 1), figures(today.addDays(-2), 0, 4),
                                                     figures(today.addDays(-1), 0, 3), figures(today, 0, 1)}));
        // The line drawn goes through each reading at its time and count on the left axis.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QList<QPointF> drawn;
        for (const QPointF &point : chart.scale().membersLine())
            drawn.append(valueOf(chart, point));
        QCOMPARE(drawn, expectedPoints);
        QVERIFY(chart.pointsShown());

        // Drawn to the right axis's scale, side by side inside their day.
        for (const int range : {0, 3}) {
            window->rangeBox->setCurrentIndex(range);
            const HistoryChart::Day &busiest = chart.days().first();
            const QRectF joined = chart.barRect(busiest, true);
            const QRectF left = chart.barRect(busiest, false);
            QCOMPARE(barHeight(chart, joined), 3);
            QCOMPARE(barHeight(chart, left), 1);
            QCOMPARE(joined.bottom(), chart.plotArea().bottom());
            QVERIFY(joined.left() < left.left());
            QVERIFY(chart.barRect(chart.days()[1], false).left() > left.left());
        }

        // The range: whole days up to today's end; the value axes fit what it shows.
        struct Range { int index; QDate from; };
        const QList<Range> ranges{{0, today.addDays(-6)}, {1, today.addDays(-29)}, {2, today.addDays(-364)},
                                  {3, today.addDays(-40)}};
        QCOMPARE(window->rangeBox->currentText(), QStringLiteral("всё"));
        for (const Range &range : ranges) {
            window->rangeBox->setCurrentIndex(range.index);
            QCOMPARE(chart.timeFrom(), range.from.startOfDay());
            QCOMPARE(chart.timeTo(), today.addDays(1).startOfDay());
            const bool oldReadingShown = range.index >= 2;
            QCOMPARE(chart.membersAxis().min <= 50, oldReadingShown);
            QVERIFY(chart.membersAxis().min <= 99 && chart.membersAxis().max >= 101);
            QVERIFY(chart.eventsAxis().max >= 4);
            QCOMPARE(chart.eventsAxis().min, 0);
        }
    }

    void chartPointsTellTheirFigures()
    {
        HistoryFolder folder;
        folder.record(Club1, daysAgo(2, 10, 5), 120, {}, {{"Анна", "/id1"}});
        folder.record(Club1, daysAgo(1, 18, 40), 118, {{"Борис", "/id2"}, {"Вера", "/id3"}}, {{"Глеб", "/id4"}});
        auto window = openWindow(folder, Club1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        HistoryChart &chart = *window->chart;

        // On the line, nearer the second reading than the first; then above the line.
        const QPointF first = chart.pointOf(chart.readings()[0]);
        const QPointF second = chart.pointOf(chart.readings()[1]);
        const qreal x = chart.scale().xOf(daysAgo(1, 12).toMSecsSinceEpoch());
        const QPointF onLine(x, first.y() + (x - first.x()) / (second.x() - first.x()) * (second.y() - first.y()));
        QTest::mouseMove(&chart, onLine.toPoint());
        QTRY_COMPARE(QToolTip::text(), daysAgo(1, 18, 40).toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                                           + QStringLiteral("\nУчастников: 118"));
        QCOMPARE(chart.readingAt(onLine.toPoint()), 1);
        QTest::mouseMove(&chart, (onLine - QPointF(0, 3 * HistoryChart::LineReach)).toPoint());
        QTRY_VERIFY(QToolTip::text().isEmpty());

        // The pointer on a bar, then off it.
        const QString dayBefore = QDate::currentDate().addDays(-1).toString(QStringLiteral("dd.MM.yyyy"));
        const QRectF left = chart.barRect(chart.days().last(), false);
        QTest::mouseMove(&chart, left.center().toPoint());
        QTRY_COMPARE(QToolTip::text(), dayBefore + QStringLiteral("\nВошли: 1\nВышли: 2"));
        QTest::mouseMove(&chart, QPointF(left.right() + 2, left.center().y()).toPoint());
        QTRY_VERIFY(QToolTip::text().isEmpty());
        // Shown again, then gone with the pointer.
        QTest::mouseMove(&chart, left.center().toPoint());
        QTRY_VERIFY(!QToolTip::text().isEmpty());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&chart, &leave);
        QTRY_VERIFY(QToolTip::text().isEmpty());
    }

    void chartAxesAreNice_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<QString>("expected");

        QTest::newRow("nothing shown") << 0.0 << 10.0 << "0..10 by 2";
        QTest::newRow("four apart") << 97.0 << 103.0 << "97..103 by 1";
        QTest::newRow("a reading long before") << 45.0 << 106.0 << "40..120 by 20";
        QTest::newRow("a million, flat") << 999998.0 << 1000002.0 << "999998..1000002 by 1";
        QTest::newRow("a million, moving") << 900000.0 << 1100000.0 << "900000..1100000 by 50000";
        QTest::newRow("two billion") << 0.0 << 2e9 << "0..2000000000 by 500000000";
        QTest::newRow("one value") << 7.0 << 7.0 << "7..8 by 1";
    }

    void chartAxesAreNice()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(QString, expected);
        const HistoryAxis axis = HistoryChartScale::niceAxis(low, high);
        QCOMPARE(axisText(axis), expected);
        QVERIFY(axis.intervals() <= 6);
    }

    void chartAxesFitWhatTheRangeShows_data()
    {
        QTest::addColumn<QList<CheckPoint>>("checks");
        QTest::addColumn<int>("range");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QString>("members");
        QTest::addColumn<QString>("events");

        const QList<CheckPoint> hundred{checkAt(noonBefore(40), 50), checkAt(noonBefore(3), 100, 3, 1),
                                        checkAt(noonBefore(3).addSecs(3600), 101),
                                        checkAt(noonBefore(0), 99, 0, 4)};
        const int week = int(HistoryRange::Week), year = int(HistoryRange::Year), all = int(HistoryRange::All);
        QTest::newRow("empty") << QList<CheckPoint>() << all << Today << Today.addDays(1) << "0..10 by 2"
                               << "0..10 by 2";
        QTest::newRow("everything") << hundred << all << Today.addDays(-40) << Today.addDays(1) << "40..120 by 20"
                                    << "0..20 by 5";
        QTest::newRow("the week hides the oldest") << hundred << week << Today.addDays(-6) << Today.addDays(1)
                                                   << "97..103 by 1" << "0..12 by 2";
        QTest::newRow("the year shows it") << hundred << year << Today.addDays(-364) << Today.addDays(1)
                                           << "40..120 by 20" << "0..20 by 5";
        QTest::newRow("a million members, a thousand a day")
            << QList<CheckPoint>{checkAt(noonBefore(1), 1000000), checkAt(noonBefore(0), 1000120, 1000, 880)} << all
            << Today.addDays(-1) << Today.addDays(1) << "999950..1000150 by 50" << "0..1000 by 250";
        QTest::newRow("nothing within the week")
            << QList<CheckPoint>{checkAt(noonBefore(40), 50, 5, 5), checkAt(noonBefore(35), 60, 900, 0)} << week
            << Today.addDays(-6) << Today.addDays(1) << "0..10 by 2" << "0..10 by 2";
        QTest::newRow("a reading dated after today")
            << QList<CheckPoint>{checkAt(noonBefore(1), 10), checkAt(noonBefore(-2), 12)} << all << Today.addDays(-1)
            << Today.addDays(3) << "8..14 by 1" << "0..12 by 2";
    }

    void chartAxesFitWhatTheRangeShows()
    {
        QFETCH(QList<CheckPoint>, checks);
        QFETCH(int, range);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QString, members);
        QFETCH(QString, events);
        const HistoryChartScale scale = scaleOf(checks, HistoryRange(range));
        QCOMPARE(scale.from(), from.startOfDay());
        QCOMPARE(scale.to(), to.startOfDay());
        QCOMPARE(axisText(scale.membersAxis()), members);
        QCOMPARE(axisText(scale.eventsAxis()), events);
        // Both axes share the grid's lines.
        QCOMPARE(scale.eventsAxis().intervals(), scale.membersAxis().intervals());
        for (qsizetype i = scale.shownReadings().first; i < scale.shownReadings().end; ++i)
            QVERIFY(Plot.contains(scale.pointOf(i)));
    }

    void chartNumbersKeepTheirDigits_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // Groups apart by a space that never breaks the number in two.
        const auto grouped = [](QString text) { return text.replace(QLatin1Char(' '), QChar(0x00A0)); };
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("hundreds") << 999.0 << "999";
        QTest::newRow("thousand") << 1000.0 << grouped("1 000");
        QTest::newRow("a million") << 1e6 << grouped("1 000 000");
        QTest::newRow("a million and two") << 1000002.0 << grouped("1 000 002");
        QTest::newRow("largest count") << 2147483647.0 << grouped("2 147 483 647");
    }

    void chartNumbersKeepTheirDigits()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(HistoryChartScale::numberText(value), expected);
    }

    void chartTimeTicks_data()
    {
        QTest::addColumn<int>("range");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::addColumn<int>("count");

        QTest::newRow("week: every day") << int(HistoryRange::Week) << 700.0 << QDate(2026, 12, 11)
                                         << QDate(2026, 12, 18) << 8;
        QTest::newRow("narrow week: Mondays") << int(HistoryRange::Week) << 100.0 << QDate(2026, 12, 14)
                                              << QDate(2026, 12, 14) << 1;
        QTest::newRow("month: Mondays") << int(HistoryRange::Month) << 700.0 << QDate(2026, 11, 23)
                                        << QDate(2026, 12, 14) << 4;
        QTest::newRow("year: every other month") << int(HistoryRange::Year) << 700.0 << QDate(2026, 1, 1)
                                                 << QDate(2026, 11, 1) << 6;
        QTest::newRow("ten years: every year") << int(HistoryRange::All) << 700.0 << QDate(2017, 1, 1)
                                               << QDate(2026, 1, 1) << 10;
    }

    void chartTimeTicks()
    {
        QFETCH(int, range);
        QFETCH(qreal, width);
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QFETCH(int, count);
        const QList<CheckPoint> tenYears{checkAt(Today.addYears(-10).startOfDay(), 10), checkAt(noonBefore(0), 10)};
        const HistoryChartScale scale = scaleOf(tenYears, HistoryRange(range), QRectF(50, 20, width, 200));
        const qreal spacing = 60;
        const QList<QDate> ticks = scale.timeTicks(spacing);
        QCOMPARE(ticks.size(), count);
        QCOMPARE(ticks.first(), first);
        QCOMPARE(ticks.last(), last);
        for (qsizetype i = 0; i < ticks.size(); ++i) {
            const qreal x = scale.xOf(ticks[i].startOfDay().toMSecsSinceEpoch());
            QVERIFY(x >= scale.plotArea().left() && x <= scale.plotArea().right());
            if (i > 0)
                QVERIFY(x - scale.xOf(ticks[i - 1].startOfDay().toMSecsSinceEpoch()) >= spacing);
        }
    }

    void chartLineKeepsEveryPeak()
    {
        // A reading every half hour for over a year: thirty to a column of pixels.
        QList<CheckPoint> checks;
        const QDateTime start = Today.addDays(-420).startOfDay();
        for (int i = 0; i < 20000; ++i)
            checks.append(checkAt(start.addSecs(1800 * i), 100000 + (i * 7919) % 2000 - (i % 97 == 0 ? 50000 : 0)));
        const HistoryChartScale scale = scaleOf(checks, HistoryRange::All);
        const QList<QPointF> line = scale.membersLine();
        QVERIFY2(line.size() <= 4 * Plot.width() + 4, qPrintable(QString::number(line.size())));
        QCOMPARE(line.first(), scale.pointOf(0));
        QCOMPARE(line.last(), scale.pointOf(checks.size() - 1));
        qreal top = Plot.bottom(), bottom = Plot.top();
        for (qsizetype i = 0; i < checks.size(); ++i) {
            top = std::min(top, scale.pointOf(i).y());
            bottom = std::max(bottom, scale.pointOf(i).y());
        }
        qreal lineTop = Plot.bottom(), lineBottom = Plot.top();
        for (qsizetype i = 0; i < line.size(); ++i) {
            lineTop = std::min(lineTop, line[i].y());
            lineBottom = std::max(lineBottom, line[i].y());
            if (i > 0)
                QVERIFY(line[i].x() >= line[i - 1].x());
        }
        QCOMPARE(lineTop, top);
        QCOMPARE(lineBottom, bottom);
        // Every dip of 50,000 is there: each column keeps its lowest point.
        int dips = 0;
        for (const QPointF &point : line)
            dips += point.y() > scale.membersY(90000) ? 1 : 0;
        QCOMPARE(dips, (20000 + 96) / 97);
    }

    void chartBarsOfYearsShowEveryPeak()
    {
        // A day is two thirds of a pixel: each pair of pixels shows its busiest day's joins and leaves.
        const HistoryChartScale scale = scaleOf(yearsOfDays(), HistoryRange::All);
        QVERIFY(scale.barsInSlots());
        const QList<HistoryChartScale::Bars> painted = scale.paintedBars();
        QVERIFY(painted.size() <= Plot.width() / 2 + 1);
        QMap<qreal, QRectF> columns; // the bar painted in each column of pixels
        for (const HistoryChartScale::Bars &bars : painted)
            for (const bool joined : {true, false}) {
                const qsizetype day = joined ? bars.joined : bars.left;
                QVERIFY(day >= 0);
                const QRectF bar = scale.barRect(day, joined);
                QCOMPARE(bar.width(), 1);
                QVERIFY2(!columns.contains(bar.left()), "two bars in one column");
                columns.insert(bar.left(), bar);
            }
        QCOMPARE(columns.size(), 2 * painted.size());
        // No day's bar stands out of what is painted over it.
        for (qsizetype i = 0; i < scale.days().size(); ++i)
            for (const bool joined : {true, false}) {
                const QRectF bar = scale.barRect(i, joined);
                QVERIFY(columns.contains(bar.left()));
                QVERIFY2(columns[bar.left()].contains(bar), qPrintable(QString::number(i)));
            }
        QCOMPARE(columns.first().left(), Plot.left());
        QVERIFY(columns.lastKey() <= Plot.right());
    }

    void chartPointedAtTheEdges_data()
    {
        QTest::addColumn<QList<CheckPoint>>("checks");
        QTest::addColumn<int>("range");
        QTest::addColumn<QString>("at"); // where the pointer is
        QTest::addColumn<QString>("expected"); // "reading N", "day N" or "nothing"

        const int week = int(HistoryRange::Week), all = int(HistoryRange::All);
        QTest::newRow("years of days: the busiest day's leaves") << yearsOfDays() << all
                                                                << "leaves of day 500, near the top" << "day 500";
        QTest::newRow("years of days: its joins beside") << yearsOfDays() << all << "joins of day 500, near the top"
                                                        << "day 500";
        QTest::newRow("years of days: a quieter day in the same pixels")
            << yearsOfDays() << all << "leaves of a day beside day 500" << "day 500";
        QTest::newRow("years of days: above the busiest day") << yearsOfDays() << all << "above leaves of day 500"
                                                             << "nothing";
        QTest::newRow("years of days: the first day on the left edge") << yearsOfDays() << all
                                                                      << "joins of day 0, on the edge" << "day 0";

        // The week's first reading on its left edge, the one before it not shown.
        const QDateTime weekStart = Today.addDays(-6).startOfDay();
        const QList<CheckPoint> edges{checkAt(weekStart.addSecs(-1800), 40), checkAt(weekStart, 50, 2, 0),
                                      checkAt(Today.startOfDay().addSecs(23 * 3600 + 59 * 60), 60, 0, 2)};
        QTest::newRow("a reading on the left edge") << edges << week << "reading 1" << "reading 1";
        QTest::newRow("left of the plot") << edges << week << "left of reading 1" << "nothing";
        QTest::newRow("a reading at the end of today") << edges << week << "reading 2" << "reading 2";
        QTest::newRow("the first day's bar") << edges << week << "joins' top left of day 0" << "day 0";
        QTest::newRow("above the first day's bar") << edges << week << "above joins of day 0" << "nothing";
        QTest::newRow("far from the line and the bars") << edges << week << "far from the line" << "nothing";
        const QList<CheckPoint> entering{checkAt(weekStart.addSecs(-1800), 50),
                                         checkAt(weekStart.addSecs(3 * 3600), 51)};
        QTest::newRow("the line from a reading not shown") << entering << week << "on the line, nearer reading 0"
                                                           << "reading 1";
    }

    void chartPointedAtTheEdges()
    {
        QFETCH(QList<CheckPoint>, checks);
        QFETCH(int, range);
        QFETCH(QString, at);
        QFETCH(QString, expected);
        const HistoryChartScale scale = scaleOf(checks, HistoryRange(range));
        QPointF point;
        if (at == "leaves of day 500, near the top") {
            QVERIFY(scale.barsInSlots());
            point = scale.barRect(500, false).topLeft() + QPointF(0.5, 0.5);
        } else if (at == "joins of day 500, near the top") {
            point = scale.barRect(500, true).topLeft() + QPointF(0.5, 0.5);
        } else if (at == "leaves of a day beside day 500") {
            const QRectF busiest = scale.barRect(500, false);
            const qsizetype beside = scale.barRect(499, false).left() == busiest.left() ? 499 : 501;
            QCOMPARE(scale.barRect(beside, false).left(), busiest.left());
            point = scale.barRect(beside, false).topLeft() + QPointF(0.5, 0);
        } else if (at == "above leaves of day 500") {
            point = scale.barRect(500, false).topLeft() + QPointF(0.5, -1);
        } else if (at == "joins of day 0, on the edge") {
            QCOMPARE(scale.barRect(0, true).left(), Plot.left());
            point = {Plot.left(), Plot.bottom() - 2};
        } else if (at == "reading 1") {
            point = scale.pointOf(1);
            QCOMPARE(point.x(), Plot.left());
        } else if (at == "on the line, nearer reading 0") {
            const QPointF from = scale.pointOf(0), to = scale.pointOf(1);
            QVERIFY(from.x() < Plot.left() && Plot.left() + 0.5 - from.x() < to.x() - Plot.left() - 0.5);
            const qreal x = Plot.left() + 0.5;
            point = {x, from.y() + (x - from.x()) / (to.x() - from.x()) * (to.y() - from.y())};
        } else if (at == "left of reading 1") {
            point = scale.pointOf(1) - QPointF(1, 0);
        } else if (at == "reading 2") {
            point = scale.pointOf(2);
            QVERIFY(point.x() > Plot.right() - 1);
        } else if (at == "joins' top left of day 0") {
            const QRectF bar = scale.barRect(0, true);
            point = bar.topLeft();
        } else if (at == "above joins of day 0") {
            const QRectF bar = scale.barRect(0, true);
            point = bar.topLeft() - QPointF(0, 1);
        } else if (at == "far from the line") {
            point = {Plot.center().x(), Plot.top() + 1};
        }
        const qsizetype reading = scale.readingAt(point, HistoryChart::LineReach);
        const qsizetype day = reading < 0 ? scale.dayAt(point) : -1;
        const QString found = reading >= 0 ? QStringLiteral("reading %1").arg(reading)
            : day >= 0                     ? QStringLiteral("day %1").arg(day)
                                           : QStringLiteral("nothing");
        QCOMPARE(found, expected);
    }

    void chartWithFewOrNoReadings_data()
    {
        QTest::addColumn<QList<CheckPoint>>("checks");
        QTest::addColumn<int>("range");

        QTest::newRow("no history") << QList<CheckPoint>() << int(HistoryRange::All);
        QTest::newRow("one reading of a million")
            << QList<CheckPoint>{checkAt(daysAgo(1, 12), 1000000)} << int(HistoryRange::All);
        QTest::newRow("a week without readings")
            << QList<CheckPoint>{checkAt(daysAgo(40, 12), 70, 3, 3), checkAt(daysAgo(30, 12), 75, 9, 4)}
            << int(HistoryRange::Week);
    }

    void chartWithFewOrNoReadings()
    {
        QFETCH(QList<CheckPoint>, checks);
        QFETCH(int, range);
        auto chart = shownChart(checks, HistoryRange(range));
        const QRectF area = chart->plotArea();
        QVERIFY(!area.isEmpty());
        QVERIFY(QRectF(chart->rect()).contains(area));
        // The widest label of each axis fits beside the plot.
        const QFontMetrics metrics = chart->fontMetrics();
        QVERIFY(metrics.horizontalAdvance(HistoryChartScale::numberText(chart->membersAxis().max)) < area.left());
        QVERIFY(metrics.horizontalAdvance(HistoryChartScale::numberText(chart->eventsAxis().max))
                < chart->width() - area.right());
        QVERIFY(!chart->grab().isNull());

        const HistoryChartScale::Span shown = chart->scale().shownReadings();
        if (shown.size() == 1) {
            const HistoryChart::Reading &reading = chart->readings()[shown.first];
            const QPointF point = chart->pointOf(reading);
            QVERIFY(area.contains(point));
            QVERIFY(chart->membersAxis().min < reading.members && reading.members < chart->membersAxis().max);
            QVERIFY(chart->pointsShown());
            QTest::mouseMove(chart.get(), point.toPoint());
            QTRY_COMPARE(QToolTip::text(), HistoryChart::readingText(reading));
            QCOMPARE(HistoryChart::readingText(reading), reading.when.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                                                            + QStringLiteral("\nУчастников: 1000000"));
            QTest::mouseMove(chart.get(), (point + QPointF(0, 3 * HistoryChart::LineReach)).toPoint());
            QTRY_VERIFY(QToolTip::text().isEmpty());
            return;
        }
        // Nothing shown: nothing anywhere to point at.
        QCOMPARE(axisText(chart->membersAxis()), QStringLiteral("0..10 by 2"));
        for (int x = int(area.left()); x <= int(area.right()); x += 3)
            for (int y = int(area.top()); y <= int(area.bottom()); y += 3) {
                QCOMPARE(chart->readingAt(QPoint(x, y)), -1);
                QCOMPARE(chart->dayAt(QPoint(x, y)), -1);
            }
        QTest::mouseMove(chart.get(), area.center().toPoint());
        QCoreApplication::processEvents();
        QVERIFY(QToolTip::text().isEmpty());
    }

    void listShowsEventsNewestFirst()
    {
        HistoryFolder folder;
        const QDateTime older(QDate(2024, 3, 5), QTime(14, 7, 9));
        const QDateTime newer(QDate(2024, 3, 6), QTime(9, 0, 0));
        folder.record(Club1, older, 10, {{"<b>Ушедший</b>", "/id1"}}, {{"Пришедший", "/id2"}});
        folder.record(Club1, newer, 10, {}, {{"Новый", "/id3"}});
        auto window = openWindow(folder, Club1);

        QCOMPARE(window->statusText(), QString());
        QCOMPARE(column(*window, HistoryEventModel::TimeColumn),
                 (QStringList{"06.03.2024 09:00:00", "05.03.2024 14:07:09", "05.03.2024 14:07:09"}));
        QCOMPARE(column(*window, HistoryEventModel::KindColumn), (QStringList{"вошел", "вошел", "вышел"}));
        QCOMPARE(names(*window), (QStringList{"Новый", "Пришедший", "<b>Ушедший</b>"}));
        QCOMPARE(column(*window, HistoryEventModel::LinkColumn), (QStringList{"/id3", "/id2", "/id1"}));
        const QAbstractItemModel *model = window->eventTable->model();
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Дата и время"));
        QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Ссылка"));
    }

    void searchAndKind_data()
    {
        QTest::addColumn<QStringList>("steps"); // texts typed in turn; "@…" picks a kind
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("onWorker");

        struct Row { const char *name; QStringList steps, expected; };
        const QList<Row> rows{
            {"capitals find small letters", {"АННА"}, {"АННА Петрова", "анна Иванова"}},
            {"small letters find capitals", {"анна п"}, {"АННА Петрова"}},
            {"Ё finds ё", {"ЁЖИК"}, {"ёжик Иванов"}},
            {"ё finds Ё", {"ёлкин"}, {"Петр Ёлкин"}},
            {"е is not ё", {"петр"}, {"Петр Ёлкин", "АННА Петрова"}},
            {"ё is not е", {"пётр"}, {"Пётр Сидоров"}},
            {"latin case", {"smith"}, {"John SMITH"}},
            {"joined only", {"@вошедшие"}, {"John SMITH", "Пётр Сидоров", "анна Иванова"}},
            {"left only", {"@вышедшие"}, {"ёжик Иванов", "Петр Ёлкин", "АННА Петрова"}},
            {"search and kind", {"иванов", "@вышедшие"}, {"ёжик Иванов"}},
            {"kind and search", {"@вошедшие", "иванов"}, {"анна Иванова"}},
            {"kind back to all", {"иванов", "@вышедшие", "@все"}, {"ёжик Иванов", "анна Иванова"}},
            {"no match shows nothing", {"xyz"}, {}},
            {"typed letter by letter", {"а", "ан", "анн", "анна"}, {"АННА Петрова", "анна Иванова"}},
            {"deleting widens again", {"анна", "анн", "ан", "а"},
             {"ёжик Иванов", "АННА Петрова", "анна Иванова"}},
            {"after no match", {"xyz", "xy", "", "ИВАН"}, {"ёжик Иванов", "анна Иванова"}},
            {"blank shows all", {"ж", " "},
             {"ёжик Иванов", "John SMITH", "Петр Ёлкин", "Пётр Сидоров", "АННА Петрова", "анна Иванова"}},
        };
        for (const bool onWorker : {false, true})
            for (const Row &row : rows)
                QTest::addRow("%s%s", row.name, onWorker ? " (worker)" : "") << row.steps << row.expected << onWorker;
    }

    void searchAndKind()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(bool, onWorker);
        HistoryFolder folder;
        recordPeople(folder);
        auto window = openWindow(folder, Club1);
        if (onWorker)
            window->setSearchInlineLimit(0);
        for (const QString &step : steps) {
            if (step.startsWith('@'))
                window->kindBox->setCurrentText(step.mid(1));
            else
                window->searchEdit->setText(step);
        }
        window->waitForEvents();
        QCOMPARE(names(*window), expected);
        QCOMPARE(window->statusText(), QString()); // an empty outcome is an empty list, not a notice
    }

    void searchTypedWhileLoadingApplies()
    {
        HistoryFolder folder;
        recordPeople(folder);
        HistoryWindow window(folder.dir(), Club1);
        window.searchEdit->setText(QStringLiteral("ИВАНОВ"));
        window.kindBox->setCurrentIndex(2);
        QVERIFY(window.eventsLoading());
        QCOMPARE(window.statusText(), HistoryWindow::loadingText());
        window.waitForEvents();
        QCOMPARE(names(window), QStringList{"ёжик Иванов"});
    }

    void exportWritesShownRows_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("rows");

        // Names and links that a spreadsheet would run or mangle: a formula,
        // signs, an @, a tab and a CR first; only their first byte counts.
        QTest::newRow("every row") << QString() << 0
                                   << QByteArray("\"07.03.2024 10:00:00\";\"вошел\";\"'=HYPERLINK(\"\"http://evil.example/\"\"&A1;"
                                                 "\"\"Открыть\"\")\";\"/id10\"\r\n"
                                                 "\"07.03.2024 10:00:00\";\"вошел\";\"'+79991234567\";\"/id11\"\r\n"
                                                 "\"07.03.2024 10:00:00\";\"вошел\";\"'-=Ника=-\";\"/id12\"\r\n"
                                                 "\"07.03.2024 10:00:00\";\"вошел\";\"'@Ник\";\"/id13\"\r\n"
                                                 "\"07.03.2024 10:00:00\";\"вошел\";\"'\tТаб\";\"/id14\"\r\n"
                                                 "\"07.03.2024 10:00:00\";\"вошел\";\"'\rСтрока\";\"/id15\"\r\n"
                                                 "\"07.03.2024 10:00:00\";\"вышел\";\"Ника=-+@\";\"'=1+1\"\r\n"
                                                 "\"06.03.2024 09:00:00\";\"вошел\";\"Он сказал \"\"да\"\"\";\"/id4\"\r\n"
                                                 "\"05.03.2024 14:07:09\";\"вошел\";\"Смит, Джон\";\"/id1\"\r\n"
                                                 "\"05.03.2024 14:07:09\";\"вышел\";\"Две\nстроки\";\"/id2\"\r\n"
                                                 "\"05.03.2024 14:07:09\";\"вышел\";\"Возврат\r\nкаретки\";\"/id3,4\"\r\n");
        QTest::newRow("the rows shown") << QStringLiteral("СТРОКИ") << 2
                                        << QByteArray("\"05.03.2024 14:07:09\";\"вышел\";\"Две\nстроки\";\"/id2\"\r\n");
        QTest::newRow("nothing shown") << QStringLiteral("nobody") << 0 << QByteArray();
    }

    void exportWritesShownRows()
    {
        QFETCH(QString, search);
        QFETCH(int, kind);
        QFETCH(QByteArray, rows);
        HistoryFolder folder;
        const QDateTime older(QDate(2024, 3, 5), QTime(14, 7, 9));
        folder.record(Club1, older, 10, {{"Возврат\r\nкаретки", "/id3,4"}, {"Две\nстроки", "/id2"}},
                      {{"Смит, Джон", "/id1"}});
        folder.record(Club1, QDateTime(QDate(2024, 3, 6), QTime(9, 0)), 10, {}, {{"Он сказал \"да\"", "/id4"}});
        folder.record(Club1, QDateTime(QDate(2024, 3, 7), QTime(10, 0)), 10, {{"Ника=-+@", "=1+1"}},
                      {{"\rСтрока", "/id15"},
                       {"\tТаб", "/id14"},
                       {"@Ник", "/id13"},
                       {"-=Ника=-", "/id12"},
                       {"+79991234567", "/id11"},
                       {"=HYPERLINK(\"http://evil.example/\"&A1;\"Открыть\")", "/id10"}});
        auto window = openWindow(folder, Club1);
        window->searchEdit->setText(search);
        window->kindBox->setCurrentIndex(kind);

        QTemporaryDir out;
        const QString target = QDir(out.path()).filePath(QStringLiteral("история.csv"));
        {
            QFile old(target); // an earlier export is replaced whole
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(5000, 'x'));
        }
        ui->setNextFileName(target);
        QVERIFY(window->exportButton->isEnabled());
        window->exportButton->click();

        QCOMPARE(ui->boxes.size(), 1);
        QCOMPARE(ui->boxes[0].kind, RecordingUiServices::Box::Kind::SaveFile);
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("\xEF\xBB\xBF") + QStringLiteral("\"Дата и время\";\"Событие\";\"Имя\";\"Ссылка\"\r\n").toUtf8() + rows);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"история.csv"});
    }

    // A spreadsheet in a Russian locale splits at semicolons: read back so,
    // every row has its four cells, every name and link whole, and what
    // would be a formula starts with the apostrophe.
    void exportReadsBackWholeWithSemicolons()
    {
        const QList<QPair<QString, QString>> people = {{"Иван;=2*3", "/id1"},
                                                       {"=2*3;Иван", "/id2"},
                                                       {"Пётр, Иван", "/id3,4"},
                                                       {"Анна \";\" Ли", "/id5;6"},
                                                       {"Две;\r\nстроки", "/id7"}};
        HistoryFolder folder;
        folder.record(Club1, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), 10, {}, people);
        auto window = openWindow(folder, Club1);
        QTemporaryDir out;
        const QString target = QDir(out.path()).filePath(QStringLiteral("история.csv"));
        ui->setNextFileName(target);
        window->exportCsv();
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QByteArray text = written.readAll();
        QVERIFY(text.startsWith("\xEF\xBB\xBF"));
        text.remove(0, 3);

        // RFC 4180 with ';' between the fields.
        QList<QStringList> rows;
        QStringList row;
        QByteArray field;
        bool quoted = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quoted) {
                if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                    field += text[++i];
                else if (c == '"')
                    quoted = false;
                else
                    field += c;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ';' || c == '\n') {
                row.append(QString::fromUtf8(field));
                field.clear();
                if (c == '\n')
                    rows.append(std::exchange(row, {}));
            } else if (c != '\r') {
                field += c;
            }
        }
        QCOMPARE(rows.size(), people.size() + 1);
        QCOMPARE(rows[0], (QStringList{"Дата и время", "Событие", "Имя", "Ссылка"}));
        QStringList names, links;
        for (const QStringList &cells : rows.mid(1)) {
            QCOMPARE(cells.size(), 4);
            QCOMPARE(cells[1], QStringLiteral("вошел"));
            names.append(cells[2]);
            links.append(cells[3]);
        }
        QStringList expected, expectedLinks;
        for (qsizetype i = people.size() - 1; i >= 0; --i) { // newest first
            expected.append(people[i].first.startsWith('=') ? "'" + people[i].first : people[i].first);
            expectedLinks.append(people[i].second);
        }
        QCOMPARE(names, expected);
        QCOMPARE(links, expectedLinks);
    }
#ifndef Q_OS_WIN
    // The file dialog starts in the user's documents, or at home where that
    // folder is not there; never in the program's folder.
    void exportProposesTheDocumentsFolder()
    {
        HistoryFolder folder;
        recordPeople(folder);
        auto window = openWindow(folder, Club1);
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            if (oldConfig.isNull())
                qunsetenv("XDG_CONFIG_HOME");
            else
                qputenv("XDG_CONFIG_HOME", oldConfig);
        });
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("XDG_CONFIG_HOME"); // no user-dirs.dirs: the documents are ~/Documents

        window->exportCsv(); // cancelled
        QDir(home.path()).mkdir(QStringLiteral("Documents"));
        window->exportCsv();

        QCOMPARE(ui->boxes.size(), 2);
        QCOMPARE(ui->boxes[0].initial, QDir(home.path()).filePath(QStringLiteral("история.csv")));
        QCOMPARE(ui->boxes[1].initial, QDir(home.path()).filePath(QStringLiteral("Documents/история.csv")));
    }
#endif

    void exportFailureIsReported()
    {
        HistoryFolder folder;
        recordPeople(folder);
        auto window = openWindow(folder, Club1);
        QTemporaryDir out;
        const QString target = QDir(out.path()).filePath(QStringLiteral("папка"));
        QVERIFY(QDir().mkdir(target));

        ui->setNextFileName(target); // a folder where the file should go
        window->exportCsv();
        QCOMPARE(ui->boxes.size(), 2);
        const RecordingUiServices::Box &box = ui->boxes[1];
        QCOMPARE(box.kind, RecordingUiServices::Box::Kind::Error);
        QCOMPARE(box.caption, QStringLiteral("Экспорт в CSV"));
        const QString prefix = QStringLiteral("Не удалось записать файл %1:\n").arg(QDir::toNativeSeparators(target));
        QVERIFY2(box.text.startsWith(prefix) && box.text.size() > prefix.size(), qPrintable(box.text));
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

        // Cancelled: nothing written, nothing said.
        window->exportCsv();
        QCOMPARE(ui->boxes.size(), 3);
        QCOMPARE(ui->boxes[2].kind, RecordingUiServices::Box::Kind::SaveFile);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void doubleClickOpensPageOnTheSiteOnly_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected"); // empty: nothing opens

        QTest::newRow("profile") << "/id1" << "http://vk.com/id1";
        QTest::newRow("short name") << "/durov" << "http://vk.com/durov";
        QTest::newRow("double slash stays a path on the site") << "//evil.example/x"
                                                               << "http://vk.com//evil.example/x";
        QTest::newRow("full address") << "http://evil.example/" << QString();
        QTest::newRow("host without slash") << "evil.example" << QString();
        QTest::newRow("user info") << "@evil.example/" << QString();
        QTest::newRow("no link") << "" << QString();
    }

    void doubleClickOpensPageOnTheSiteOnly()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        HistoryFolder folder;
        folder.record(Club1, daysAgo(2, 10), 10, {}, {{"Другой", "/id99"}});
        folder.record(Club1, daysAgo(1, 10), 10, {}, {{"Участник", link}});
        auto window = openWindow(folder, Club1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        QTableView *table = window->eventTable;
        const QRect cell = table->visualRect(table->model()->index(0, HistoryEventModel::NameColumn));
        QVERIFY(cell.isValid());
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(ui->openedUrls, expected.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(expected)});
    }

    void switchingCommunityShowsOnlyTheNewOne()
    {
        HistoryFolder folder;
        folder.record(Club1, daysAgo(2, 10), 10, {{"Первый ушел", "/id1"}}, {{"Первый пришел", "/id2"}});
        folder.record(Club2, daysAgo(1, 10), 20, {}, {{"Второй пришел", "/id3"}});
        folder.record(Club2, daysAgo(0, 1), 21, {}, {{"Второй ещё", "/id4"}});

        auto window = openWindow(folder, Club1);
        QCOMPARE(names(*window), (QStringList{"Первый пришел", "Первый ушел"}));
        window->setCommunity(Club2);
        // Never the rows or readings before while the new ones load.
        QCOMPARE(names(*window), QStringList());
        QCOMPARE(window->chart->readings().size(), 0);
        window->waitForEvents();
        QCOMPARE(window->chart->readings().size(), 2);
        QCOMPARE(names(*window), (QStringList{"Второй ещё", "Второй пришел"}));
        QVERIFY(window->windowTitle().contains(Club2));

        // Switched while the first community's events are on their way:
        // read on the worker, not yet handed over.
        HistoryWindow switched(folder.dir(), Club1);
        switched.searchEdit->setText(QStringLiteral("ПРИШЕЛ"));
        QThread::msleep(300);
        switched.setCommunity(Club2);
        QStringList everShown;
        connect(switched.eventTable->model(), &QAbstractItemModel::modelReset, this,
                [&] { everShown += names(switched); });
        switched.waitForEvents();
        QTest::qWait(50); // an outcome for the first community would have come by now
        QCOMPARE(names(switched), QStringList{"Второй пришел"});
        QCOMPARE(everShown, QStringList{"Второй пришел"});
        QCOMPARE(switched.chart->readings().last().members, 21);
    }

    void reloadShowsNewCheck()
    {
        HistoryFolder folder;
        folder.record(Club1, daysAgo(2, 10), 10, {}, {{"Анна", "/id1"}});
        auto window = openWindow(folder, Club1);
        window->searchEdit->setText(QStringLiteral("а"));
        folder.record(Club1, daysAgo(1, 10), 11, {}, {{"Алла", "/id2"}, {"Борис", "/id3"}});
        window->reload();
        // The list and the chart stay until the new ones are read.
        QCOMPARE(names(*window), QStringList{"Анна"});
        QCOMPARE(window->chart->readings().size(), 1);
        window->waitForEvents();
        QCOMPARE(names(*window), (QStringList{"Алла", "Анна"}));
        QCOMPARE(window->chart->readings().size(), 2);
    }

    // The file is read anew at every load: one that was set aside (renamed,
    // as the writer does with a damaged file) is never read again, and the
    // window holds none open between loads (on Windows the rename fails
    // while a reader holds the file).
    void everyLoadReadsTheFileInPlace()
    {
        HistoryFolder folder;
        folder.record(Club1, daysAgo(2, 10), 10, {}, {{"Старый", "/id1"}});
        folder.closeStore();
        auto window = openWindow(folder, Club1);
        QCOMPARE(names(*window), QStringList{"Старый"});

        QVERIFY(QFile::rename(folder.path(HistoryStore::fileName()), folder.path("history-aside.sqlite")));
        folder.record(Club1, daysAgo(1, 10), 11, {}, {{"Новый", "/id2"}});
        window->reload();
        window->waitForEvents();
        QCOMPARE(names(*window), QStringList{"Новый"});
        QCOMPARE(window->chart->readings().size(), 1);

        // The file gone: the window says the history is empty, nothing is made.
        folder.closeStore();
        QVERIFY(QFile::rename(folder.path(HistoryStore::fileName()), folder.path("history-aside2.sqlite")));
        window->reload();
        window->waitForEvents();
        QCOMPARE(window->statusText(), HistoryWindow::emptyText());
        QVERIFY(!QFileInfo::exists(folder.path(HistoryStore::fileName())));
    }

    void closingWhileLoading()
    {
        HistoryFolder folder;
        QList<QPair<QString, QString>> many;
        for (int i = 0; i < 50000; ++i)
            many.append({QStringLiteral("Участник %1").arg(i), QStringLiteral("/id%1").arg(i)});
        folder.record(Club1, daysAgo(1, 10), 50000, {}, many);
        for (int round = 0; round < 3; ++round) {
            auto window = std::make_unique<HistoryWindow>(folder.dir(), Club1);
            window->show();
            window->close();
            window.reset(); // while the events are read
        }
        auto window = openWindow(folder, Club1);
        QCOMPARE(window->shownEvents().count(), 50000);
    }

    void emptyOrUnreadableHistory_data()
    {
        QTest::addColumn<QString>("setUp");
        QTest::newRow("no file") << "none";
        QTest::newRow("file without readings") << "empty";
        QTest::newRow("only another community") << "other";
        QTest::newRow("folder in the file's place") << "folder";
        QTest::newRow("readings without events") << "snapshot";
    }

    void emptyOrUnreadableHistory()
    {
        QFETCH(QString, setUp);
        HistoryFolder folder;
        const QString file = folder.path(HistoryStore::fileName());
        QString expected = HistoryWindow::emptyText();
        if (setUp == "empty") {
            folder.store();
        } else if (setUp == "other") {
            folder.record(Club2, daysAgo(1, 10), 5, {}, {{"Чужой", "/id1"}});
        } else if (setUp == "folder") {
            QVERIFY(QDir().mkdir(file));
            HistoryStore probe(folder.dir());
            QVERIFY(!probe.open());
            expected = probe.errorString(); // the store's own words
            QVERIFY(!expected.isEmpty());
        } else if (setUp == "snapshot") {
            folder.record(Club1, daysAgo(1, 10), 5, {}, {}, true, HistoryCheckKind::Snapshot);
            expected.clear(); // an empty list, under a chart with one reading
        }

        auto window = openWindow(folder, Club1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->statusText(), expected);
        QCOMPARE(window->shownEvents().count(), 0);
        QCOMPARE(window->chart->readings().size(), setUp == "snapshot" ? 1 : 0);
        QVERIFY(window->chart->days().isEmpty());
        QCOMPARE(window->exportButton->isEnabled(), setUp != "folder");
        QVERIFY(ui->boxes.isEmpty());
        if (setUp == "none")
            QVERIFY(!QFileInfo::exists(file)); // a history begins with the first check, not here
        window->grab(); // paints without a fault
    }
};

KESSAMONT_TEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
