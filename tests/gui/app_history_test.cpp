// The community's history as the program keeps it: every reading recorded
// beside the snapshot, the journal taken over at the first start (as it stood
// then, whichever opening begins the file), a damaged file set aside (at the
// start, or during a run with the window open), a history that cannot be
// written told once and never failing a check, the window opened from the
// menus, the member browser's "since when", and a main window that never
// waits for the history.
#include "TestMain.h"
#include "app_test_support.h"

#include "CheckRunnerPauses.h"
#include "HistoryFaults.h"
#include "HistoryStore.h"
#ifdef KESSAMONT_WITH_HISTORY
#include "HistoryWindow.h"
#include "HistoryWriter.h"
#endif
#include "JournalAtStart.h"
#include "JournalImport.h"
#include "MemberCheck.h"
#include "SnapshotFaults.h"
#include "Unit3.h"

#include <QAction>
#include <QDir>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// A journal left by an earlier run: one check of Alpha, Анна left and Борис joined.
const QByteArray EarlierJournal = "2026-12-01T08:59:59 Отслеживаемое сообщество: vk.com/alpha\r\n"
                                  "2026-12-01T09:00:00 09:00:00: проведена проверка.\r\n"
                                  "2026-12-01T09:00:05 ---вышел Анна (/id1)\r\n"
                                  "2026-12-01T09:00:05 ---вошел Борис (/id2)\r\n"
                                  "2026-12-01T09:00:05 \r\n";
const QDateTime EarlierCheck(QDate(2026, 12, 1), QTime(9, 0));
const QString TakenOver = QStringLiteral("История дополнена из history.log: проверок: 1.");

// A fault at one step of the writer's store, the first time it is taken.
class InjectedFault
{
public:
    InjectedFault(HistoryStep step, int code)
    {
        setHistoryFaultHook([step, code, left = std::make_shared<std::atomic_int>(1)](HistoryStep taken) {
            return taken == step && left->fetch_sub(1) > 0 ? code : 0;
        });
    }
    ~InjectedFault() { setHistoryFaultHook({}); }
};

// Holds every opening of the writer's store back, as a slow disk would, until
// released; at the latest after half a minute, which the test then sees.
// Released (and the hook removed) when it ends: declare it after the
// Installation, so that it goes first.
class OpeningGate
{
public:
    OpeningGate()
    {
        setHistoryFaultHook([state = m_state](HistoryStep step) {
            if (step != HistoryStep::Open)
                return 0;
            std::unique_lock lock(state->mutex);
            ++state->waiting;
            if (!state->changed.wait_for(lock, std::chrono::seconds(30), [&state] { return state->open; }))
                state->timedOut = true;
            return 0;
        });
    }
    ~OpeningGate()
    {
        release();
        setHistoryFaultHook({});
    }
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }
    int waiting() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->waiting;
    }
    bool timedOut() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->timedOut;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        bool timedOut = false;
        int waiting = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

int rowOf(const TForm3 &browser, const QByteArray &link)
{
    const LineList &links = browser.shownView().snapshot->links();
    for (qsizetype row = 0; row < links.size(); ++row)
        if (links.at(row) == link)
            return int(row);
    return -1;
}

bool anyInterrupted(const QList<CheckPoint> &checks)
{
    for (const CheckPoint &check : checks)
        if (check.reason == interruptedCheckReason())
            return true;
    return false;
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
        QVERIFY(browser.rowToolTip(oldRow).endsWith(TForm3::memberSinceText(checks.first().started, true)));
        QVERIFY(browser.rowToolTip(oldRow).contains(QStringLiteral("В сообществе с первой проверки (")));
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
                  "2026-12-01T08:59:59 Отслеживаемое сообщество: vk.com/alpha\r\n"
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

    // The opening at start-up finds the disk full: nothing is begun. The
    // next reading's opening begins the file with the journal as it stood at
    // the start (this run's lines left out), and records the reading.
    void aFullDiskAtTheFirstStartLeavesNothingOut()
    {
        Installation app(*site);
        app.watch(Alpha.toUtf8());
        app.saveSnapshot(padded(120));
        app.write(QStringLiteral("history.log"), EarlierJournal);
        InjectedFault full(HistoryStep::NewFile, SQLITE_FULL);
        QVERIFY(app.start());
        QTRY_VERIFY_WITH_TIMEOUT(!app.form1().historyOpening(), LongWaitMs);
        QVERIFY(recordedChecks(app).isEmpty());
#ifdef KESSAMONT_WITH_HISTORY
        // A file in which nothing is begun is no damaged one: an empty history.
        app.form1().HistoryItem->trigger();
        auto *window = qobject_cast<HistoryWindow *>(app.form1().historyWindow());
        QVERIFY(window);
        window->waitForEvents();
        QCOMPARE(window->statusText(), HistoryWindow::emptyText());
        window->close();
#endif

        site->setConf(QStringLiteral("alpha"), "churn 1\n");
        check(app);
        if (QTest::currentTestFailed())
            return;
        QList<CheckPoint> checks = recordedChecks(app);
        QCOMPARE(checks.size(), 2);
        QCOMPARE(checks[0].started, EarlierCheck);
        QVERIFY(checks[0].completed);
        QVERIFY(checks[1].completed);
        QCOMPARE(checks[1].members, 120);
        QCOMPARE(checks[1].left + checks[1].joined, 2);
        QVERIFY(!anyInterrupted(checks));
        QCOMPARE(recordedEvents(app).size(), 4);
        QTRY_COMPARE(app.events().count(TakenOver), 1);
        QVERIFY(app.events().filter(QStringLiteral("История сообщества не записана")).isEmpty());

        // Taken over once: the next check adds itself only.
        check(app);
        if (QTest::currentTestFailed())
            return;
        checks = recordedChecks(app);
        QCOMPARE(checks.size(), 3);
        QVERIFY(!anyInterrupted(checks));
        QCOMPARE(app.events().count(TakenOver), 1);
    }

    // A slow opening of the history (a long file to check) while the
    // deferred check, 100 ms after the start, writes its first line to the
    // journal: the line is not taken over; the check, which waits for the
    // opening, records itself once. Meanwhile the main window never waits.
    void aSlowOpeningRacesTheDeferredCheck()
    {
        Installation app(*site);
        app.watch(Alpha.toUtf8());
        app.saveSnapshot(padded(120));
        app.write(QStringLiteral("history.log"), EarlierJournal);
        OpeningGate gate;
        QVERIFY(app.start(/*deferredCheck*/ true));
        QTRY_COMPARE(gate.waiting(), 1);
        QVERIFY(app.form1().historyOpening());

        // The deferred check has begun: its line is in the journal; its
        // reading is downloaded and waits for the opening to be recorded.
        QTRY_COMPARE_WITH_TIMEOUT(app.read(QStringLiteral("history.log")).count(": проведена проверка."), 2,
                                  LongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(app.memberPageRequests().contains(QStringLiteral("alpha@135")), LongWaitMs);
        // The window shown again, out of the tray, the history window and a
        // member's tooltip: none of them waits for the opening or the write.
        app.form1().FormShow();
        app.form1().FormClose();
        app.form1().TrayIcon1DblClick();
#ifdef KESSAMONT_WITH_HISTORY
        app.form1().HistoryItem->trigger();
        auto *window = qobject_cast<HistoryWindow *>(app.form1().historyWindow());
        QVERIFY(window);
        window->waitForEvents();
        QCOMPARE(window->statusText(), HistoryWindow::emptyText());
#endif
        QVERIFY(app.form3().rowToolTip(0).startsWith(QStringLiteral("Дважды щелкните")));
        QVERIFY(app.form1().historyOpening());
        QCOMPARE(gate.waiting(), 1);
        QVERIFY(!gate.timedOut());
        QVERIFY(app.form1().checks().isRunning());

        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(!app.messages().isEmpty() && app.idle(), LongWaitMs);
        QVERIFY(!gate.timedOut());
        const QList<CheckPoint> checks = recordedChecks(app);
        QCOMPARE(checks.size(), 2);
        QCOMPARE(checks[0].started, EarlierCheck);
        QVERIFY(checks[0].completed);
        QVERIFY(checks[1].completed);
        QCOMPARE(checks[1].members, 120);
        QVERIFY(!anyInterrupted(checks));
        QCOMPARE(recordedEvents(app), (QStringList{QStringLiteral("+Борис /id2"), QStringLiteral("-Анна /id1")}));
        QCOMPARE(app.events().count(TakenOver), 1);
#ifdef KESSAMONT_WITH_HISTORY
        QTRY_COMPARE_WITH_TIMEOUT(window->shownEvents().count(), 2, LongWaitMs);
#endif
    }

    // The file is found damaged while a check is written, with the history
    // window open and a tooltip read: it is set aside (on Windows too, where
    // no reader may hold it open then), the check goes into the new file,
    // which takes the journal over as it stood at the start; the window and
    // the tooltip read the new file only.
    void aFileFoundDamagedDuringARunIsSetAsideWithTheWindowOpen()
    {
        Installation app(*site);
        app.watch(Alpha.toUtf8());
        app.saveSnapshot(padded(120));
        app.write(QStringLiteral("history.log"), EarlierJournal);
        QVERIFY(app.start());
        site->setConf(QStringLiteral("alpha"), "churn 1\n");
        check(app);
        if (QTest::currentTestFailed())
            return;
        const QList<CheckPoint> before = recordedChecks(app);
        QCOMPARE(before.size(), 2);
        const QDateTime firstCheck = before[1].started;

        // The member who joined at that check, in the browser.
        const Members now = siteMembers(*site, QStringLiteral("alpha"));
        const QByteArray joinedLink = now.last().first;
        const TForm3 &browser = app.form3();
        const int joinedRow = rowOf(browser, joinedLink);
        QVERIFY(joinedRow >= 0);
        QVERIFY(browser.rowToolTip(joinedRow).endsWith(TForm3::memberSinceText(firstCheck)));

#ifdef KESSAMONT_WITH_HISTORY
        app.form1().HistoryItem->trigger();
        auto *window = qobject_cast<HistoryWindow *>(app.form1().historyWindow());
        QVERIFY(window);
        window->waitForEvents();
        QCOMPARE(window->shownEvents().count(), 4);
        const auto shownLinks = [window] {
            QStringList out;
            const HistoryEventView &view = window->shownEvents();
            for (qsizetype row = 0; row < view.count(); ++row)
                out.append(QString::fromUtf8(view.events->link(view.entry(row)).toByteArray()));
            out.sort();
            return out;
        };
        QVERIFY(shownLinks().contains(QString::fromUtf8(joinedLink)));
#endif

        // The headers of the file and of its WAL overwritten on the disk; the
        // next write finds the file damaged.
        for (const QString &name : {QStringLiteral("history.sqlite"), QStringLiteral("history.sqlite-wal")}) {
            QFile file(app.file(name));
            QVERIFY2(file.open(QIODevice::ReadWrite), qPrintable(name));
            QCOMPARE(file.write(QByteArray(100, 'X')), 100);
        }
        InjectedFault damaged(HistoryStep::Record, SQLITE_CORRUPT);
        check(app);
        if (QTest::currentTestFailed())
            return;

        const QStringList aside = app.folder().entryList({QStringLiteral("history-*.sqlite")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(app.read(aside.first()).left(100), QByteArray(100, 'X'));
        QTRY_COMPARE(app.events().count(QStringLiteral("Файл истории history.sqlite повреждён или чужой: "
                                                       "он сохранён как %1, начата новая история.")
                                            .arg(aside.first())),
                     1);
        QTRY_COMPARE(app.events().count(TakenOver), 2); // once into each file
        QVERIFY(app.events().filter(QStringLiteral("История сообщества не записана")).isEmpty());

        // The new file: the journal's check and this one; the first check
        // of the run stays in the file set aside.
        const QList<CheckPoint> after = recordedChecks(app);
        QCOMPARE(after.size(), 2);
        QCOMPARE(after[0].started, EarlierCheck);
        QVERIFY(after[1].started > firstCheck);
        QVERIFY(after[1].completed);
        QCOMPARE(after[1].left + after[1].joined, 2);
        QVERIFY(!recordedEvents(app).contains(QStringLiteral("+%1 %2").arg(QString::fromUtf8(now.last().second),
                                                                          QString::fromUtf8(joinedLink))));
#ifdef KESSAMONT_WITH_HISTORY
        // The open window has read the new file.
        QTRY_VERIFY_WITH_TIMEOUT(!window->eventsLoading() && window->shownEvents().count() == 4
                                     && !shownLinks().contains(QString::fromUtf8(joinedLink)),
                                 LongWaitMs);
#endif
        // So has the tooltip: no join of his in the new file, so since its first reading.
        const int row = rowOf(browser, joinedLink);
        QVERIFY(row >= 0);
        QVERIFY2(browser.rowToolTip(row).endsWith(TForm3::memberSinceText(EarlierCheck, true)),
                 qPrintable(browser.rowToolTip(row)));
    }

#ifdef KESSAMONT_WITH_HISTORY
    // The program ends while the history is being opened: the opening stops
    // without beginning anything, and says nothing; the next start begins
    // the file, journal and all.
    void anOpeningStoppedAtTheEndBeginsNothing()
    {
        QTemporaryDir dir;
        const QDir folder(dir.path());
        QFile journal(folder.filePath(QStringLiteral("history.log")));
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.write(EarlierJournal);
        journal.close();
        QStringList told;
        QObject context;
        const auto tell = [&told](const QStringList &lines) { told += lines; };
        {
            OpeningGate gate;
            HistoryWriter writer(folder, std::make_shared<JournalAtStart>(folder));
            writer.openInBackground(Alpha.toUtf8(), &context, tell);
            QTRY_COMPARE(gate.waiting(), 1);
            QVERIFY(writer.opening());
            writer.stop();
            gate.release();
            writer.waitForOpen();
            QVERIFY(!writer.opening());
        }
        QCoreApplication::processEvents();
        QVERIFY(told.isEmpty());
        QVERIFY(!QFile::exists(folder.filePath(HistoryStore::fileName())));

        HistoryWriter writer(folder, std::make_shared<JournalAtStart>(folder));
        writer.openInBackground(Alpha.toUtf8(), &context, tell);
        writer.waitForOpen();
        QTRY_COMPARE(told, QStringList{TakenOver});
        HistoryStore reader(folder);
        QVERIFY(reader.openForReading());
        QCOMPARE(reader.checks(Alpha).size(), 1);
    }
#endif

    // The user watched alpha, then chose beta (its first snapshot), and the
    // history is begun anew: it takes the journal over, but beta is shown
    // none of alpha's readings, nor of an older version's journal, which
    // names no community; a member of beta is there since beta's own first
    // reading.
    void aNewHistoryAfterASwitchShowsNoneOfTheOldCommunitys()
    {
        const QString beta = QStringLiteral("vk.com/beta");
        site->setMembers(QStringLiteral("beta"), generated(30, "Бета"));
        site->setConf(QStringLiteral("beta"), {});
        Installation app(*site);
        app.watch(Alpha.toUtf8());
        app.saveSnapshot(padded(120));
        app.write(QStringLiteral("history.log"), "2026-11-30T09:00:00 09:00:00: проведена проверка.\r\n"
                                                 "2026-11-30T09:00:05 ---вошел Давний (/id2)\r\n"
                                                 "2026-11-30T09:00:05 \r\n");
        QVERIFY(app.start());
        site->setConf(QStringLiteral("alpha"), "churn 1\n");
        check(app);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(recordedChecks(app).size(), 1); // the older version's journal is not alpha's
        app.program.reset();

        app.watch(beta.toUtf8());
        for (const QString &name : {QStringLiteral("last.txt"), QStringLiteral("last_ids.txt"),
                                    QStringLiteral("history.sqlite"), QStringLiteral("history.sqlite-wal"),
                                    QStringLiteral("history.sqlite-shm")})
            QFile::remove(app.file(name));
        QVERIFY(app.start());
        QTRY_VERIFY_WITH_TIMEOUT(!app.form1().historyOpening() && app.idle(), LongWaitMs);
        HistoryStore reader(app.folder());
        QTRY_VERIFY_WITH_TIMEOUT(reader.openForReading() && reader.checks(beta).size() == 1, LongWaitMs);
        const CheckPoint first = reader.checks(beta).first();
        QCOMPARE(first.kind, HistoryCheckKind::Snapshot);
        QCOMPARE(first.members, 30);
        QStringList betaEvents;
        reader.forEachEvent(beta, [&betaEvents](const HistoryEventRow &row) { betaEvents.append(row.name); });
        QCOMPARE(betaEvents, QStringList());
        QCOMPARE(reader.memberSince(beta, QStringLiteral("/id2")), first.started);
        // Alpha's check and the unnamed one are kept, each as what it is.
        QCOMPARE(reader.checks(Alpha).size(), 1);
        QCOMPARE(reader.checks(Alpha).first().left + reader.checks(Alpha).first().joined, 2);
        QCOMPARE(reader.checks(QString()).size(), 1);
        QTRY_VERIFY(!app.events().filter(QStringLiteral("в историю этого сообщества не попали")).isEmpty());
        QVERIFY(app.events().filter(QStringLiteral("История дополнена")).isEmpty());
        QVERIFY(app.read(QStringLiteral("history.log")).contains("Отслеживаемое сообщество: vk.com/beta\r\n"));
    }

    // The program ends while a check is under way. Before the snapshot write
    // nothing is written and the journal says the check did not complete;
    // once the snapshot write has begun (during it, during the history's
    // write, during the browser's list) every change written to the snapshot
    // is in the journal when the program has ended.
    void aCheckUnderWayAtTheEndKeepsItsReport_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("the reading") << "reading";
        QTest::newRow("the snapshot's write") << "snapshot";
        QTest::newRow("the history's write") << "history";
        QTest::newRow("the browser's list") << "browser";
    }
    void aCheckUnderWayAtTheEndKeepsItsReport()
    {
        QFETCH(QString, during);
        Installation app(*site);
        app.watch(Alpha.toUtf8());
        app.saveSnapshot(padded(120));
        QVERIFY(app.start());
        QTRY_VERIFY_WITH_TIMEOUT(!app.form1().historyOpening(), LongWaitMs);
        site->setConf(QStringLiteral("alpha"), during == QLatin1String("reading") ? "churn 2\ndelay_ms 2000\n" : "churn 2\n");

        // The step is held until the program's end has asked the reading to stop.
        std::atomic_bool held{false}, timedOut{false};
        BackgroundScrape *scrape = &app.context().scrape;
        const auto hold = [&held, &timedOut, scrape] {
            held = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!scrape->cancelRequested() && !(timedOut = std::chrono::steady_clock::now() > until))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        const auto unhook = qScopeGuard([] {
            setSnapshotFaultHook({});
            setHistoryFaultHook({});
            setBrowserSnapshotPause({});
        });
        if (during == QLatin1String("snapshot"))
            setSnapshotFaultHook([hold](SnapshotStep step) {
                if (step == SnapshotStep::WriteLinks)
                    hold();
                return SnapshotFault{};
            });
        else if (during == QLatin1String("history"))
            setHistoryFaultHook([hold](HistoryStep step) {
                if (step == HistoryStep::Record)
                    hold();
                return 0;
            });
        else if (during == QLatin1String("browser"))
            setBrowserSnapshotPause(hold);

        app.form1().SpeedButton6Click();
        if (during == QLatin1String("reading"))
            QTRY_VERIFY_WITH_TIMEOUT(!app.memberPageRequests().isEmpty(), LongWaitMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(held.load(), LongWaitMs);
        app.program.reset(); // the program's end
        QVERIFY(!timedOut);

        const QByteArray journal = app.read(QStringLiteral("history.log"));
        if (during == QLatin1String("reading")) {
            QCOMPARE(app.read(QStringLiteral("last.txt")), crlfLines(namesOf(padded(120))));
            QVERIFY2(journal.contains(incompleteCheckLine(QStringLiteral("программа завершается"))), journal.constData());
            QVERIFY(!journal.contains("---вышел") && !journal.contains("---вошел"));
            return;
        }
        const Members before = padded(120);
        const Members now = siteMembers(*site, QStringLiteral("alpha"));
        QCOMPARE(app.read(QStringLiteral("last.txt")), crlfLines(namesOf(now)));
        int changes = 0;
        for (const auto &[link, name] : before)
            if (!now.contains({link, name})) {
                ++changes;
                QVERIFY2(journal.contains("---вышел " + name + " (" + link + ")\r\n"), journal.constData());
            }
        for (const auto &[link, name] : now)
            if (!before.contains({link, name})) {
                ++changes;
                QVERIFY2(journal.contains("---вошел " + name + " (" + link + ")\r\n"), journal.constData());
            }
        QCOMPARE(changes, 4);
        // The history has it too: its write was never cut short.
        const QList<CheckPoint> checks = recordedChecks(app);
        QCOMPARE(checks.size(), 1);
        QVERIFY(checks.first().completed);
        QCOMPARE(checks.first().left + checks.first().joined, 4);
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
