// The Windows program as its users get it, under Wine on a private X server
// with a tray (tests/gui/with-tray.sh) and a window manager (openbox), against
// the fake site on 127.0.0.1 through http_proxy, which wget.exe honours:
// - kessamont.exe from the portable zip, unpacked into a folder of its own,
//   in a Wine prefix of its own, with only the libraries the zip brings: the
//   first run with its registration, restart and first snapshot; a check
//   after churn; a failed page; the member browser; the second start; the
//   session's start in the tray; a start after a run ended hard (its Wine
//   server killed); the network's API as the source, chosen in the setup
//   dialog with a key, read by wget.exe over TLS (the test's authority
//   given through a wgetrc) from the Linux fake site's API: the first
//   snapshot, a check while members come and go, a quiet check;
// - the installer, silently, and the installed copy.
// The Windows packages come from the Windows build (make windows); this
// driver is a Linux program of the Linux build.

#include "ApiDriver.h"
#include "FakeSite.h"
#include "ProgramDriver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <list>

#include <csignal>
#include <sys/types.h>

using namespace e2e;

namespace {

const QString SetupTitle = QStringLiteral("Kessamont - Настройки");

QString onlyFileIn(const QString &folder, const QString &pattern)
{
    const QStringList found = QDir(folder).entryList({pattern}, QDir::Files);
    return found.size() == 1 ? QDir(folder).filePath(found.first()) : QString();
}

// The unix path of a Wine process's program: its first argument, which Wine
// gives as it was started, a unix path or a Windows one on drive Z:.
QString unixProgramOf(QByteArray argv0)
{
    argv0.replace('\\', '/');
    if (argv0.size() > 2 && (argv0.startsWith("Z:") || argv0.startsWith("z:")))
        argv0 = argv0.mid(2);
    return QString::fromLocal8Bit(argv0);
}

// Whether the journal's text `tail` tells of a check (or first snapshot) that
// did not complete because wget.exe lost its connections to the API. Under
// Wine, wget.exe 1.21.3 waits on a socket with a timeout through gnulib's
// select() for Windows, which now and then fails there at once: a TLS
// handshake ("Unable to establish SSL connection") or the wait for an
// answer ("Read error (Unknown error) in headers"). Alone, 4 runs in 100
// here, 10 with the answer a quarter second late, up to a quarter of them
// on a loaded machine; with --read-timeout=0 (no such wait) none in 120.
// The client sends a request again three times; past that the check ends
// with this reason, and the user (the test) asks again.
bool lostConnections(const QByteArray &tail)
{
    return tail.contains("Проверка не завершена: не удалось связаться с VK API (сайт не отвечает: ");
}

// The journal's texts, without their dates.
QStringList journalTexts(const QByteArray &content)
{
    QStringList out;
    for (const QByteArray &raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw).chopped(raw.endsWith('\r') ? 1 : 0);
        out.append(line.section(QLatin1Char(' '), 1));
    }
    return out;
}

} // namespace

class WindowsProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;
    QTemporaryDir work;
    QString folder;  // the unpacked portable folder
    QString program; // its kessamont.exe
    QString prefix;  // the Wine prefix
    QString openedUrls; // what the system's browser was asked to open
    QProcess windowManager;
    const Members club = community(130, 500, "Участник");

    QString file(const QString &name) const { return QDir(folder).filePath(name); }

    // Runs `args` under Wine to its end; its output, or a null array when it
    // did not end well.
    QByteArray runWine(const QStringList &args, int ms = StepMs)
    {
        QProcess wine;
        wine.start(QStringLiteral("wine"), args);
        if (!wine.waitForFinished(ms) || wine.exitStatus() != QProcess::NormalExit || wine.exitCode() != 0) {
            wine.kill();
            wine.waitForFinished();
            return {};
        }
        const QByteArray out = wine.readAllStandardOutput();
        return out.isNull() ? QByteArray("") : out;
    }

    // The running instances of `exe` (Wine processes, found by their program).
    static QList<qint64> instancesOf(const QString &exe)
    {
        QList<qint64> out;
        kessamont::test::forEachProcess([&](qint64 pid, const QByteArray &commandLine) {
            if (unixProgramOf(commandLine.split('\0').value(0)).compare(exe, Qt::CaseInsensitive) == 0)
                out.append(pid);
        });
        return out;
    }
    QList<qint64> instances() const { return instancesOf(program); }

    void start(QProcess &process, const QString &exe, const QStringList &args = {})
    {
        process.setProgram(QStringLiteral("wine"));
        process.setArguments(QStringList{exe} + args);
        process.setWorkingDirectory(QDir::rootPath());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start();
        QVERIFY(process.waitForStarted(30000));
    }
    void start(QProcess &process) { start(process, program); }

    // A watching start: the deferred first check ends with its summary
    // beside the main window; dismissed, the main window is left.
    void startWatching(QProcess &process, QString *mainWindow)
    {
        start(process);
        if (QTest::currentTestFailed())
            return;
        *mainWindow = dismissFirstSummary();
        QVERIFY2(!mainWindow->isEmpty(), qPrintable(whatHappened(process)));
    }

    // The program's folder as a check of `members` left it.
    void seedWatching(const Members &members)
    {
        const auto write = [this](const QString &name, const QByteArray &content) {
            QFile out(file(name));
            return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
        };
        QVERIFY(write(QStringLiteral("settings.isf"), "vk.com/e2eclub\r\n3600000\r\n"));
        QVERIFY(write(QStringLiteral("last.txt"), namesFile(members)));
        QVERIFY(write(QStringLiteral("last_ids.txt"), linksFile(members)));
    }

    // The registration saved `settings` and the restart message waits for
    // Enter: pressed, a new instance takes the place of `first`.
    // (Read once a round: while Wine starts a program, its process shows
    // another command line for a moment, and a second look may differ.)
    void restartAfterRegistration(const QProcess &first, const QString &settingsFile, const QByteArray &settings)
    {
        QTRY_COMPARE_WITH_TIMEOUT(readFile(settingsFile), settings, StepMs);
        QTRY_COMPARE_WITH_TIMEOUT(windowsTitled(MainTitle).size(), 1, StepMs);
        QVERIFY(pressEnterOn(windowsTitled(MainTitle).first()));
        const qint64 firstPid = first.processId();
        QVERIFY(waitFor(
            [&] {
                const QList<qint64> now = instances();
                return !now.isEmpty() && now != QList<qint64>{firstPid};
            },
            StepMs));
    }

    // What stood when a step failed: the instance, the others, the screen,
    // the journal's end and the site's requests.
    QString whatHappened(const QProcess &process) const
    {
        QString state;
        if (process.state() != QProcess::NotRunning)
            state = QStringLiteral("running");
        else if (process.exitStatus() == QProcess::CrashExit)
            state = QStringLiteral("crashed");
        else
            state = QStringLiteral("ended with %1").arg(process.exitCode());
        QStringList pids;
        for (const qint64 pid : instances())
            pids.append(QString::number(pid));
        const QStringList journal = QString::fromUtf8(readFile(file(QStringLiteral("history.log"))))
                                        .split(QStringLiteral("\r\n"));
        return QStringLiteral("\nthe instance: %1; instances now: %2\nthe screen:\n%3\nthe journal's end:\n%4\n"
                              "the requests:\n%5\nthe folder: %6")
            .arg(state, pids.join(QLatin1Char(' ')), screenContents(), journal.mid(journal.size() - 8).join(QLatin1Char('\n')),
                 site->requests().join(QLatin1Char('\n')),
                 QDir(folder).entryList(QDir::Files).join(QLatin1Char(' ')));
    }

    // The window manager's name, from its EWMH check window ("" while
    // there is none).
    static QString activeWindowManager()
    {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        if (!xprop.waitForFinished(30000) || xprop.exitCode() != 0)
            return {};
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("window id # (0x[0-9a-f]+)"))
                                              .match(QString::fromLatin1(xprop.readAllStandardOutput()));
        return m.hasMatch() ? xdotool({QStringLiteral("getwindowname"), m.captured(1)}) : QString();
    }

    static void killAll(const QList<qint64> &pids)
    {
        for (const qint64 pid : pids)
            ::kill(pid_t(pid), SIGKILL);
    }

    // Ends every Wine process at once with their server, as a crash, a
    // forced shutdown or a power cut ends them, and starts one server for
    // the rest of the run again (see initTestCase). The new server numbers
    // its processes afresh.
    static void killWineServer()
    {
        QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-k")});
        QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-w")});
        QCOMPARE(QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-p")}), 0);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server with a tray: run through tests/gui/with-tray.sh");
        const QString build = QStringLiteral(KESSAMONT_WINDOWS_BUILD);
        const QString zip = onlyFileIn(build, QStringLiteral("kessamont-*-win64.zip"));
        if (zip.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no Windows packages in %1: make windows builds them").arg(build)));
        QVERIFY(work.isValid());

        // A window manager, as on a desktop: it frames the windows, closes
        // the focused one on Alt+F4 and gives the focus where a program asks
        // for it. (It leaves the tray to trayer.)
        windowManager.setProgram(QStringLiteral("openbox"));
        windowManager.setArguments({QStringLiteral("--sm-disable")});
        windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager.start();
        QVERIFY2(windowManager.waitForStarted(30000), "openbox: scripts/win64/install-deps installs it");
        QVERIFY2(waitFor([] { return !activeWindowManager().isEmpty(); }, StepMs),
                 "openbox did not take the screen");

        // The portable folder, as a user unpacks it.
        const QString unpacked = QDir(work.path()).filePath(QStringLiteral("unpacked"));
        QVERIFY(QDir().mkpath(unpacked));
        QProcess unzip;
        unzip.setWorkingDirectory(unpacked);
        unzip.start(QStringLiteral("cmake"), {QStringLiteral("-E"), QStringLiteral("tar"), QStringLiteral("xf"), zip});
        QVERIFY(unzip.waitForFinished(StepMs) && unzip.exitCode() == 0);
        const QStringList top = QDir(unpacked).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(top.size(), 1); // one folder holds everything
        folder = QDir(unpacked).filePath(top.first());
        program = file(QStringLiteral("kessamont.exe"));
        for (const char *name : {"kessamont.exe", "wget.exe", "libssl-3-x64.dll", "libcrypto-3-x64.dll",
                                 "libwinpthread-1.dll", "ca-certificates.crt", "Qt6Core.dll", "Qt6Widgets.dll",
                                 "platforms/qwindows.dll", "translations/qtbase_ru.qm"})
            QVERIFY2(QFile::exists(file(QLatin1String(name))), name);

        // A Wine prefix of its own; the libraries only from the folder.
        prefix = QDir(work.path()).filePath(QStringLiteral("wine"));
        qputenv("WINEPREFIX", prefix.toLocal8Bit());
        qputenv("WINEDEBUG", "-all");
        qputenv("WINEDLLOVERRIDES", "mscoree,mshtml=");
        qunsetenv("WINEPATH");
        // The system's browser, as Wine's winebrowser finds it: xdg-open.
        const QString bin = QDir(work.path()).filePath(QStringLiteral("bin"));
        openedUrls = QDir(work.path()).filePath(QStringLiteral("opened.txt"));
        QVERIFY(QDir().mkpath(bin));
        {
            QFile browser(QDir(bin).filePath(QStringLiteral("xdg-open")));
            QVERIFY(browser.open(QIODevice::WriteOnly));
            browser.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedUrls.toLocal8Bit() + "'\n");
            browser.close();
            QVERIFY(browser.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        qputenv("PATH", bin.toLocal8Bit() + ':' + qgetenv("PATH"));
        QVERIFY(!runWine({QStringLiteral("wineboot"), QStringLiteral("--init")}, 300000).isNull());
        // The new prefix's services settle before the first program starts.
        QProcess settle;
        settle.start(QStringLiteral("wineserver"), {QStringLiteral("-w")});
        QVERIFY(settle.waitForFinished(300000));
        // From here on one server for the whole run: it would otherwise end a
        // few seconds after each test's last program, and a program starting
        // just then would meet a server on its way out.
        QCOMPARE(QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-p")}), 0);

        // The site serves the API over TLS as well; wget.exe trusts the
        // test's authority through a wgetrc, both named as Windows paths.
        site = std::make_unique<FakeSite>(FakeSite::Api::OverTls);
        QVERIFY2(site->isRunning(), qPrintable(site->error()));
        site->routeProcessTraffic(); // inherited by Wine, the program, its restarts and wget.exe
        const auto windowsPath = [](QString path) {
            return QStringLiteral("Z:") + path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        };
        const QString wgetrc = QDir(work.path()).filePath(QStringLiteral("wgetrc"));
        {
            QFile rc(wgetrc);
            QVERIFY(rc.open(QIODevice::WriteOnly));
            rc.write("ca_certificate = " + windowsPath(site->authorityCertificate()).toUtf8() + '\n');
        }
        qputenv("WGETRC", windowsPath(wgetrc).toLocal8Bit());
        site->setApiConf("key " + GoodKey + "\ndelay_ms 250\n");
        site->setMembers(QStringLiteral("e2eclub"), club);
    }
    void cleanupTestCase()
    {
        if (!prefix.isEmpty())
            QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-k")});
        site.reset();
        if (windowManager.state() != QProcess::NotRunning) {
            windowManager.terminate();
            if (!windowManager.waitForFinished(10000))
                windowManager.kill();
        }
    }

    void init()
    {
        site->clearRequests();
        site->setMembers(QStringLiteral("e2eclub"), club);
        site->setConf(QStringLiteral("e2eclub"), {});
    }
    // No instance outlives its test.
    void cleanup()
    {
        killAll(instances());
        QTRY_VERIFY_WITH_TIMEOUT(instances().isEmpty(), StepMs);
    }

    void firstRunRegistersRestartsAndTakesTheFirstSnapshot()
    {
        QProcess first;
        start(first);
        QTRY_VERIFY_WITH_TIMEOUT(!windowsTitled(SetupTitle).isEmpty(), StepMs);
        QVERIFY(windowsTitled(MainTitle).isEmpty());
        const QString settingsFile = file(QStringLiteral("settings.isf"));
        QVERIFY(registerInSetupDialog(windowsTitled(SetupTitle).first(), settingsFile,
                                      QStringLiteral("vk.com/e2eclub")));

        // Registered, restarted; the old instance ends (it once stayed behind
        // in its exit, windowless, in about half the restarts).
        restartAfterRegistration(first, settingsFile, "vk.com/e2eclub\r\n3600000\r\n");
        if (QTest::currentTestFailed())
            return;
        // (It may have ended already, while the new one was looked for.)
        QVERIFY2(first.state() == QProcess::NotRunning || first.waitForFinished(StepMs),
                 "the first instance has not ended after its restart");
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(instances().size(), 1, StepMs);

        // The new instance takes the first snapshot, then its first check
        // ends with the summary beside the main window.
        QVERIFY2(waitFor([] { return mainWindowWithBox().has_value(); }, StepMs), qPrintable(whatHappened(first)));
        QVERIFY(windowsTitled(SetupTitle).isEmpty());
        const QStringList pages{"0", "45", "90", "135"};
        QCOMPARE(memberPages(*site, QStringLiteral("e2eclub")), pages + pages);
        // The same bytes as on Linux: UTF-8, CR LF.
        QCOMPARE(readFile(file(QStringLiteral("last.txt"))), namesFile(club));
        QCOMPARE(readFile(file(QStringLiteral("last_ids.txt"))), linksFile(club));
        QVERIFY(QFile::exists(file(QStringLiteral("kessamont.lock"))));
        // The event list's lines: the first check found nobody new or gone.
        const QStringList journal = journalTexts(readFile(file(QStringLiteral("history.log"))));
        QVERIFY2(journal.filter(QRegularExpression(QStringLiteral(": проведена проверка\\.$"))).size() == 1
                     && journal.filter(QStringLiteral("---")).isEmpty(),
                 qPrintable(journal.join(QLatin1Char('\n'))));
        // The downloads tidied up after themselves.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("pg*.txt"), QStringLiteral("netcheck*"),
                                         QStringLiteral("checking*")},
                                        QDir::Files),
                 QStringList());
    }

    void checkAfterChurnTellsWhoLeftAndWhoJoined()
    {
        seedWatching(club);
        Members churned = club;
        churned.removeAt(2); // "Участник 003"
        churned.removeAt(2); // "Участник 004"
        churned.append(qMakePair(QByteArray("/id9001"), QByteArray("Ёлка Зимняя")));
        site->setMembers(QStringLiteral("e2eclub"), churned);

        QProcess process;
        start(process);
        QVERIFY2(waitFor([] { return mainWindowWithBox().has_value(); }, StepMs), // the summary
                 qPrintable(whatHappened(process)));
        // A box that is not the summary (a failed check) leaves the files as
        // they were: what the program said is in its journal.
        QVERIFY2(readFile(file(QStringLiteral("last.txt"))) == namesFile(churned), qPrintable(whatHappened(process)));
        QCOMPARE(readFile(file(QStringLiteral("last_ids.txt"))), linksFile(churned));
        const QStringList journal = journalTexts(readFile(file(QStringLiteral("history.log"))));
        const QString lines = journal.join(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("---вышел Участник 003 (/id503)\n---вышел Участник 004 (/id504)\n"
                                               "---вошел Ёлка Зимняя (/id9001)\n")),
                 qPrintable(lines));
        QVERIFY2(journal.filter(QRegularExpression(QStringLiteral(": проведена проверка\\.$"))).size() >= 1,
                 qPrintable(lines));
    }

    void failedPageLeavesTheSnapshotAsItWas()
    {
        seedWatching(club);
        const QByteArray names = readFile(file(QStringLiteral("last.txt")));
        const QByteArray links = readFile(file(QStringLiteral("last_ids.txt")));
        const QByteArray journalBefore = readFile(file(QStringLiteral("history.log")));
        site->setConf(QStringLiteral("e2eclub"), "status 1 500\n");

        QProcess process;
        start(process);
        const auto failureTold = [&] {
            const QByteArray journal = readFile(file(QStringLiteral("history.log")));
            return journal.size() > journalBefore.size()
                && journal.mid(journalBefore.size()).contains("Проверка не завершена");
        };
        QTRY_VERIFY_WITH_TIMEOUT(failureTold(), StepMs);
        QCOMPARE(readFile(file(QStringLiteral("last.txt"))), names);
        QCOMPARE(readFile(file(QStringLiteral("last_ids.txt"))), links);
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.new"), QStringLiteral("*.old"),
                                         QStringLiteral("snapshot.commit")},
                                        QDir::Files),
                 QStringList());
    }

    void memberBrowserFindsACyrillicNameAndOpensTheProfile()
    {
        Members members = club;
        members.insert(70, qMakePair(QByteArray("/id9002"), QByteArray("Ёжик Туманов")));
        seedWatching(members);
        site->setMembers(QStringLiteral("e2eclub"), members);
        QFile::remove(openedUrls);
        QProcess process;
        QString main;
        startWatching(process, &main);
        if (QTest::currentTestFailed())
            return;

        // "Список людей".
        const QString browserTitle = QStringLiteral("Состоящие в группе (131)");
        QVERIFY(waitFor(
            [&] {
                xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("140"),
                         QStringLiteral("19"), QStringLiteral("click"), QStringLiteral("1")});
                return waitFor([&] { return !windowsTitled(browserTitle).isEmpty(); }, 5000);
            },
            StepMs));
        const QString browser = windowsTitled(browserTitle).first();

        // A click into the search removes its hint; then the name's start,
        // pasted (xdotool's typing of letters outside the keyboard's layout
        // reaches Wine as the first such letter only); the one member left,
        // opened with a double click.
        QProcess clipboard;
        clipboard.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QVERIFY(clipboard.waitForStarted(30000));
        clipboard.write(QStringLiteral("ёжик").toUtf8());
        clipboard.closeWriteChannel();
        QVERIFY(clipboard.waitForFinished(30000)); // it serves the text from the background
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), browser});
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), browser, QStringLiteral("100"),
                 QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("1")});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
        QTest::qWait(2000); // the search settles
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), browser, QStringLiteral("60"),
                 QStringLiteral("30"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                 QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
        QTRY_COMPARE_WITH_TIMEOUT(readFile(openedUrls), QByteArray("http://vk.com/id9002\n"), StepMs);
    }

    void secondStartBringsTheFirstForward()
    {
        seedWatching(club);
        QProcess first;
        QString main;
        startWatching(first, &main);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(instances().size(), 1);
        const QStringList requestsBefore = site->requests();

        // Closed, the window goes to the tray (Alt+F4, as the window
        // manager's close button sends it).
        QVERIFY(waitFor(
            [&] {
                xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main});
                xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")});
                return waitFor([&] { return windowsTitled(MainTitle).isEmpty(); }, 5000);
            },
            StepMs));

        // Something else has the focus meanwhile, as when the user works in
        // another program.
        QProcess other;
        other.start(QStringLiteral("xmessage"), {QStringLiteral("-title"), QStringLiteral("other program"),
                                                 QStringLiteral("another program")});
        QVERIFY(other.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!windowsTitled(QStringLiteral("other program")).isEmpty(), StepMs);
        const QString otherWindow = windowsTitled(QStringLiteral("other program")).first();
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), otherWindow});
        QTRY_COMPARE_WITH_TIMEOUT(xdotool({QStringLiteral("getactivewindow")}), otherWindow, StepMs);

        // The second start ends by itself, without a probe or a check of its
        // own; the running one is the only one, and its window is back, in
        // front, with the focus.
        QProcess second;
        start(second);
        QVERIFY(second.waitForFinished(StepMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(windowsTitled(MainTitle), QStringList{main}, StepMs);
        QTRY_COMPARE_WITH_TIMEOUT(xdotool({QStringLiteral("getactivewindow")}), main, StepMs);
        other.kill();
        other.waitForFinished();
        QCOMPARE(instances().size(), 1);
        QCOMPARE(site->requests(), requestsBefore);
    }

    // Started as the session starts it (the Run value's "--tray"): the checks
    // run without a window; another such start ends at once without a word.
    void sessionStartStaysInTheTray()
    {
        seedWatching(club);
        const auto checksDone = [this] {
            return journalTexts(readFile(file(QStringLiteral("history.log"))))
                .filter(QRegularExpression(QStringLiteral(": проведена проверка\\.$")))
                .size();
        };
        const qsizetype checksBefore = checksDone();
        const auto noWindow = [] { return windowsTitled(MainTitle).isEmpty(); };

        QProcess first;
        start(first, program, {QStringLiteral("--tray")});
        // Its check, to the end: what the second start may not add to is
        // everything the first one downloads.
        QTRY_VERIFY_WITH_TIMEOUT(checksDone() > checksBefore, StepMs);
        QTRY_VERIFY_WITH_TIMEOUT(lastCheckEnded(readFile(file(QStringLiteral("history.log")))), StepMs);
        QVERIFY(holdsFor(noWindow, 3000));
        QCOMPARE(readFile(file(QStringLiteral("last_ids.txt"))), linksFile(club));

        const QStringList requestsBefore = site->requests();
        QProcess second;
        start(second, program, {QStringLiteral("--tray")});
        QVERIFY(second.waitForFinished(StepMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, qPrintable(whatHappened(second)));
        QCOMPARE(instances(), QList<qint64>{first.processId()});
        QVERIFY(holdsFor(noWindow, 3000));
        QVERIFY2(site->requests() == requestsBefore, qPrintable(whatHappened(second)));
        first.kill();
        QVERIFY(first.waitForFinished(StepMs));
    }

    // A run ended hard: its Wine server killed. The lock file stays, naming
    // the killed run's process; the next start in the same folder, the
    // same number under a new server as the killed run was under its own
    // (both start on a fresh server here), takes the folder over and checks.
    void runEndedHardLeavesNoBlockingLock()
    {
        seedWatching(club);
        killWineServer();
        if (QTest::currentTestFailed())
            return;
        QProcess first;
        QString main;
        startWatching(first, &main);
        if (QTest::currentTestFailed())
            return;
        const QString lock = file(QStringLiteral("kessamont.lock"));
        const QByteArray killedRun = readFile(lock).split('\n').value(0);

        killWineServer();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(first.waitForFinished(StepMs));
        QTRY_VERIFY_WITH_TIMEOUT(instances().isEmpty(), StepMs);
        QCOMPARE(readFile(lock).split('\n').value(0), killedRun);

        const QByteArray journalBefore = readFile(file(QStringLiteral("history.log")));
        QProcess next;
        QString nextMain;
        startWatching(next, &nextMain);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(instances(), QList<qint64>{next.processId()});
        QVERIFY2(readFile(file(QStringLiteral("history.log"))).size() > journalBefore.size(),
                 qPrintable(whatHappened(next)));
        const QByteArray newRun = readFile(lock).split('\n').value(0);
        if (newRun != killedRun)
            qWarning("the new run is process %s, the killed one was %s: the number was not reused this time",
                     newRun.constData(), killedRun.constData());
        next.kill();
        QVERIFY(next.waitForFinished(StepMs));
    }

    // The API as the source, chosen in the setup dialog with a key pasted
    // there (the program writes its key file itself): the first snapshot by
    // id, a check while members come and go on the site whose lines are the
    // confirmed changes, and a quiet check after which the files are the
    // site's list. The key file holds the key encrypted, never its bytes.
    void apiSourceFromSetupToCheckAfterChurn()
    {
        const QString apiClub = QStringLiteral("apiclub");
        site->setMembers(apiClub, club);
        site->setApiCommunity(apiClub, "id 140777\nname Клуб «Сквозной»\n");
        site->setConf(apiClub, {});
        QFile::remove(QDir(site->dataDir()).filePath(apiClub + QStringLiteral(".churn.log")));
        const QStringList stateFiles{QStringLiteral("settings.isf"), QStringLiteral("last.txt"),
                                     QStringLiteral("last_ids.txt"), QStringLiteral("last_source.txt"),
                                     QStringLiteral("access_key.dat")};
        const auto forget = [&] {
            for (const QString &name : stateFiles)
                QFile::remove(file(name));
        };
        forget();
        // The next tests watch the pages again.
        const auto cleanUp = qScopeGuard([&] {
            killAll(instances());
            waitFor([&] { return instances().isEmpty(); }, StepMs);
            forget();
        });
        // Every wget.exe of this folder, sampled while it runs.
        const QString wgetExe = file(QStringLiteral("wget.exe"));
        WgetWatch watch([&wgetExe](qint64, const QByteArray &cmdline) {
            return unixProgramOf(cmdline.left(cmdline.indexOf('\0'))).compare(wgetExe, Qt::CaseInsensitive) == 0;
        });

        // The setup dialog: the address, the API chosen and the key pasted
        // with the keyboard (Tab to the first choice, an arrow to the API's,
        // Tab to the key's field), then "Проверить" (Tab, space): the
        // community is looked up with the key. A step that went astray has
        // the dialog started afresh.
        if (!toClipboard(GoodKey))
            QFAIL("xclip did not take the key");
        bool looked = false;
        QProcess first;
        for (int attempt = 0; attempt < 3 && !looked; ++attempt) {
            if (attempt > 0) {
                qWarning("the setup dialog did not look the community up: started again");
                killAll(instances());
                QTRY_VERIFY_WITH_TIMEOUT(instances().isEmpty(), StepMs);
                first.waitForFinished(StepMs);
                forget();
            }
            const qsizetype seen = site->apiRequests().size();
            start(first);
            QTRY_VERIFY_WITH_TIMEOUT(!windowsTitled(SetupTitle).isEmpty(), StepMs);
            const QString setup = windowsTitled(SetupTitle).first();
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), setup});
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), setup, QStringLiteral("196"),
                     QStringLiteral("98"), QStringLiteral("click"), QStringLiteral("1")});
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                     QStringLiteral("vk.com/apiclub")});
            for (const char *key : {"Tab", "Tab", "Right", "Tab", "ctrl+a", "ctrl+v", "Tab", "space"}) {
                xdotool({QStringLiteral("key"), QLatin1String(key)});
                QTest::qWait(300);
            }
            const auto lookedUp = [&] {
                int ok = 0;
                for (const FakeSite::ApiRequest &request : site->apiRequests().mid(seen))
                    ok += request.outcome == "ok" ? 1 : 0;
                return ok >= 2; // groups.getById, then one member
            };
            looked = waitFor([&] { return lookedUp() || windowsTitled(SetupTitle).size() != 1
                                          || windowsTitled(MainTitle).size() > 0; },
                             30000)
                && lookedUp();
        }
        QVERIFY2(looked, qPrintable(whatHappened(first)));
        QVERIFY(!QFile::exists(file(QStringLiteral("settings.isf"))));
        QVERIFY(!QFile::exists(file(QStringLiteral("access_key.dat"))));

        // "Начать слежку!": saved, the restart, the first snapshot through
        // the API and the first check.
        const QString settingsFile = file(QStringLiteral("settings.isf"));
        const QString journal = file(QStringLiteral("history.log"));
        qsizetype from = readFile(journal).size();
        // (The registration looks the community up again: where wget.exe lost
        // its connections, the box says so and the button is pressed again.)
        const QString lookupFailed = QStringLiteral("Не удалось проверить сообщество");
        for (int attempt = 0; attempt < 3 && !QFile::exists(settingsFile); ++attempt) {
            QVERIFY(waitFor([] { return !windowsTitled(SetupTitle).isEmpty(); }, StepMs));
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowsTitled(SetupTitle).first(),
                     QStringLiteral("64"), QStringLiteral("260"), QStringLiteral("click"), QStringLiteral("1")});
            QVERIFY2(waitFor([&] { return QFile::exists(settingsFile) || !windowsTitled(lookupFailed).isEmpty(); },
                             StepMs),
                     qPrintable(whatHappened(first)));
            if (!QFile::exists(settingsFile)) {
                qWarning("the registration's look-up failed: pressed again");
                QVERIFY(pressEnterOn(windowsTitled(lookupFailed).first()));
            }
        }
        restartAfterRegistration(first, settingsFile, "vk.com/apiclub\r\n3600000\r\n");
        if (QTest::currentTestFailed())
            return;
        // (Where wget.exe lost its connections, the program is started again.)
        QString main;
        std::list<QProcess> again;
        for (int attempt = 0; main.isEmpty(); ++attempt) {
            QVERIFY2(waitFor([&] { return mainWindowWithBox() || lostConnections(readFile(journal).mid(from)); }, StepMs),
                     qPrintable(whatHappened(first)));
            if (!mainWindowWithBox()) {
                QVERIFY2(attempt < 2, qPrintable(whatHappened(first)));
                qWarning("wget.exe lost its connections to the API: the program starts again");
                killAll(instances());
                QTRY_VERIFY_WITH_TIMEOUT(instances().isEmpty(), StepMs);
                from = readFile(journal).size();
                start(again.emplace_back());
                continue;
            }
            main = mainWindowWithBox()->first;
            QVERIFY(pressEnterOn(mainWindowWithBox()->second));
        }

        // The key's file: written by the program, encrypted for the user.
        const QByteArray keyFile = readFile(file(QStringLiteral("access_key.dat")));
        QVERIFY(!keyFile.isEmpty() && keyFile != "(none)");
        QVERIFY2(!holdsAKey(keyFile), "access_key.dat holds the key's bytes");
        // The first snapshot: the API's names, /id<number> links by id, its source.
        const QDir dir(folder);
        const std::optional<Members> snapshot0 = savedSnapshot(dir);
        QVERIFY(snapshot0);
        QCOMPARE(*snapshot0, byId(club));
        const QByteArray links = readFile(file(QStringLiteral("last_ids.txt")));
        QCOMPARE(readFile(file(QStringLiteral("last_source.txt"))).trimmed(),
                 "api " + QByteArray::number(links.size()) + ' '
                     + QCryptographicHash::hash(links, QCryptographicHash::Sha256).toHex());
        QVERIFY(memberPages(*site, apiClub).isEmpty()); // never the pages

        // "Проверка" while members come and go on the site, then a quiet one.
        // (Asked again where wget.exe lost its connections.)
        const auto check = [&] {
            for (int attempt = 0; attempt < 3; ++attempt) {
                const qsizetype begun = readFile(journal).size();
                xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("48"),
                         QStringLiteral("19"), QStringLiteral("click"), QStringLiteral("1")});
                QByteArray lines;
                const bool ended = waitFor(
                    [&] {
                        const QByteArray all = readFile(journal);
                        lines = all.mid(begun);
                        return all.size() > begun && lastCheckEnded(lines);
                    },
                    StepMs);
                if (ended && lostConnections(lines)) {
                    qWarning("wget.exe lost its connections to the API: the check is asked for again");
                    continue;
                }
                if (!ended || !waitFor([] { return mainWindowWithBox().has_value(); }, StepMs)
                    || !pressEnterOn(mainWindowWithBox()->second))
                    return QByteArray();
                return lines;
            }
            return QByteArray();
        };
        site->setConf(apiClub, "live_churn 3 2 1 3\n");
        const QByteArray churned = check();
        QVERIFY2(!churned.isEmpty(), qPrintable(whatHappened(first)));
        const Members siteAfter = site->members(apiClub);
        const std::optional<Members> snapshot1 = savedSnapshot(dir);
        QVERIFY(snapshot1);
        const QList<ChangeLine> lines1 = changeLines(churned);
        const QString fault1 = checkFollowsTheSite(*snapshot0, *snapshot1, lines1, siteAfter, site->churnLog(apiClub));
        QVERIFY2(fault1.isEmpty(), qPrintable(fault1 + whatHappened(first)));
        const auto left = std::count_if(lines1.cbegin(), lines1.cend(), [](const ChangeLine &l) { return l.left; });
        QVERIFY2(left > 0 && left < lines1.size(), qPrintable(describe(lines1)));

        site->setConf(apiClub, {});
        const QByteArray quiet = check();
        QVERIFY2(!quiet.isEmpty(), qPrintable(whatHappened(first)));
        const std::optional<Members> snapshot2 = savedSnapshot(dir);
        QVERIFY(snapshot2);
        QCOMPARE(*snapshot2, byId(site->members(apiClub)));
        const QString fault2 = checkFollowsTheSite(*snapshot1, *snapshot2, changeLines(quiet), site->members(apiClub),
                                                   site->churnLog(apiClub));
        QVERIFY2(fault2.isEmpty(), qPrintable(fault2));

        // The key nowhere else: no file of the folder, no command line of wget.exe.
        QCOMPARE(filesHoldingAKey(folder, false), QStringList());
        QVERIFY2(watch.apiRunsSeen() >= 6, qPrintable(QString::number(watch.apiRunsSeen())));
        QCOMPARE(watch.leaks(), 0);
        // How often wget.exe lost a TLS handshake (a tunnel without a request),
        // and the most tunnels opened between two requests that came through.
        int tunnels = 0, through = 0, streak = 0, longest = 0;
        for (const QString &request : site->requests()) {
            if (request == QStringLiteral("CONNECT api.vk.com:443")) {
                ++tunnels;
                longest = std::max(longest, ++streak);
            } else if (request.startsWith(QStringLiteral("POST /method/"))) {
                ++through;
                streak = 0;
            }
        }
        qInfo("%d changes on the site, %d lines in the check after them; %d TLS tunnels, %d of them failed before "
              "their request (wget.exe tried again), at most %d tunnels between two requests",
              int(site->churnLog(apiClub).size()), int(lines1.size()), tunnels, tunnels - through, longest);
    }

    void installerInstallsSilentlyAndTheInstalledCopyRuns()
    {
        const QString setup = onlyFileIn(QStringLiteral(KESSAMONT_WINDOWS_BUILD), QStringLiteral("kessamont-*-setup.exe"));
        QVERIFY2(!setup.isEmpty(), "no installer beside the zip");
        QVERIFY(!runWine({setup, QStringLiteral("/S")}, 300000).isNull());
        const QString installed = QDir(prefix).filePath(QStringLiteral("drive_c/Program Files/Kessamont"));
        const QString exe = QDir(installed).filePath(QStringLiteral("kessamont.exe"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(exe), StepMs);
        QVERIFY(QFile::exists(QDir(installed).filePath(QStringLiteral("Uninstall.exe"))));
        QVERIFY(QFile::exists(QDir(installed).filePath(QStringLiteral("wget.exe"))));
        // The Start-menu entry.
        bool shortcut = false;
        for (QDirIterator it(QDir(prefix).filePath(QStringLiteral("drive_c")), {QStringLiteral("Kessamont.lnk")},
                             QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            shortcut = shortcut || it.next().contains(QStringLiteral("Start Menu"));
        QVERIFY(shortcut);

        QCOMPARE(runWine({exe, QStringLiteral("--version")}).trimmed(), QByteArray("Kessamont " KESSAMONT_VERSION));

        // The installed copy keeps its files in the user's local application
        // data, never beside itself.
        const QList<qint64> before = instancesOf(exe);
        QVERIFY(before.isEmpty());
        QProcess process;
        start(process, exe);
        QTRY_VERIFY_WITH_TIMEOUT(!windowsTitled(SetupTitle).isEmpty(), StepMs);
        QString lock;
        for (QDirIterator it(QDir(prefix).filePath(QStringLiteral("drive_c/users")), {QStringLiteral("kessamont.lock")},
                             QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            lock = it.next();
        QVERIFY2(lock.endsWith(QStringLiteral("/AppData/Local/Kessamont/kessamont.lock")), qPrintable(lock));
        QVERIFY(!QFile::exists(QDir(installed).filePath(QStringLiteral("kessamont.lock"))));
        killAll(instancesOf(exe));
        QTRY_VERIFY_WITH_TIMEOUT(instancesOf(exe).isEmpty(), StepMs);

        // And goes again with its uninstaller.
        QVERIFY(!runWine({QDir(installed).filePath(QStringLiteral("Uninstall.exe")), QStringLiteral("/S")}, 300000)
                     .isNull());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(exe), StepMs);
    }
};

QTEST_GUILESS_MAIN(WindowsProgram)
#include "e2e_windows_test.moc"
