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
#include "UiServices.h"

#include <QComboBox>
#include <QDateTimeAxis>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolTip>
#include <QValueAxis>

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
    const QRectF area = chart.chart()->plotArea();
    return qRound((area.bottom() - bar.top()) / area.height() * chart.eventsAxis()->max());
}

// Where a point of the chart is on its viewport.
QPoint onViewport(const HistoryChart &chart, const QPointF &point)
{
    return chart.mapFromScene(chart.chart()->mapToScene(point));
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
        QCOMPARE(chart.membersSeries()->points(), expectedPoints);

        // Joined and left per day, summed over the day's readings, the
        // unfinished one's included; days without events have no bars.
        const QDate today = QDate::currentDate();
        QCOMPARE(figures(chart.days()), (QStringList{figures(today.addDays(-3), 3, 1), figures(today.addDays(-2), 0, 4),
                                                     figures(today.addDays(-1), 0, 3), figures(today, 0, 1)}));
        // Drawn to the right axis's scale, side by side inside their day.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        for (const int range : {0, 3}) {
            window->rangeBox->setCurrentIndex(range);
            const HistoryChart::Day &busiest = chart.days().first();
            const QRectF joined = chart.barRect(busiest, true);
            const QRectF left = chart.barRect(busiest, false);
            QCOMPARE(barHeight(chart, joined), 3);
            QCOMPARE(barHeight(chart, left), 1);
            QCOMPARE(joined.bottom(), chart.chart()->plotArea().bottom());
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
            QCOMPARE(chart.timeAxis()->min(), range.from.startOfDay());
            QCOMPARE(chart.timeAxis()->max(), today.addDays(1).startOfDay());
            const bool oldReadingShown = range.index >= 2;
            QCOMPARE(chart.membersAxis()->min() <= 50, oldReadingShown);
            QVERIFY(chart.membersAxis()->min() <= 99 && chart.membersAxis()->max() >= 101);
            QVERIFY(chart.eventsAxis()->max() >= 4);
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

        // Near the second reading rather than the first.
        const qreal nearSecond = qreal(daysAgo(1, 12).toMSecsSinceEpoch());
        emit chart.membersSeries()->hovered(QPointF(nearSecond, 119), true);
        QTRY_COMPARE(QToolTip::text(), daysAgo(1, 18, 40).toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                                           + QStringLiteral("\nУчастников: 118"));

        // The pointer on a bar, then off it.
        const QString dayBefore = QDate::currentDate().addDays(-1).toString(QStringLiteral("dd.MM.yyyy"));
        const QRectF left = chart.barRect(chart.days().last(), false);
        QTest::mouseMove(chart.viewport(), onViewport(chart, left.center()));
        QTRY_COMPARE(QToolTip::text(), dayBefore + QStringLiteral("\nВошли: 1\nВышли: 2"));
        QTest::mouseMove(chart.viewport(), onViewport(chart, left.center() - QPointF(0, left.height())));
        QTRY_VERIFY(QToolTip::text().isEmpty());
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

        QTest::newRow("every row") << QString() << 0
                                   << QByteArray("06.03.2024 09:00:00,вошел,\"Он сказал \"\"да\"\"\",/id4\r\n"
                                                 "05.03.2024 14:07:09,вошел,\"Смит, Джон\",/id1\r\n"
                                                 "05.03.2024 14:07:09,вышел,\"Две\nстроки\",/id2\r\n"
                                                 "05.03.2024 14:07:09,вышел,\"Возврат\r\nкаретки\",\"/id3,4\"\r\n");
        QTest::newRow("the rows shown") << QStringLiteral("СТРОКИ") << 2
                                        << QByteArray("05.03.2024 14:07:09,вышел,\"Две\nстроки\",/id2\r\n");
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
        QCOMPARE(written.readAll(), QByteArray("\xEF\xBB\xBF") + QStringLiteral("Дата и время,Событие,Имя,Ссылка\r\n").toUtf8() + rows);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"история.csv"});
    }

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
