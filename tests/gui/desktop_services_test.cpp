// The window services that make the program a desktop program: where its
// files live, the one instance per folder, and the frame-centred placement.
// On the offscreen platform; the instances here are guards in this process
// and in processes of their own (tests/gui/instance_holder).

#include "TestMain.h"
#include "InstanceGuard.h"
#include "InstanceLock.h"
#include "InstanceLockFaults.h"
#include "ProgramFolder.h"
#include "QtTranslations.h"
#include "UiServices.h"
#include "WindowPlacement.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostInfo>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPushButton>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSysInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <array>
#include <cerrno>
#include <memory>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kessamont;

namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// tests/gui/instance_holder, built beside this test: a process of its own
// that takes a folder as the program does.
QString holderProgram()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("instance_holder.exe");
#else
    const QString name = QStringLiteral("instance_holder");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// One instance_holder, killed when done with.
struct Holder
{
    QProcess process;

    bool start(const QString &folder)
    {
        process.setProgram(holderProgram());
        process.setArguments(folder.isEmpty() ? QStringList() : QStringList{QDir::toNativeSeparators(folder)});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        return process.waitForStarted(30000);
    }

    // Its next line, or nothing if none came within `ms` (Wine starts
    // slowly). The events go on meanwhile: a guard of this process may be
    // the one that it asks.
    QByteArray nextLine(int ms = 60000)
    {
        const QDeadlineTimer deadline(ms);
        while (!process.canReadLine() && !deadline.hasExpired())
            QTest::qWait(20);
        return process.canReadLine() ? process.readLine().trimmed() : QByteArray();
    }

    ~Holder()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
};

} // namespace

class DesktopServices : public QObject
{
    Q_OBJECT

private slots:
    // Qt's own texts in Russian: the buttons of "Сменить группу" (the
    // desktop's prompt, as the settings menu shows it) and a line edit's
    // context menu. On Linux from Qt's folder of translations, under Wine
    // from "translations" beside the executable, as the packages ship it.
    void qtsOwnTextsAreRussian()
    {
        QVERIFY2(installQtTranslations(*qApp), qPrintable(qtTranslationFolders().join(QLatin1Char(' '))));

        QStringList buttons;
        QTimer::singleShot(0, qApp, [&buttons] {
            QWidget *prompt = QApplication::activeModalWidget();
            if (!prompt)
                return;
            for (const QPushButton *button : prompt->findChildren<QPushButton *>())
                buttons.append(button->text());
            QMetaObject::invokeMethod(prompt, "reject", Qt::QueuedConnection);
        });
        DesktopUiServices desktop;
        QCOMPARE(desktop.askText(nullptr, QStringLiteral("Сменить группу"), QStringLiteral("Введите адрес группы"),
                                 QString()),
                 std::nullopt);
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Отмена")}));

        QLineEdit edit;
        edit.setText(QStringLiteral("vk.com/club1"));
        const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList items;
        for (const QAction *action : menu->actions())
            if (!action->isSeparator())
                items.append(action->text().section(QLatin1Char('\t'), 0, 0)); // without the shortcut
        QCOMPARE(items, (QStringList{QStringLiteral("&Отменить действие"), QStringLiteral("&Повторить действие"),
                                     QStringLiteral("&Вырезать"), QStringLiteral("&Копировать"),
                                     QStringLiteral("В&ставить"), QStringLiteral("Удалить"),
                                     QStringLiteral("Выделить всё")}));
    }

    void installedOnlyInTheInstallLayout_data()
    {
        QTest::addColumn<QString>("executableDir");
        QTest::addColumn<QString>("entry"); // the desktop entry made for the case, or nothing
        QTest::addColumn<bool>("installed");
#ifdef Q_OS_WIN
        // The installer's uninstaller beside the executable marks the installed copy.
        QTest::newRow("the installer's folder") << "Kessamont" << "Kessamont/Uninstall.exe" << true;
        QTest::newRow("an unpacked archive") << "kessamont-1.0" << QString() << false;
        QTest::newRow("an uninstaller elsewhere") << "kessamont-1.0" << "Uninstall.exe" << false;
        return;
#endif
        QTest::newRow("prefix/bin with the entry") << "usr/bin" << "usr/share/applications/kessamont.desktop" << true;
        QTest::newRow("prefix/bin without it") << "usr/bin" << QString() << false;
        QTest::newRow("the entry a folder") << "usr/bin" << "usr/share/applications/kessamont.desktop/" << false;
        QTest::newRow("another entry") << "usr/bin" << "usr/share/applications/other.desktop" << false;
        QTest::newRow("build tree beside an entry") << "build/app" << "build/share/applications/kessamont.desktop"
                                                    << false;
        QTest::newRow("an unpacked archive") << "kessamont-1.0" << QString() << false;
    }

    void installedOnlyInTheInstallLayout()
    {
        QFETCH(QString, executableDir);
        QFETCH(QString, entry);
        QFETCH(bool, installed);
        QTemporaryDir root;
        const QDir dir(root.path());
        QVERIFY(dir.mkpath(executableDir));
        if (entry.endsWith(QLatin1Char('/')))
            QVERIFY(dir.mkpath(entry));
        else if (!entry.isEmpty())
            touch(dir.filePath(entry));

        QCOMPARE(isInstalledCopy(dir.filePath(executableDir)), installed);
        const ProgramFolder place = programFolderFor(dir.filePath(executableDir));
        QCOMPARE(place.installed, installed);
        QCOMPARE(place.folder.absolutePath(),
                 installed ? userDataFolder() : QDir(dir.filePath(executableDir)).absolutePath());
    }

    void dataFolderFollowsXdgDataHome()
    {
#ifdef Q_OS_WIN
        QCOMPARE(userDataFolder(), QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                       .filePath(QStringLiteral("Kessamont")));
        QVERIFY2(userDataFolder().endsWith(QStringLiteral("/AppData/Local/Kessamont")), qPrintable(userDataFolder()));
        return;
#endif
        const QByteArray old = qgetenv("XDG_DATA_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", old); });
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        QCOMPARE(userDataFolder(), QDir(home.path()).filePath(QStringLiteral("kessamont")));
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(userDataFolder(), QDir::home().filePath(QStringLiteral(".local/share/kessamont")));
    }

    void secondInstanceAsksTheFirstAndEnds()
    {
#ifdef Q_OS_WIN
        // Within one process without a running event loop, a pipe's writer
        // waits there for its reader; two processes of the program are shown
        // handing over in the end-to-end test of the Windows build.
        QSKIP("needs the first instance in a process of its own on Windows");
#endif
        QTemporaryDir folder;
        InstanceGuard first{QDir(folder.path())};
        QCOMPARE(first.acquire(0), InstanceGuard::Outcome::First);
        QCOMPARE(InstanceGuard::current(), &first);
        QVERIFY(QFile::exists(QDir(folder.path()).filePath(InstanceGuard::lockFileName())));
        QSignalSpy asked(&first, &InstanceGuard::showRequested);

        // Asked only whether it is there (a start in the tray): nothing comes forward.
        InstanceGuard quiet{QDir(folder.path())};
        QCOMPARE(quiet.acquire(0, InstanceGuard::Request::Nothing), InstanceGuard::Outcome::HandedOver);
        QVERIFY(!quiet.holds());
        QTest::qWait(300);
        QCOMPARE(asked.size(), 0);

        InstanceGuard second{QDir(folder.path())};
        QCOMPARE(second.acquire(0), InstanceGuard::Outcome::HandedOver);
        QVERIFY(!second.holds());
        // The holder in this very process cannot say that it has the request
        // while the start waits for that on the same thread: it is asked twice.
        QTRY_COMPARE(asked.size(), 2);

        // Another folder is another watcher.
        QTemporaryDir elsewhere;
        InstanceGuard other{QDir(elsewhere.path())};
        QCOMPARE(other.acquire(0), InstanceGuard::Outcome::First);
        QVERIFY(InstanceGuard::socketName(QDir(folder.path())) != InstanceGuard::socketName(QDir(elsewhere.path())));
        QCOMPARE(asked.size(), 2);
    }

    void restartHandsTheFolderOver()
    {
        QTemporaryDir folder;
        InstanceGuard old{QDir(folder.path())};
        QCOMPARE(old.acquire(0), InstanceGuard::Outcome::First);
        old.release(); // the restart, before the new instance starts
        QCOMPARE(InstanceGuard::current(), nullptr);

        InstanceGuard next{QDir(folder.path())};
        QCOMPARE(next.acquire(0), InstanceGuard::Outcome::First);
        QVERIFY(!old.retake()); // a failed restart cannot take it back from a running one
        next.release();
        QVERIFY(old.retake()); // ... but takes it back when nobody holds it
        QVERIFY(old.holds());
    }

    // What an ended run leaves (a crash, a kill, its Wine server killed, a
    // power cut): its lock file as it wrote it, naming a process that may
    // be anything now: this very process (numbers are reused, most of all
    // at a start after a reboot), none, or another live program. The lock
    // is the system's, on an open file: none of them refuses the start.
    void lockFileOfAnEndedRunNeverRefuses_data()
    {
        QTest::addColumn<QString>("names");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("this process's number") << "own" << false;
        QTest::newRow("a dead process's number") << "dead" << false;
        QTest::newRow("a live other program's number") << "live" << false;
        QTest::newRow("left read-only") << "own" << true;
    }

    void lockFileOfAnEndedRunNeverRefuses()
    {
        QFETCH(QString, names);
        QFETCH(bool, readOnly);
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QString path = QDir(folder.path()).filePath(InstanceGuard::lockFileName());
        Holder other;
        qint64 pid = QCoreApplication::applicationPid();
        QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        if (names == QLatin1String("dead")) {
            QVERIFY(other.start({})); // ends at once
            pid = other.process.processId();
            QVERIFY(other.process.waitForFinished(30000));
            program = QFileInfo(holderProgram()).fileName();
        } else if (names == QLatin1String("live")) {
            QVERIFY(other.start(elsewhere.path()));
            QCOMPARE(other.nextLine(), QByteArray("first"));
            pid = other.process.processId();
            program = QFileInfo(holderProgram()).fileName();
        }
        QVERIFY(pid > 0);
        // The layout that QLockFile writes and judges by the number.
        writeFile(path, QByteArray::number(pid) + '\n' + program.toUtf8() + '\n'
                            + QSysInfo::machineHostName().toUtf8() + '\n');
        if (readOnly)
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const auto writable = qScopeGuard([&] { QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner); });

        InstanceGuard guard{QDir(folder.path())};
        QCOMPARE(guard.acquire(0), InstanceGuard::Outcome::First);
        QVERIFY(guard.holds());
        if (!readOnly) // and says who holds it now
            QVERIFY(readFile(path).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
        // Held for real: another process finds it held and asks this one.
        Holder later;
        QVERIFY(later.start(folder.path()));
        QCOMPARE(later.nextLine(), QByteArray("handed over"));
    }

    // Another process holds the folder: a start hands over to it, asking
    // it to come forward or only whether it is there; once that process is
    // killed, as hard as a process can end, the folder is free at once.
    void holderInAnotherProcessEndsWithIt()
    {
        QTemporaryDir folder;
        Holder holder;
        QVERIFY(holder.start(folder.path()));
        QCOMPARE(holder.nextLine(), QByteArray("first"));

        InstanceGuard quiet{QDir(folder.path())};
        QCOMPARE(quiet.acquire(0, InstanceGuard::Request::Nothing), InstanceGuard::Outcome::HandedOver);
        InstanceGuard second{QDir(folder.path())};
        QCOMPARE(second.acquire(0), InstanceGuard::Outcome::HandedOver);
        QVERIFY(!second.holds());
        QCOMPARE(holder.nextLine(), QByteArray("show")); // once: the quiet start asked nothing
        QCOMPARE(holder.nextLine(1000), QByteArray());

        holder.process.kill();
        QVERIFY(holder.process.waitForFinished(30000));
        QVERIFY(QFile::exists(QDir(folder.path()).filePath(InstanceGuard::lockFileName())));
        InstanceGuard next{QDir(folder.path())};
        QCOMPARE(next.acquire(5000), InstanceGuard::Outcome::First);
        QVERIFY(next.holds());
    }

    // Several starts at once: one holds the folder, every other one hands
    // over to it.
    void simultaneousStartsLeaveOneHolder()
    {
        QTemporaryDir folder;
        std::array<Holder, 3> starts;
        for (Holder &start : starts)
            QVERIFY(start.start(folder.path()));
        QByteArrayList outcomes;
        for (Holder &start : starts)
            outcomes.append(start.nextLine());
        const qsizetype first = outcomes.indexOf("first");
        QVERIFY2(first >= 0, outcomes.join(", ").constData());
        QCOMPARE(outcomes.count("handed over"), 2);
        // Each of the others asked it to come forward.
        QCOMPARE(starts[first].nextLine(), QByteArray("show"));
        QCOMPARE(starts[first].nextLine(), QByteArray("show"));
    }

    void unusableLockFileFailsWithItsName()
    {
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(InstanceGuard::lockFileName());
        QVERIFY(QDir().mkdir(path)); // a folder where the file should be
        InstanceGuard guard{QDir(folder.path())};
        QCOMPARE(guard.acquire(0), InstanceGuard::Outcome::Failed);
        const QString prefix = QStringLiteral("не удалось создать файл %1: ").arg(path);
        QVERIFY2(guard.errorString().startsWith(prefix) && guard.errorString().size() > prefix.size(),
                 qPrintable(guard.errorString()));
        QVERIFY(!guard.holds());
    }

    // The file is there and open, but the system will not lock it (a file
    // system without locks, as NFS without its lock daemon): the start says
    // so, with the system's reason, and takes the folder once it can.
    void refusedLockSaysTheSystemsReason()
    {
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath(InstanceGuard::lockFileName());
#ifdef Q_OS_WIN
        const int refusal = 50; // ERROR_NOT_SUPPORTED
#else
        const int refusal = ENOLCK;
#endif
        setInstanceLockFault(refusal);
        const auto noFault = qScopeGuard([] { setInstanceLockFault(0); });
        InstanceGuard guard{QDir(folder.path())};
        QCOMPARE(guard.acquire(0), InstanceGuard::Outcome::Failed);
        QCOMPARE(guard.errorString(),
                 QStringLiteral("не удалось заблокировать файл %1: %2").arg(path, qt_error_string(refusal)));
        QVERIFY(QFile::exists(path));
        QVERIFY(!guard.holds());

        setInstanceLockFault(0);
        QCOMPARE(guard.acquire(0), InstanceGuard::Outcome::First);
    }

    // Another local account listens where a start might look for the running
    // program: at the name that versions before the private folder used in
    // the shared temporary folder, in the per-user folder there that it made
    // first, in a runtime folder of its own, or (its socket left in this
    // user's own folder) at the very name. None of them gets the start: the
    // program starts, and a later start of this user's hands over to it.
    void anotherAccountsSocketNeverTakesTheStart_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("the old name and the per-user folder taken first") << "shared";
        QTest::newRow("a runtime folder of another account's") << "foreign runtime";
        QTest::newRow("its socket in this user's runtime folder") << "own runtime";
    }
    void anotherAccountsSocketNeverTakesTheStart()
    {
#ifdef Q_OS_WIN
        QSKIP("the pipe's access list keeps other accounts out on Windows");
#else
        QFETCH(QString, place);
        const struct passwd *nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs root, the account nobody and setpriv");
        const auto chownTo = [](const QString &path, uid_t uid, gid_t gid, mode_t mode) {
            const QByteArray name = QFile::encodeName(path);
            return ::chown(name.constData(), uid, gid) == 0 && ::chmod(name.constData(), mode) == 0;
        };
        QTemporaryDir folder, tmp, home, runtime;
        QVERIFY(chownTo(tmp.path(), 0, 0, 01777)); // a shared temporary folder, as /tmp
        const QString leaf = InstanceGuard::socketFileName(QDir(folder.path()));
        QStringList sockets;
        QString runtimeDir;
        if (place == QLatin1String("shared")) {
            const QString perUser = QDir(tmp.path()).filePath(QStringLiteral("kessamont-%1").arg(::geteuid()));
            QVERIFY(QDir().mkdir(perUser));
            QVERIFY(chownTo(perUser, nobody->pw_uid, nobody->pw_gid, 0777));
            sockets = {QDir(tmp.path()).filePath(leaf), QDir(perUser).filePath(leaf)};
        } else {
            runtimeDir = runtime.path();
            QVERIFY(chownTo(runtimeDir, nobody->pw_uid, nobody->pw_gid, 0700));
            sockets = {QDir(runtimeDir).filePath(leaf)};
        }

        QProcess stranger;
        stranger.setProgram(QStringLiteral("setpriv"));
        stranger.setArguments(QStringList{"--reuid=" + QString::number(nobody->pw_uid),
                                          "--regid=" + QString::number(nobody->pw_gid), "--clear-groups", "--",
                                          holderProgram(), "--listen"}
                              + sockets);
        stranger.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        stranger.start();
        QVERIFY(stranger.waitForStarted(30000));
        const auto endStranger = qScopeGuard([&] {
            stranger.kill();
            stranger.waitForFinished(30000);
        });
        QVERIFY(stranger.waitForReadyRead(30000));
        QCOMPARE(stranger.readLine().trimmed(), QByteArray("listening"));
        if (place == QLatin1String("own runtime"))
            QVERIFY(chownTo(runtimeDir, ::geteuid(), ::getegid(), 0700)); // this user's again, the socket left in it

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.remove(QStringLiteral("XDG_CACHE_HOME"));
        if (runtimeDir.isEmpty())
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        Holder first;
        first.process.setProcessEnvironment(environment);
        QVERIFY(first.start(folder.path()));
        QCOMPARE(first.nextLine(), QByteArray("first"));
        Holder second;
        second.process.setProcessEnvironment(environment);
        QVERIFY(second.start(folder.path()));
        QCOMPARE(second.nextLine(), QByteArray("handed over"));
        QCOMPARE(first.nextLine(), QByteArray("show"));
        QVERIFY(!stranger.readAll().contains("show"));
#endif
    }

    void busyFolderWithoutAnswerFailsAfterTheWait()
    {
        QTemporaryDir folder;
        // Held by a lock that does not listen (a holder that hangs).
        InstanceLock held(QDir(folder.path()).filePath(InstanceGuard::lockFileName()));
        QCOMPARE(held.tryLock(), InstanceLock::Result::Taken);
        InstanceGuard guard{QDir(folder.path())};
        QCOMPARE(guard.acquire(300), InstanceGuard::Outcome::Failed);
        QCOMPARE(guard.errorString(), QStringLiteral("программа уже запущена из папки %1 и не отвечает")
                                          .arg(QDir::toNativeSeparators(QDir(folder.path()).absolutePath())));
        held.unlock();
        QCOMPARE(guard.acquire(0), InstanceGuard::Outcome::First);
    }

    // A start that asks the holder to come forward ends only once the holder
    // says it has the request (by closing the connection); a holder that did
    // not take up the connection is asked again on a new one, and so is one
    // of an older version that never says so (it is there all the same).
    void comeForwardIsAskedUntilTheHolderHasIt_data()
    {
        QTest::addColumn<int>("confirmedFrom"); // the connection the holder closes (0: none)
        QTest::addColumn<int>("connections");
        QTest::newRow("a holder that has it at once") << 1 << 1;
        QTest::newRow("a holder that missed the first connection") << 2 << 2;
        QTest::newRow("a holder of an older version") << 0 << 2;
    }
    void comeForwardIsAskedUntilTheHolderHasIt()
    {
        QFETCH(int, confirmedFrom);
        QFETCH(int, connections);
        QTemporaryDir folder;
        InstanceLock held(QDir(folder.path()).filePath(InstanceGuard::lockFileName()));
        QCOMPARE(held.tryLock(), InstanceLock::Result::Taken);

        // The holder, answering with blocking calls on a thread of its own
        // while the start waits on this one.
        QSemaphore listening;
        QByteArrayList requests;
        std::unique_ptr<QThread> holder(QThread::create([&] {
            QLocalServer server;
            const bool ok = server.listen(InstanceGuard::socketName(QDir(folder.path())));
            listening.release();
            for (int i = 1; ok && server.waitForNewConnection(10000); ++i) {
                std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
                socket->waitForReadyRead(5000);
                requests.append(socket->readAll());
                if (i == confirmedFrom)
                    socket->disconnectFromServer();
                else if (socket->state() == QLocalSocket::ConnectedState)
                    socket->waitForDisconnected(5000); // says nothing; the start gives up on this one
                if (i == connections)
                    break;
            }
        }));
        holder->start();
        listening.acquire();
        InstanceGuard start{QDir(folder.path())};
        const InstanceGuard::Outcome outcome = start.acquire(0);
        QVERIFY(holder->wait(30000));
        QCOMPARE(outcome, InstanceGuard::Outcome::HandedOver);
        QCOMPARE(requests.size(), connections);
        for (const QByteArray &request : std::as_const(requests))
            QCOMPARE(request, QByteArray("show\n"));
    }

    void centredByTheFrame_data()
    {
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("no frame") << QSize(544, 277) << QMargins() << QRect(0, 0, 1280, 1024) << QPoint(368, 373);
        // A title bar of 20: the frame, not the client area, is centred.
        QTest::newRow("title bar") << QSize(544, 277) << QMargins(1, 20, 1, 1) << QRect(0, 0, 1280, 1024)
                                   << QPoint(367, 363);
        QTest::newRow("panel on top") << QSize(454, 375) << QMargins(4, 24, 4, 4) << QRect(0, 30, 1280, 994)
                                      << QPoint(409, 325);
    }

    void centredByTheFrame()
    {
        QFETCH(QSize, client);
        QFETCH(QMargins, frame);
        QFETCH(QRect, available);
        QFETCH(QPoint, topLeft);
        const QPoint at = centredFramePosition(client, frame, available);
        QCOMPARE(at, topLeft);
        // The frame's margins to the available area's edges differ by one at most.
        const QRect outer(at, client.grownBy(frame));
        QVERIFY(qAbs((outer.left() - available.left()) - (available.right() - outer.right())) <= 1);
        QVERIFY(qAbs((outer.top() - available.top()) - (available.bottom() - outer.bottom())) <= 1);
    }
};

KESSAMONT_TEST_MAIN(DesktopServices)
#include "desktop_services_test.moc"
