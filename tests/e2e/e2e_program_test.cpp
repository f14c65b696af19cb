// The built program end to end, driven like a user on a private X server
// with a tray (run through tests/gui/with-tray.sh), in a fresh program folder
// against the fake site: the first run (setup dialog, registration, restart,
// first snapshot, first check) and the change of community from the main
// window (prompt, restart, the new community's snapshot and check), to a
// community whose address holds "404".

#include "FakeSite.h"
#include "ProgramDriver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <csignal>
#include <sys/types.h>

using namespace e2e;


class EndToEnd : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;
    std::unique_ptr<QTemporaryDir> folder;
    QString program;
    const Members club = community(130, 500, "Участник");
    const Members other = community(70, 9000, "Другой");

    QString file(const QString &name) const { return QDir(folder->path()).filePath(name); }

    // Starts the program in the folder, from another current directory.
    void start(QProcess &process) { QVERIFY(startProgram(process, program)); }

    // The one instance that `previous` restarted into.
    void expectRestartedFrom(QProcess &previous, qint64 *pid)
    {
        const qint64 previousPid = previous.processId();
        QVERIFY2(previous.waitForFinished(StepMs), "the restarted instance did not end");
        QTRY_COMPARE_WITH_TIMEOUT(processesOf(program).size(), 1, StepMs);
        *pid = processesOf(program).first();
        QVERIFY(*pid != previousPid);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server with a tray: run through tests/gui/with-tray.sh");
        site = std::make_unique<FakeSite>();
        QVERIFY(site->isRunning());
        site->routeProcessTraffic(); // inherited by the program, its restarts and its wget
        site->setMembers(QStringLiteral("e2eclub"), club);
        site->setMembers(QStringLiteral("club140404"), other);
    }
    void cleanupTestCase() { site.reset(); }

    // A fresh program folder with a copy of the program.
    void init()
    {
        site->clearRequests();
        folder = std::make_unique<QTemporaryDir>();
        program = file(QStringLiteral("kessamont"));
        QVERIFY(QFile::copy(QStringLiteral(KESSAMONT_PATH), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // No instance outlives its test.
    void cleanup()
    {
        for (const qint64 pid : processesOf(program))
            ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(program).isEmpty(), StepMs);
        folder.reset();
    }

    void firstRunRegistersRestartsAndChecks()
    {
        QProcess first;
        start(first);

        // The setup dialog: type the address, press the button.
        const QString setupTitle = QStringLiteral("Kessamont - Настройки");
        QTRY_VERIFY_WITH_TIMEOUT(!windowsTitled(setupTitle).isEmpty(), StepMs);
        QVERIFY(windowsTitled(MainTitle).isEmpty()); // the main window is not shown
        const QString setup = windowsTitled(setupTitle).first();
        QCOMPARE(windowSize(setup), QSize(544, 277));
        const QString settingsFile = file(QStringLiteral("settings.isf"));
        QVERIFY(registerInSetupDialog(setup, settingsFile, QStringLiteral("vk.com/e2eclub")));

        // Registered; the restart message waits for Enter.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(settingsFile), QByteArray("vk.com/e2eclub\r\n3600000\r\n"), StepMs);
        QTRY_COMPARE_WITH_TIMEOUT(windowsTitled(MainTitle).size(), 1, StepMs);
        QVERIFY(pressEnterOn(windowsTitled(MainTitle).first()));

        // The first instance ends; a new one has been started in its place.
        qint64 second = 0;
        expectRestartedFrom(first, &second);

        // The new instance takes the first snapshot and then runs its first
        // check, which ends with the summary in a message box beside the
        // main window.
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowWithBox().has_value(), StepMs);
        QVERIFY(windowsTitled(setupTitle).isEmpty());
        const QStringList pages{"0", "45", "90", "135"};
        QCOMPARE(memberPages(*site, QStringLiteral("e2eclub")), pages + pages); // the snapshot, then the check
        QCOMPARE(readFile(file(QStringLiteral("last.txt"))), namesFile(club));
        QCOMPARE(readFile(file(QStringLiteral("last_ids.txt"))), linksFile(club));
        QCOMPARE(readFile(settingsFile), QByteArray("vk.com/e2eclub\r\n3600000\r\n"));
        // The downloads tidied up after themselves.
        QCOMPARE(QDir(folder->path())
                     .entryList({QStringLiteral("pg*.txt"), QStringLiteral("netcheck*"), QStringLiteral("checking*")},
                                QDir::Files),
                 QStringList());

        // The summary dismissed, "Выйти" ends the program at once.
        int rc = -1;
        const QString main = mainWindowWithBox()->first;
        QVERIFY(pressEnterOn(mainWindowWithBox()->second));
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("420"),
                 QStringLiteral("19"), QStringLiteral("click"), QStringLiteral("1")}, &rc);
        QCOMPARE(rc, 0);
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(program).isEmpty(), StepMs);
    }

    void changeOfCommunityRestartsIntoTheNewOne()
    {
        const QString settingsFile = file(QStringLiteral("settings.isf"));
        {
            QFile settings(settingsFile);
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("vk.com/e2eclub\r\n7200000\r\n");
            QFile names(file(QStringLiteral("last.txt")));
            QVERIFY(names.open(QIODevice::WriteOnly));
            names.write(namesFile(club));
            QFile links(file(QStringLiteral("last_ids.txt")));
            QVERIFY(links.open(QIODevice::WriteOnly));
            links.write(linksFile(club));
        }
        QProcess first;
        start(first);

        // The deferred first check ends with its summary: dismiss it.
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowWithBox().has_value(), StepMs);
        const QString main = mainWindowWithBox()->first;
        QVERIFY(pressEnterOn(mainWindowWithBox()->second));

        // "Настройки", then "Следить за другим сообществом" in the menu that
        // pops up at the button's lower right corner.
        const QString promptTitle = QStringLiteral("Сменить группу");
        const QPoint menuItem = windowPosition(main) + QPoint(279 + 40, 50 + 10);
        QVERIFY(waitFor(
            [&] {
                xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
                xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("240"),
                         QStringLiteral("19"), QStringLiteral("click"), QStringLiteral("1")});
                QTest::qWait(500);
                xdotool({QStringLiteral("mousemove"), QString::number(menuItem.x()), QString::number(menuItem.y()),
                         QStringLiteral("click"), QStringLiteral("1")});
                return waitFor([&] { return !windowsTitled(promptTitle).isEmpty(); }, 5000);
            },
            StepMs));

        // The prompt: the new address, Enter; retyped if keys went astray.
        const QString notFoundTitle = QStringLiteral("Не удалось найти сообщество");
        bool accepted = false;
        for (int attempt = 0; attempt < 3 && !accepted; ++attempt) {
            QTRY_VERIFY_WITH_TIMEOUT(!windowsTitled(promptTitle).isEmpty(), StepMs);
            const QString prompt = windowsTitled(promptTitle).first();
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), prompt});
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                     QStringLiteral("vk.com/club140404")});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            QTRY_VERIFY_WITH_TIMEOUT(readFile(settingsFile).startsWith("vk.com/club140404")
                                         || !windowsTitled(notFoundTitle).isEmpty(),
                                     StepMs);
            accepted = readFile(settingsFile).startsWith("vk.com/club140404");
            if (!accepted)
                QVERIFY(pressEnterOn(windowsTitled(notFoundTitle).first()));
        }
        QVERIFY(accepted);

        // The new address with the interval in force; the old snapshot is gone.
        QCOMPARE(readFile(settingsFile), QByteArray("vk.com/club140404\r\n7200000\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowWithBox().has_value(), StepMs); // the restart message
        QVERIFY(!QFile::exists(file(QStringLiteral("last.txt"))));
        QVERIFY(!QFile::exists(file(QStringLiteral("last_ids.txt"))));
        QVERIFY(pressEnterOn(mainWindowWithBox()->second));

        // This instance ends although its main window is open, and the new
        // one takes the new community's first snapshot and checks it.
        qint64 second = 0;
        expectRestartedFrom(first, &second);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowWithBox().has_value(), StepMs);
        const QStringList pages{"0", "45", "90"};
        QCOMPARE(memberPages(*site, QStringLiteral("club140404")), pages + pages);
        QCOMPARE(readFile(file(QStringLiteral("last.txt"))), namesFile(other));
        QCOMPARE(readFile(file(QStringLiteral("last_ids.txt"))), linksFile(other));
    }
};

QTEST_GUILESS_MAIN(EndToEnd)
#include "e2e_program_test.moc"
