// The built program started as the session starts it (--tray), on a private
// X server with a tray (tests/gui/with-tray.sh), in a fresh program folder
// against the fake site: registered, it comes up in the tray alone and checks
// as usual; a second such start ends quietly; unregistered, the setup dialog
// comes up as on any first run.

#include "FakeSite.h"
#include "ProgramDriver.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace e2e;

namespace {

// Whether the tray holds an icon of the program: a window of its class among
// those that trayer's panel has taken in.
bool iconInTray()
{
    const QString panel = xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")})
                              .section(QLatin1Char('\n'), 0, 0);
    if (panel.isEmpty())
        return false;
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), panel});
    tree.waitForFinished(30000);
    return QString::fromUtf8(tree.readAllStandardOutput()).contains(QStringLiteral("(\"kessamont\" \"Kessamont\")"));
}

} // namespace

class TrayStart : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;
    std::unique_ptr<QTemporaryDir> folder;
    QString program;
    const Members club = community(40, 300, "Участник");

    QString file(const QString &name) const { return QDir(folder->path()).filePath(name); }

    void startInTray(QProcess &process)
    {
        process.setArguments({QStringLiteral("--tray")});
        QVERIFY(startProgram(process, program));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server with a tray: run through tests/gui/with-tray.sh");
        site = std::make_unique<FakeSite>();
        QVERIFY(site->isRunning());
        site->routeProcessTraffic();
        site->setMembers(QStringLiteral("trayclub"), club);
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

    void registeredStartsInTheTrayAndChecks()
    {
        QFile settings(file(QStringLiteral("settings.isf")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("vk.com/trayclub\r\n3600000\r\n");
        settings.close();
        const auto noWindow = [] { return windowsTitled(MainTitle).isEmpty(); };

        QProcess first;
        startInTray(first);
        QTRY_VERIFY_WITH_TIMEOUT(iconInTray(), StepMs);
        QVERIFY(noWindow());

        // The checks run as usual: the first snapshot, then the deferred
        // check, whose summary comes in the tray's balloon, which goes by
        // itself (a message box would stay).
        QTRY_VERIFY_WITH_TIMEOUT(lastCheckEnded(readFile(file(QStringLiteral("history.log")))), StepMs);
        QTRY_VERIFY_WITH_TIMEOUT(noWindow(), StepMs);
        QVERIFY(holdsFor(noWindow, 2000));
        QCOMPARE(readFile(file(QStringLiteral("last_ids.txt"))), linksFile(club));
        QCOMPARE(memberPages(*site, QStringLiteral("trayclub")), (QStringList{"0", "45", "0", "45"}));
        QVERIFY(iconInTray());

        // Another start in the tray ends at once without a word, and the
        // running one stays in the tray.
        const QStringList requestsBefore = site->requests();
        QProcess second;
        startInTray(second);
        QVERIFY(second.waitForFinished(StepMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(processesOf(program), QList<qint64>{first.processId()});
        QVERIFY(holdsFor(noWindow, 3000));
        QCOMPARE(site->requests(), requestsBefore);
        QVERIFY(iconInTray());

        // A start from the menu brings the window out of the tray.
        QProcess third;
        QVERIFY(startProgram(third, program));
        QVERIFY(third.waitForFinished(StepMs));
        QTRY_COMPARE_WITH_TIMEOUT(windowsTitled(MainTitle).size(), 1, StepMs);
        QCOMPARE(windowSize(windowsTitled(MainTitle).first()), MainWindowSize);
        QTRY_VERIFY_WITH_TIMEOUT(!iconInTray(), StepMs);
        first.kill();
        QVERIFY(first.waitForFinished(StepMs));
    }

    void unregisteredOpensTheSetupDialog()
    {
        QProcess first;
        startInTray(first);
        QTRY_VERIFY_WITH_TIMEOUT(!windowsTitled(QStringLiteral("Kessamont - Настройки")).isEmpty(), StepMs);
        QVERIFY(windowsTitled(MainTitle).isEmpty());
        QVERIFY(!iconInTray());
        first.kill();
        QVERIFY(first.waitForFinished(StepMs));
    }
};

QTEST_GUILESS_MAIN(TrayStart)
#include "e2e_tray_start_test.moc"
