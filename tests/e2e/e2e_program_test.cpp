// The built program end to end, driven like a user on a private X server
// with a tray (run through tests/gui/with-tray.sh), in a fresh program folder
// against the fake site: the first run (setup dialog, registration, restart,
// first snapshot, first check) and the change of community from the main
// window (prompt, restart, the new community's snapshot and check).

#include "FakeSite.h"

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

namespace {

constexpr int StepMs = 90000; // generous: every step waits for something real

// Runs xdotool; its output, trimmed.
QString xdotool(const QStringList &args, int *exitCode = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    tool.waitForFinished(30000);
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The visible windows whose title is exactly `title`.
QStringList windowsTitled(const QString &title)
{
    const QString out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QSize windowSize(const QString &window)
{
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), window});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(out);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

// The running instances of this executable file. A process that another one
// has just forked (to start wget) has the same file until it turns into
// wget; it is not an instance.
QList<qint64> processesOf(const QString &program)
{
    const QString target = QFileInfo(program).canonicalFilePath();
    QHash<qint64, qint64> parentOf;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != target)
            continue;
        // /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold blanks.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        parentOf.insert(pid, fields.value(1).toLongLong());
    }
    QList<qint64> out;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it)
        if (!parentOf.contains(it.value()))
            out.append(it.key());
    return out;
}

// Polls `condition` while events are processed; false if it has not come
// true within `ms`.
template <typename Condition>
bool waitFor(Condition condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

// Answers a message box with Enter, and again if the key went astray.
bool pressEnterOn(const QString &window)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        const auto gone = [&window] {
            return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QStringLiteral(".")})
                        .split(QLatin1Char('\n'))
                        .contains(window);
        };
        if (waitFor(gone, 15000))
            return true;
    }
    return false;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// The offsets of the member-list pages of `community` requested so far.
QStringList memberPages(const FakeSite &site, const QString &community)
{
    const QRegularExpression page(QStringLiteral("/%1\\?act=members&offset=(\\d+)")
                                      .arg(QRegularExpression::escape(community)));
    QStringList out;
    for (const QString &request : site.requests()) {
        const QRegularExpressionMatch m = page.match(request);
        if (m.hasMatch())
            out.append(m.captured(1));
    }
    return out;
}

QPoint windowPosition(const QString &window)
{
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), window});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint();
}

using Members = QList<QPair<QByteArray, QByteArray>>;

Members community(int n, int firstId, const QByteArray &prefix)
{
    Members members;
    for (int i = 1; i <= n; ++i)
        members.append({"/id" + QByteArray::number(firstId + i), prefix + ' ' + QByteArray::number(i).rightJustified(3, '0')});
    return members;
}

QByteArray namesFile(const Members &members)
{
    QByteArray out;
    for (const auto &member : members)
        out += member.second + "\r\n";
    return out;
}

QByteArray linksFile(const Members &members)
{
    QByteArray out;
    for (const auto &member : members)
        out += member.first + "\r\n";
    return out;
}

const QString MainTitle = QStringLiteral("Kessamont"); // the main window and the plain messages
const QSize MainWindowSize(454, 375);

// The main window, once the summary of a check stands beside it: the
// window and the box.
std::optional<QPair<QString, QString>> mainWindowWithBox()
{
    const QStringList windows = windowsTitled(MainTitle);
    if (windows.size() != 2)
        return std::nullopt;
    if (windowSize(windows.at(0)) == MainWindowSize)
        return QPair<QString, QString>{windows.at(0), windows.at(1)};
    if (windowSize(windows.at(1)) == MainWindowSize)
        return QPair<QString, QString>{windows.at(1), windows.at(0)};
    return std::nullopt;
}

} // namespace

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
    void start(QProcess &process)
    {
        process.setProgram(program);
        process.setWorkingDirectory(QDir::rootPath()); // it must find its folder itself
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start();
        QVERIFY(process.waitForStarted(30000));
    }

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
        site->setMembers(QStringLiteral("e2eother"), other);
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
        int rc = -1;
        const QString settingsFile = file(QStringLiteral("settings.isf"));
        const QString notFoundTitle = QStringLiteral("Не удалось найти сообщество");
        // Keys typed before the dialog has taken the focus can get lost; like
        // a user, dismiss the "not found" box and type the address again.
        bool registered = false;
        for (int attempt = 0; attempt < 3 && !registered; ++attempt) {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), setup}, &rc);
            QCOMPARE(rc, 0);
            // Into the edit, empty it, type, press "Начать слежку!".
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), setup, QStringLiteral("196"),
                     QStringLiteral("98"), QStringLiteral("click"), QStringLiteral("1")}, &rc);
            QCOMPARE(rc, 0);
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}, &rc);
            QCOMPARE(rc, 0);
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                     QStringLiteral("vk.com/e2eclub")}, &rc);
            QCOMPARE(rc, 0);
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), setup, QStringLiteral("64"),
                     QStringLiteral("260"), QStringLiteral("click"), QStringLiteral("1")}, &rc);
            QCOMPARE(rc, 0);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(settingsFile) || !windowsTitled(notFoundTitle).isEmpty(), StepMs);
            registered = QFile::exists(settingsFile);
            if (!registered)
                QVERIFY(pressEnterOn(windowsTitled(notFoundTitle).first()));
        }
        QVERIFY(registered);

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
        const QStringList pages{"0", "50", "100", "150"};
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
                     QStringLiteral("vk.com/e2eother")});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            QTRY_VERIFY_WITH_TIMEOUT(readFile(settingsFile).startsWith("vk.com/e2eother")
                                         || !windowsTitled(notFoundTitle).isEmpty(),
                                     StepMs);
            accepted = readFile(settingsFile).startsWith("vk.com/e2eother");
            if (!accepted)
                QVERIFY(pressEnterOn(windowsTitled(notFoundTitle).first()));
        }
        QVERIFY(accepted);

        // The new address with the interval in force; the old snapshot is gone.
        QCOMPARE(readFile(settingsFile), QByteArray("vk.com/e2eother\r\n7200000\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowWithBox().has_value(), StepMs); // the restart message
        QVERIFY(!QFile::exists(file(QStringLiteral("last.txt"))));
        QVERIFY(!QFile::exists(file(QStringLiteral("last_ids.txt"))));
        QVERIFY(pressEnterOn(mainWindowWithBox()->second));

        // This instance ends although its main window is open, and the new
        // one takes the new community's first snapshot and checks it.
        qint64 second = 0;
        expectRestartedFrom(first, &second);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowWithBox().has_value(), StepMs);
        const QStringList pages{"0", "50", "100"};
        QCOMPARE(memberPages(*site, QStringLiteral("e2eother")), pages + pages);
        QCOMPARE(readFile(file(QStringLiteral("last.txt"))), namesFile(other));
        QCOMPARE(readFile(file(QStringLiteral("last_ids.txt"))), linksFile(other));
    }
};

QTEST_GUILESS_MAIN(EndToEnd)
#include "e2e_program_test.moc"
