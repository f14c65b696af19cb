// The community's history as the program keeps it: every reading recorded
// beside the snapshot, the journal taken over at the first start, a damaged
// file set aside, a history that cannot be written told once and never
// failing a check, the window opened from the menus, and the member
// browser's "since when".
#include "TestMain.h"
#include "app_test_support.h"

#include "HistoryStore.h"
#ifdef KESSAMONT_WITH_HISTORY
#include "HistoryWindow.h"
#endif
#include "Unit3.h"

#include <QAction>
#include <QDir>

using namespace apptest;
using namespace kessamont;

namespace {

const QString Alpha = QStringLiteral("vk.com/alpha");

QList<CheckPoint> recordedChecks(const Installation &app)
{
    HistoryStore reader(app.folder());
    if (!reader.openForReading())
        return {};
    return reader.checks(Alpha);
}

QStringList recordedEvents(const Installation &app)
{
    HistoryStore reader(app.folder());
    QStringList out;
    if (!reader.openForReading())
        return out;
    reader.forEachEvent(Alpha, [&out](const HistoryEventRow &row) {
        out.append((row.kind == HistoryEventKind::Joined ? QStringLiteral("+") : QStringLiteral("-")) + row.name
                   + QLatin1Char(' ') + row.link);
    });
    out.sort();
    return out;
}

} // namespace

class AppHistoryTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;

    // Runs one check from the toolbar and waits for its summary box.
    static void check(Installation &app)
    {
        const qsizetype boxes = app.messages().size();
        app.form1().SpeedButton6Click();
        QTRY_VERIFY_WITH_TIMEOUT(app.messages().size() > boxes && app.idle(), LongWaitMs);
    }

private slots:
    void initTestCase()
    {
        initAppResources();
        site = std::make_unique<FakeSite>();
        QVERIFY(site->isRunning());
        site->routeProcessTraffic();
    }
    void cleanupTestCase() { site.reset(); }
    void init()
    {
        site->setMembers(QStringLiteral("alpha"), padded(120));
        site->setConf(QStringLiteral("alpha"), {});
    }

    void aCheckIsRecordedAndShown()
    {
        site->setConf(QStringLiteral("alpha"), "churn 2\n");
        Installation app(*site);
        app.watch(Alpha.toUtf8());
        app.saveSnapshot(padded(120));
        QVERIFY(app.start());
        check(app);
        if (QTest::currentTestFailed())
            return;

        const Members before = padded(120);
        const Members after = siteMembers(*site, QStringLiteral("alpha"));
        QStringList expected;
        for (const auto &member : before)
            if (!after.contains(member))
                expected.append(QStringLiteral("-%1 %2").arg(QString::fromUtf8(member.second), QString::fromUtf8(member.first)));
        for (const auto &member : after)
            if (!before.contains(member))
                expected.append(QStringLiteral("+%1 %2").arg(QString::fromUtf8(member.second), QString::fromUtf8(member.first)));
        expected.sort();
        QCOMPARE(expected.size(), 4);

        const QList<CheckPoint> checks = recordedChecks(app);
        QCOMPARE(checks.size(), 1);
        QVERIFY(checks.first().completed);
        QCOMPARE(checks.first().kind, HistoryCheckKind::Check);
        QCOMPARE(checks.first().members, 120);
        QCOMPARE(checks.first().left, 2);
        QCOMPARE(checks.first().joined, 2);
        QVERIFY(checks.first().started <= checks.first().ended);
        QCOMPARE(recordedEvents(app), expected);

#ifdef KESSAMONT_WITH_HISTORY
        // From the settings menu: the window of the current community.
        app.form1().HistoryItem->trigger();
        auto *window = qobject_cast<HistoryWindow *>(app.form1().historyWindow());
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->community(), Alpha);
        window->waitForEvents();
        QCOMPARE(window->shownEvents().count(), 4);
        // The tray menu's item brings the same window.
        window->hide();
        app.form1().HistoryTrayItem->trigger();
        QCOMPARE(app.form1().historyWindow(), window);
        QVERIFY(window->isVisible());

        // The next check shows up in the open window.
        site->setConf(QStringLiteral("alpha"), "churn 1\n");
        check(app);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(recordedChecks(app).size(), 2, LongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->shownEvents().count(), 6, LongWaitMs);
#else
        site->setConf(QStringLiteral("alpha"), "churn 1\n");
        check(app);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(recordedChecks(app).size(), 2);
#endif
        const Members now = siteMembers(*site, QStringLiteral("alpha"));

        // The member browser's tooltip: a joined member since his check.
        const TForm3 &browser = app.form3();
        const LineList &links = browser.shownView().snapshot->links();
        int joinedRow = -1, oldRow = -1, newestRow = -1;
        for (int row = 0; row < int(links.size()); ++row) {
            const QPair<QByteArray, QByteArray> member{links.at(row).toByteArray(),
                                                     browser.shownView().snapshot->names().at(row).toByteArray()};
            if (before.contains(member))
                oldRow = row;
            else if (after.contains(member) && now.contains(member))
                joinedRow = row; // joined at the first check, still there
            else if (!after.contains(member))
                newestRow = row; // joined at the second
        }
        QVERIFY(joinedRow >= 0 && oldRow >= 0 && newestRow >= 0);
        QVERIFY(browser.rowToolTip(newestRow).endsWith(TForm3::memberSinceText(recordedChecks(app).at(1).started)));
        const QString joinedTip = browser.rowToolTip(joinedRow);
        QVERIFY2(joinedTip.endsWith(TForm3::memberSinceText(checks.first().started)), qPrintable(joinedTip));
        // One who was there from the first recorded reading: since then.
        QVERIFY(browser.rowToolTip(oldRow).endsWith(TForm3::memberSinceText(checks.first().started)));
    }

    void theFirstSnapshotIsRecorded()
    {
        Installation app(*site);
        app.watch(Alpha.toUtf8());
        QVERIFY(app.start(false, false));
        QTRY_VERIFY_WITH_TIMEOUT(app.exists(QStringLiteral("last.txt")) && app.idle(), LongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(recordedChecks(app).size(), 1, LongWaitMs);
        const CheckPoint snapshot = recordedChecks(app).first();
        QCOMPARE(snapshot.kind, HistoryCheckKind::Snapshot);
        QVERIFY(snapshot.completed);
        QCOMPARE(snapshot.members, 120);
        QVERIFY(recordedEvents(app).isEmpty());
    }

    // A history that cannot be written: the checks go on, the snapshot is
    // written, the user is told once per run of failures.
    void aHistoryThatCannotBeWrittenIsToldOnce()
    {
        Installation app(*site);
        app.watch(Alpha.toUtf8());
        app.saveSnapshot(padded(120));
        QVERIFY(QDir(app.folder()).mkdir(QStringLiteral("history.sqlite")));
        QVERIFY(app.start());
        const auto toldLines = [&app] {
            return app.events().filter(QStringLiteral("История сообщества не записана:"));
        };

        site->setConf(QStringLiteral("alpha"), "churn 1\n");
        check(app);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(toldLines().size(), 1);
        QVERIFY2(toldLines().first().contains(QStringLiteral("папка")), qPrintable(toldLines().first()));
        // The check itself went through: its snapshot is the site's list.
        const Members now = siteMembers(*site, QStringLiteral("alpha"));
        QCOMPARE(app.read(QStringLiteral("last.txt")), crlfLines(namesOf(now)));
        QCOMPARE(app.messages().last(), QStringLiteral("Проверка завершена!\r\nВышедших: 1\r\nНовых: 1"));

        site->setConf(QStringLiteral("alpha"), {});
        check(app);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(toldLines().size(), 1); // not again

        // Mended: the next check is recorded; failing again is told again.
        QVERIFY(QDir(app.folder()).rmdir(QStringLiteral("history.sqlite")));
        check(app);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(recordedChecks(app).size(), 1);
        QCOMPARE(toldLines().size(), 1);
    }

    void theJournalIsTakenOverAtTheFirstStart()
    {
        Installation app(*site);
        app.watch(Alpha.toUtf8());
        app.saveSnapshot(padded(120));
        app.write(QStringLiteral("history.log"),
                  "2026-12-01T09:00:00 09:00:00: проведена проверка.\r\n"
                  "2026-12-01T09:00:05 ---вышел Анна (/id1)\r\n"
                  "2026-12-01T09:00:05 ---вошел Борис (/id2)\r\n"
                  "2026-12-01T09:00:05 \r\n");
        QVERIFY(app.start());
        const QString told = QStringLiteral("История дополнена из history.log: проверок: 1.");
        QTRY_VERIFY_WITH_TIMEOUT(app.events().contains(told), LongWaitMs);
        QCOMPARE(app.events().count(told), 1);
        QCOMPARE(recordedChecks(app).size(), 1);
        QCOMPARE(recordedEvents(app), (QStringList{QStringLiteral("+Борис /id2"), QStringLiteral("-Анна /id1")}));
    }

    void aDamagedHistoryIsSetAsideAtStart()
    {
        Installation app(*site);
        app.watch(Alpha.toUtf8());
        app.saveSnapshot(padded(120));
        const QByteArray damaged = QByteArray("no database at all ").repeated(300);
        app.write(QStringLiteral("history.sqlite"), damaged);
        QVERIFY(app.start());
        QTRY_VERIFY_WITH_TIMEOUT(!app.events().filter(QStringLiteral("Файл истории history.sqlite повреждён")).isEmpty(),
                                 LongWaitMs);
        const QStringList aside = app.folder().entryList({QStringLiteral("history-*.sqlite")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(app.read(aside.first()), damaged);
        check(app);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(recordedChecks(app).size(), 1);
    }
};

KESSAMONT_TEST_MAIN(AppHistoryTest)
#include "app_history_test.moc"
