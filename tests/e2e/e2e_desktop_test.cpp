// The program as a desktop user meets it, driven on a private X server with
// a tray (tests/gui/with-tray.sh) against the fake site. Two ways to run:
// a copy in a folder of its own (the default), which keeps its files beside
// itself; or the installed copy unpacked from the Debian package under
// $KESSAMONT_INSTALLED_ROOT (tests/package/package_test.sh), which keeps them
// in the user's data folder. Either way: where the files go, the history
// journal, one instance per folder, and a lock left by a killed run.

#include "FakeSite.h"
#include "ProgramDriver.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace e2e;

namespace {

// Every file under `root` with a digest of its content.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        out.insert(QDir(root).relativeFilePath(path),
                   file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5)
                                                  : QByteArray("?"));
    }
    return out;
}

// The journal's lines; empty when some line is not "<date>T<time> <text>".
QStringList journalLines(const QByteArray &content)
{
    static const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d (.*)$"));
    if (!content.endsWith("\r\n"))
        return {};
    QStringList out;
    for (const QByteArray &raw : content.chopped(1).split('\n')) {
        if (!raw.endsWith('\r'))
            return {};
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw.chopped(1)));
        if (!m.hasMatch())
            return {};
        out.append(m.captured(1));
    }
    return out;
}

// The id of the X server's root window.
QString rootWindow()
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    info.waitForFinished(30000);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)"))
                                          .match(QString::fromUtf8(info.readAllStandardOutput()));
    return m.hasMatch() ? QString::number(m.captured(1).toULongLong(nullptr, 16)) : QString();
}

QString focusedWindow()
{
    return xdotool({QStringLiteral("getwindowfocus")});
}

} // namespace

class DesktopProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;
    QTemporaryDir home;   // HOME and XDG_DATA_HOME of the user who runs it
    QTemporaryDir copyDir; // the folder of a copy that runs from its own folder
    QString installedRoot;
    QString program;
    QDir files; // where the program must keep its files
    QMap<QString, QByteArray> besideBefore;
    const Members club = community(60, 700, "Участник");

    QString file(const QString &name) const { return files.filePath(name); }
    QString dataFolder() const { return QDir(home.path()).filePath(QStringLiteral("data/kessamont")); }

    // Starts the program in the folder, from another current directory.
    void start(QProcess &process) { QVERIFY(startProgram(process, program)); }

    // A watching program's start: the deferred first check ends with its
    // summary beside the main window; dismissed, the main window is left.
    void startWatching(QProcess &process, QString *mainWindow)
    {
        start(process);
        if (QTest::currentTestFailed())
            return;
        *mainWindow = dismissFirstSummary();
        QVERIFY(!mainWindow->isEmpty());
    }

    void seedWatchingState()
    {
        if (QFile::exists(file(QStringLiteral("settings.isf"))))
            return;
        QVERIFY(files.mkpath(QStringLiteral(".")));
        QFile settings(file(QStringLiteral("settings.isf")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("vk.com/e2eclub\r\n3600000\r\n");
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server with a tray: run through tests/gui/with-tray.sh");
        QVERIFY(home.isValid() && copyDir.isValid());
        // Every instance, its restarts and its wget belong to this user.
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toLocal8Bit());
        site = std::make_unique<FakeSite>();
        QVERIFY(site->isRunning());
        site->routeProcessTraffic();
        site->setMembers(QStringLiteral("e2eclub"), club);

        installedRoot = qEnvironmentVariable("KESSAMONT_INSTALLED_ROOT");
        if (!installedRoot.isEmpty()) {
            program = QDir(installedRoot).filePath(QStringLiteral("usr/bin/kessamont"));
            QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
            files.setPath(dataFolder());
            besideBefore = treeOf(installedRoot);
        } else {
            program = QDir(copyDir.path()).filePath(QStringLiteral("kessamont"));
            QVERIFY(QFile::copy(QStringLiteral(KESSAMONT_PATH), program));
            QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            files.setPath(copyDir.path());
        }
    }
    void cleanupTestCase() { site.reset(); }

    void init() { site->clearRequests(); }
    // No instance outlives its test.
    void cleanup()
    {
        for (const qint64 pid : processesOf(program))
            ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(program).isEmpty(), StepMs);
    }

    void firstRunKeepsEveryFileInItsFolder()
    {
        QProcess first;
        start(first);
        const QString setupTitle = QStringLiteral("Kessamont - Настройки");
        QTRY_VERIFY_WITH_TIMEOUT(!windowsTitled(setupTitle).isEmpty(), StepMs);
        const QString settingsFile = file(QStringLiteral("settings.isf"));
        QVERIFY(registerInSetupDialog(windowsTitled(setupTitle).first(), settingsFile, QStringLiteral("vk.com/e2eclub")));

        // The restart: the new instance takes the folder over from the old one.
        QTRY_COMPARE_WITH_TIMEOUT(windowsTitled(MainTitle).size(), 1, StepMs);
        QVERIFY(pressEnterOn(windowsTitled(MainTitle).first()));
        QVERIFY(first.waitForFinished(StepMs));
        QTRY_COMPARE_WITH_TIMEOUT(processesOf(program).size(), 1, StepMs);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowWithBox().has_value(), StepMs);

        QCOMPARE(readFile(settingsFile), QByteArray("vk.com/e2eclub\r\n3600000\r\n"));
        QCOMPARE(readFile(file(QStringLiteral("last.txt"))), namesFile(club));
        QCOMPARE(readFile(file(QStringLiteral("last_ids.txt"))), linksFile(club));
        QVERIFY(QFile::exists(file(QStringLiteral("kessamont.lock"))));
        // The event list's lines, each behind its date and time.
        const QStringList journal = journalLines(readFile(file(QStringLiteral("history.log"))));
        QVERIFY2(!journal.isEmpty(), readFile(file(QStringLiteral("history.log"))).constData());
        QVERIFY(journal.filter(QRegularExpression(QStringLiteral(": проведена проверка\\.$"))).size() == 1);
        QVERIFY(journal.contains(QString()));

        // Nothing of the program's files anywhere else.
        if (installedRoot.isEmpty()) {
            QVERIFY(!QFileInfo::exists(dataFolder()));
        } else {
            QCOMPARE(treeOf(installedRoot), besideBefore);
            QCOMPARE(files.absolutePath(), QDir(home.path()).filePath(QStringLiteral("data/kessamont")));
        }
        QCOMPARE(files.entryList({QStringLiteral("pg*.txt"), QStringLiteral("netcheck*"), QStringLiteral("checking*")},
                                 QDir::Files),
                 QStringList());
    }

    void secondStartBringsTheRunningOneForward()
    {
        seedWatchingState();
        const QByteArray journalBefore = readFile(file(QStringLiteral("history.log")));
        QProcess first;
        QString main;
        startWatching(first, &main);
        if (QTest::currentTestFailed())
            return;
        // The run's check went after the earlier lines.
        const QByteArray journal = readFile(file(QStringLiteral("history.log")));
        if (journalBefore != "(none)")
            QVERIFY2(journal.startsWith(journalBefore) && journal.size() > journalBefore.size(),
                     qPrintable(QStringLiteral("journal before:\n%1\njournal now:\n%2\nscreen:\n%3")
                                    .arg(QString::fromUtf8(journalBefore), QString::fromUtf8(journal),
                                         screenContents())));
        QVERIFY(!journalLines(journal).isEmpty());

        // The focus elsewhere (on the screen's root window), then the pointer
        // over the window, as a user reaching for it would.
        const QString root = rootWindow();
        xdotool({QStringLiteral("windowfocus"), root});
        QTRY_VERIFY_WITH_TIMEOUT(focusedWindow() != main, StepMs);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("200"),
                 QStringLiteral("200")});
        xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("5"), QStringLiteral("5")});

        // The second start ends by itself, without a probe or a check of its
        // own, and the running one has come forward.
        const QStringList requestsBefore = site->requests();
        QProcess second;
        start(second);
        QVERIFY(second.waitForFinished(StepMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(processesOf(program), QList<qint64>{first.processId()});
        QCOMPARE(site->requests(), requestsBefore);
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), main, StepMs);
        QCOMPARE(windowsTitled(MainTitle), QStringList{main});
        first.kill();
        QVERIFY(first.waitForFinished(StepMs));
    }

    void killedRunLeavesNoBlockingLock()
    {
        seedWatchingState();
        QProcess first;
        QString main;
        startWatching(first, &main);
        if (QTest::currentTestFailed())
            return;
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(StepMs));
        QVERIFY(QFile::exists(file(QStringLiteral("kessamont.lock"))));

        // The next start takes the folder over and runs its check.
        QProcess next;
        QString nextMain;
        startWatching(next, &nextMain);
        QCOMPARE(processesOf(program), QList<qint64>{next.processId()});
        QVERIFY(!journalLines(readFile(file(QStringLiteral("history.log")))).isEmpty());
        next.kill();
        QVERIFY(next.waitForFinished(StepMs));
    }
};

QTEST_GUILESS_MAIN(DesktopProgram)
#include "e2e_desktop_test.moc"
