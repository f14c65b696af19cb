// Start-up: the windows in their order, the first run and the watching state,
// the first snapshot, and the deferred first check that runs once, after
// the snapshot. Downloads run for real: wget against the fake site.

#include "TestMain.h"
#include "app_test_support.h"

#include "LoadGate.h"
#include "SnapshotFaults.h"
#include "SnapshotStore.h"
#include "Unit2.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>

using namespace apptest;
using namespace kessamont;

class AppStartupTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;

private slots:
    void initTestCase()
    {
        initAppResources();
        site = std::make_unique<FakeSite>();
        QVERIFY(site->isRunning());
        site->routeProcessTraffic();
        site->setMembers(QStringLiteral("alpha"), generated(120)); // three pages
    }
    void cleanupTestCase() { site.reset(); }
    void init()
    {
        site->clearRequests();
        site->setConf(QStringLiteral("alpha"), {});
    }

    void firstRunShowsOnlyTheSetupDialog()
    {
        Installation app(*site);
        QVERIFY(app.start(/*deferredCheck*/ true));

        QVERIFY(app.program->form2()->isVisible());
        QVERIFY(!app.form1().isVisible());
        QCOMPARE(app.form1().Timer1->interval(), 3600000);
        // The deferred check's timer stops at its first tick, and no check runs.
        QTRY_VERIFY_WITH_TIMEOUT(!app.form1().Timer2->isActive(), LongWaitMs);
        QVERIFY(app.events().isEmpty());
        QVERIFY(app.memberPageRequests().isEmpty());
        QVERIFY(!app.exists(QStringLiteral("last.txt")));
        // Automatic checks do nothing without a registered community.
        app.form1().Timer1Timer();
        QVERIFY(app.idle());
        QVERIFY(app.events().isEmpty());
    }

    void failedStartUpCheckEndsBeforeTheMainWindow()
    {
#ifdef Q_OS_WIN
        QSKIP("the stand-in download tool is a shell script");
#endif
        Installation app(*site);
        // A download tool whose log says that no host can be found.
        app.write(QStringLiteral("wget"), "#!/bin/sh\n"
                                          "while [ $# -gt 0 ]; do\n"
                                          "  case \"$1\" in -o) echo 'Host not found' > \"$2\"; shift;;\n"
                                          "                 -O) : > \"$2\"; shift;; esac; shift\n"
                                          "done\n");
        QVERIFY(QFile::setPermissions(app.file(QStringLiteral("wget")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        app.watch("vk.com/alpha");

        QVERIFY(!app.start());
        QCOMPARE(app.program->form1(), nullptr);
        QCOMPARE(app.errors().size(), 1);
        QVERIFY(app.errors().first().startsWith(QStringLiteral("Ошибка подключения|")));
    }

    void watchingShowsTheMainWindowAndChecksOnce()
    {
        Installation app(*site);
        app.watch("vk.com/alpha", 7200000);
        app.saveSnapshot(generated(120));
        QVERIFY(app.start(/*deferredCheck*/ true));

        TForm1 &form = app.form1();
        QVERIFY(form.isVisible());
        QVERIFY(!app.program->form2()->isVisible());
        // Until the deferred check begins (on a slow machine it can have
        // begun while the snapshot was loading) the status line names the community.
        if (app.idle())
            QCOMPARE(form.Label1->text(), QStringLiteral("Отслеживаемое сообщество: vk.com/alpha"));
        QCOMPARE(form.Timer1->interval(), 7200000);
        QVERIFY(form.Timer1->isActive());
        // Centred on the screen (give or take the frame, unknown before showing).
        const QPoint offCentre =
            form.frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY2(offCentre.manhattanLength() <= 8, qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
        // The saved snapshot is what the browser shows.
        QCOMPARE(app.form3().ListBox1->model()->rowCount(), 120);
        QCOMPARE(app.context().state.currentLinks, linksOf(generated(120)));

        // The deferred check runs once the event loop runs, and only once.
        QTRY_COMPARE_WITH_TIMEOUT(app.messages().size(), 1, LongWaitMs);
        QCOMPARE(app.messages().first(), QStringLiteral("Проверка завершена!\r\nВышедших: 0\r\nНовых: 0"));
        QVERIFY(app.idle());
        QVERIFY(!form.firstCheckPending());
        QVERIFY(!form.Timer2->isActive());
        QCOMPARE(app.checkLines(), 1);
        QCOMPARE(app.events().size(), 2); // the check line and the separator
        QCOMPARE(app.events().last(), QString());
        // 120 members: two full pages 45 apart, a part page, and the page that says "no more".
        QCOMPARE(app.memberPageRequests(), (QStringList{"alpha@0", "alpha@45", "alpha@90", "alpha@135"}));
        QCOMPARE(form.Label1->text(), QStringLiteral("Отслеживаемое сообщество: vk.com/alpha"));
    }

    void firstSnapshotComesBeforeTheDeferredCheck()
    {
        Installation app(*site);
        app.watch("vk.com/alpha");
        QVERIFY(app.start(/*deferredCheck*/ true));
        QVERIFY(app.form1().checks().takingFirstSnapshot());
        // The status line and the tray tooltip say that a reading is under way.
        QVERIFY(app.form1().Label1->text() != QStringLiteral("Отслеживаемое сообщество: vk.com/alpha"));
        QCOMPARE(app.form1().TrayIcon1->toolTip(), QStringLiteral("Kessamont — идёт проверка..."));

        QTRY_COMPARE_WITH_TIMEOUT(app.messages().size(), 1, LongWaitMs);
        QVERIFY(app.idle());
        // The snapshot's three pages, then the check's: never interleaved.
        QCOMPARE(app.memberPageRequests(), (QStringList{"alpha@0", "alpha@45", "alpha@90", "alpha@135",
                                                        "alpha@0", "alpha@45", "alpha@90", "alpha@135"}));
        QCOMPARE(app.read(QStringLiteral("last.txt")), crlfLines(namesOf(generated(120))));
        QCOMPARE(app.read(QStringLiteral("last_ids.txt")), crlfLines(linksOf(generated(120))));
        QCOMPARE(app.checkLines(), 1);
        QCOMPARE(app.messages().first(), QStringLiteral("Проверка завершена!\r\nВышедших: 0\r\nНовых: 0"));
        QCOMPARE(app.form1().Label1->text(), QStringLiteral("Отслеживаемое сообщество: vk.com/alpha"));
        QCOMPARE(app.form1().TrayIcon1->toolTip(), QStringLiteral("Kessamont"));
    }

    // Without a first snapshot there is nothing to compare with: the deferred
    // check does not run, and the next check takes the snapshot instead of
    // reporting every member as joined.
    void failedFirstSnapshotIsTakenByTheNextCheck()
    {
        Installation app(*site);
        app.watch("vk.com/alpha");
        site->setConf(QStringLiteral("alpha"), "status 1 500\n");
        QVERIFY(app.start(/*deferredCheck*/ true));

        QTRY_VERIFY_WITH_TIMEOUT(!app.form1().checks().takingFirstSnapshot(), LongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!app.form1().Timer2->isActive(), LongWaitMs);
        QVERIFY(app.idle());
        QVERIFY(!app.exists(QStringLiteral("last.txt")));
        QCOMPARE(app.checkLines(), 0);
        QVERIFY(!app.form1().firstCheckPending());
        QCOMPARE(app.events().size(), 1);
        QVERIFY(app.events().first().startsWith(QStringLiteral("Первый список участников не получен")));

        site->setConf(QStringLiteral("alpha"), {});
        app.form1().SpeedButton6Click();
        QTRY_VERIFY_WITH_TIMEOUT(app.idle(), LongWaitMs);
        QCOMPARE(app.read(QStringLiteral("last.txt")), crlfLines(namesOf(generated(120))));
        QCOMPARE(app.read(QStringLiteral("last_ids.txt")), crlfLines(linksOf(generated(120))));
        const QStringList events = app.events();
        QCOMPARE(events.size(), 4);
        QVERIFY(events.at(1).endsWith(QStringLiteral(": проведена проверка.")));
        QCOMPARE(events.at(2), QStringLiteral("Список участников сохранён (участников: 120). "
                                              "Изменения покажет следующая проверка."));
        QCOMPARE(events.at(3), QString());
        QVERIFY(events.filter(QStringLiteral("---вошел")).isEmpty());
        QCOMPARE(app.form3().ListBox1->model()->rowCount(), 120);
        QCOMPARE(app.messages().size(), 1);

        // From then on checks compare against it.
        app.form1().MenuItem14Click();
        QTRY_COMPARE_WITH_TIMEOUT(app.messages().size(), 2, LongWaitMs);
        QCOMPARE(app.messages().last(), QStringLiteral("Проверка завершена!\r\nВышедших: 0\r\nНовых: 0"));
    }

    // A snapshot that cannot be written is never announced as saved: one
    // line that says so, no success box, and the next check tries again.
    void unsavedSnapshotIsNotAnnouncedAndTheNextCheckTriesAgain()
    {
        Installation app(*site);
        app.watch("vk.com/alpha");
        QVERIFY(app.folder().mkdir(QStringLiteral("last_ids.txt"))); // a folder in the file's place
        QVERIFY(app.start(/*deferredCheck*/ true));

        QTRY_VERIFY_WITH_TIMEOUT(!app.form1().checks().takingFirstSnapshot(), LongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!app.form1().Timer2->isActive(), LongWaitMs);
        QVERIFY(app.idle());
        const QString notSaved = QStringLiteral("Список участников не сохранён: не удалось записать last_ids.txt "
                                                "(на месте файла находится папка). Следующая проверка повторит попытку.");
        QCOMPARE(app.events(), (QStringList{notSaved, QString()}));
        QCOMPARE(app.checkLines(), 0); // nothing to compare with: no deferred check
        QVERIFY(!app.exists(QStringLiteral("last.txt")));
        QCOMPARE(app.form3().ListBox1->model()->rowCount(), 0);
        QVERIFY(app.messages().isEmpty());

        // The check finds no last.txt and takes the snapshot: not saved either.
        app.form1().SpeedButton6Click();
        QTRY_VERIFY_WITH_TIMEOUT(app.idle(), LongWaitMs);
        QCOMPARE(app.events().size(), 5);
        QVERIFY(app.events().at(2).endsWith(QStringLiteral(": проведена проверка.")));
        QCOMPARE(app.events().mid(3), (QStringList{notSaved, QString()}));
        QVERIFY(app.messages().isEmpty());
        QVERIFY(!app.exists(QStringLiteral("last.txt")));

        // With the folder out of the way the next check saves it.
        QVERIFY(QDir(app.file(QStringLiteral("last_ids.txt"))).removeRecursively());
        app.form1().SpeedButton6Click();
        QTRY_VERIFY_WITH_TIMEOUT(app.idle(), LongWaitMs);
        QCOMPARE(app.read(QStringLiteral("last.txt")), crlfLines(namesOf(generated(120))));
        QCOMPARE(app.read(QStringLiteral("last_ids.txt")), crlfLines(linksOf(generated(120))));
        QCOMPARE(app.events().size(), 8);
        QCOMPARE(app.events().at(6), QStringLiteral("Список участников сохранён (участников: 120). "
                                                    "Изменения покажет следующая проверка."));
        QCOMPARE(app.messages().size(), 1);
        QCOMPARE(app.form3().ListBox1->model()->rowCount(), 120);
    }

    // The saved snapshot is loaded on a worker thread once the main window is
    // up. Checks asked for meanwhile (the deferred first check, or the user's
    // and the timer's) are not lost: one check runs once the snapshot is in,
    // and compares against it.
    void checkAskedForDuringTheLoadRunsOnceAfterIt_data()
    {
        QTest::addColumn<bool>("deferred");
        QTest::newRow("by the user and the timer") << false;
        QTest::newRow("the deferred first check") << true;
    }
    void checkAskedForDuringTheLoadRunsOnceAfterIt()
    {
        QFETCH(bool, deferred);
        Installation app(*site);
        app.watch("vk.com/alpha");
        app.saveSnapshot(generated(118)); // the site lists 120: two have joined
        LoadGate gate;
        QVERIFY(app.start(deferred, /*waitForSnapshot*/ false));
        TForm1 &form = app.form1();
        QVERIFY(form.isVisible());
        QVERIFY(app.form3().snapshotLoading());
        QVERIFY(app.context().state.snapshotNames.isEmpty());

        if (deferred) {
            // Its tick comes while the load is held back.
            QTRY_VERIFY_WITH_TIMEOUT(!form.Timer2->isActive(), LongWaitMs);
        } else {
            form.SpeedButton6Click();
            form.MenuItem14Click();
            form.Timer1Timer();
        }
        QVERIFY(form.checks().checkHeldForSnapshot());
        QTRY_COMPARE_WITH_TIMEOUT(gate.waiting(), 1, LongWaitMs);
        QCoreApplication::processEvents();
        QVERIFY(app.form3().snapshotLoading());
        QVERIFY(app.idle());
        QVERIFY(app.events().isEmpty());
        QVERIFY(app.memberPageRequests().isEmpty());

        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(app.messages().size(), 1, LongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(app.idle(), LongWaitMs);
        QCOMPARE(app.messages().first(), QStringLiteral("Проверка завершена!\r\nВышедших: 0\r\nНовых: 2"));
        QStringList events = app.events();
        QCOMPARE(events.size(), 4);
        QVERIFY(events.first().endsWith(QStringLiteral(": проведена проверка.")));
        QCOMPARE(events.mid(1), (QStringList{QStringLiteral("---вошел Участник 119 (/id119)"),
                                             QStringLiteral("---вошел Участник 120 (/id120)"), QString()}));
        QCOMPARE(app.memberPageRequests().size(), 4); // one reading only
        QVERIFY(!form.checks().checkHeldForSnapshot());
        QCOMPARE(form.firstCheckPending(), !deferred);
        QCOMPARE(app.context().state.snapshotNames, namesOf(generated(120)));
    }

    // A saved snapshot that cannot be read at start-up is never taken for an
    // empty one: the deferred check fails with the reason before anything is
    // downloaded, the files stay, the next check reads them again, and once
    // they can be read it compares against them.
    void unreadableSnapshotFailsTheChecksUntilItCanBeRead()
    {
        Installation app(*site);
        app.watch("vk.com/alpha");
        app.saveSnapshot(generated(118)); // the site lists 120: two have joined
        const QByteArray names = app.read(QStringLiteral("last.txt"));
        std::atomic_bool failing{true};
        setSnapshotReadFaultHook([&failing](const QString &file) {
            return failing && file == QLatin1String("last.txt") ? EIO : 0;
        });
        const auto noFaults = qScopeGuard([] { setSnapshotReadFaultHook({}); });
        QVERIFY(app.start(/*deferredCheck*/ true));

        QTRY_COMPARE_WITH_TIMEOUT(app.checkLines(), 1, LongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(app.idle(), LongWaitMs);
        const QString failed = QStringLiteral("Проверка не завершена: не удалось прочитать last.txt (%1). "
                                              "Список участников не изменён.")
                                   .arg(qt_error_string(EIO));
        QCOMPARE(app.events().mid(1), (QStringList{failed, QString()}));
        QVERIFY(app.memberPageRequests().isEmpty());
        QVERIFY(app.messages().isEmpty());
        QVERIFY(app.context().state.snapshotStale);
        QCOMPARE(app.read(QStringLiteral("last.txt")), names);

        // Before the next check the file still cannot be read.
        app.form1().SpeedButton6Click();
        QTRY_VERIFY_WITH_TIMEOUT(app.idle(), LongWaitMs);
        QCOMPARE(app.events().size(), 6);
        QCOMPARE(app.events().mid(4), (QStringList{failed, QString()}));
        QVERIFY(app.memberPageRequests().isEmpty());

        failing = false;
        app.form1().SpeedButton6Click();
        QTRY_COMPARE_WITH_TIMEOUT(app.messages().size(), 1, LongWaitMs);
        QCOMPARE(app.messages().first(), QStringLiteral("Проверка завершена!\r\nВышедших: 0\r\nНовых: 2"));
        QCOMPARE(app.events().mid(7), (QStringList{QStringLiteral("Проверки снова проходят."),
                                                   QStringLiteral("---вошел Участник 119 (/id119)"),
                                                   QStringLiteral("---вошел Участник 120 (/id120)"), QString()}));
        QCOMPARE(app.read(QStringLiteral("last.txt")), crlfLines(namesOf(generated(120))));
        QVERIFY(!app.context().state.snapshotStale);
    }

    // The browser opened during the load is empty; once the snapshot is in it
    // shows it with its size in the caption, narrowed by what was typed
    // meanwhile, pass by pass, as if typed after the load.
    void browserOpenedDuringTheLoadShowsTheSnapshotOnceLoaded()
    {
        Installation app(*site);
        app.watch("vk.com/alpha");
        app.saveSnapshot(generated(120));
        LoadGate gate;
        QVERIFY(app.start(/*deferredCheck*/ false, /*waitForSnapshot*/ false));
        app.form1().SpeedButton7Click();
        TForm3 &browser = app.form3();
        QVERIFY(browser.isVisible());
        QCOMPARE(browser.windowTitle(), TForm3::captionFor(0));
        QCOMPARE(browser.ListBox1->model()->rowCount(), 0);
        // Each pass narrows what the one before left: "1" after "12" keeps the
        // rows of "12"; one pass of "1" alone would keep 40.
        browser.Edit1Click();
        for (const char *typed : {"1", "12", "1"})
            browser.Edit1->setText(QString::fromLatin1(typed));
        QCOMPARE(browser.ListBox1->model()->rowCount(), 0);

        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(!browser.snapshotLoading(), LongWaitMs);
        browser.waitForSearch();
        QCOMPARE(browser.windowTitle(), TForm3::captionFor(120));
        QVERIFY(browser.ListFiltered());
        QStringList shown;
        for (int row = 0; row < browser.ListBox1->model()->rowCount(); ++row)
            shown.append(browser.ListBox1->model()->index(row, 0).data().toString());
        QCOMPARE(shown, (QStringList{QStringLiteral("Участник 12"), QStringLiteral("Участник 112"),
                                     QStringLiteral("Участник 120")}));
        QCOMPARE(browser.ShownLinks(), (QByteArrayList{"/id12", "/id112", "/id120"}));
        QCOMPARE(app.context().state.currentLinks, linksOf(generated(120)));

        // Cleared: the whole snapshot.
        browser.Edit1->setText(QString());
        browser.waitForSearch();
        QCOMPARE(browser.ListBox1->model()->rowCount(), 120);
        QVERIFY(!browser.ListFiltered());
    }

    // A run killed between the two renames of a snapshot left last.txt new
    // and last_ids.txt old; the next start completes the pair before any
    // window reads it, and removes what the killed run left behind.
    void startUpFinishesAnInterruptedSnapshotWriteAndTidiesTheFolder()
    {
        Installation app(*site);
        app.watch("vk.com/alpha");
        app.saveSnapshot(generated(3, "Прежний"));
        const Members now = generated(120);
        setSnapshotFaultHook([](SnapshotStep step) {
            return step == SnapshotStep::RenameLinks ? SnapshotFault{SnapshotFault::Kind::Die, 0} : SnapshotFault{};
        });
        QString error;
        const SnapshotCommit killed = commitSnapshot(app.folder(), namesOf(now), linksOf(now), &error);
        setSnapshotFaultHook({});
        QCOMPARE(killed, SnapshotCommit::Died);
        QCOMPARE(app.read(QStringLiteral("last_ids.txt")), crlfLines(linksOf(generated(3, "Прежний"))));

        const QStringList scratch{"pg0.txt", "pg12.txt", "netcheck.txt", "netcheck2.txt", "checking.txt",
                                  "checking2.txt", "settings.isf.Ab12Cd", "last.txt.Xy34Zw"};
        const QStringList users{"pg_notes.txt", "pgX.txt", "last.txt.bak"};
        for (const QString &name : scratch + users)
            app.write(name, "x");

        QVERIFY(app.start());

        QCOMPARE(app.context().state.snapshotNames, namesOf(now));
        QCOMPARE(app.context().state.currentLinks, linksOf(now));
        QCOMPARE(app.form3().ListBox1->model()->rowCount(), 120);
        QCOMPARE(app.read(QStringLiteral("last.txt")), crlfLines(namesOf(now)));
        QCOMPARE(app.read(QStringLiteral("last_ids.txt")), crlfLines(linksOf(now)));
        for (const QString &name : scratch + QStringList{SnapshotCommitMarker, SnapshotNamesTemporary,
                                                         SnapshotLinksTemporary})
            QVERIFY2(!app.exists(name), qPrintable(name));
        for (const QString &name : users)
            QVERIFY2(app.exists(name), qPrintable(name));
    }
};

KESSAMONT_TEST_MAIN(AppStartupTest)
#include "app_startup_test.moc"
