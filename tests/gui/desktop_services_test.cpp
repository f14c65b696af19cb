// The window services that make the program a desktop program: where its
// files live, the one instance per folder, and the frame-centred placement.
// On the offscreen platform; the instances here are guards in this process.

#include "TestMain.h"
#include "InstanceGuard.h"
#include "ProgramFolder.h"
#include "WindowPlacement.h"

#include <QFile>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTest>

using namespace kessamont;

namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class DesktopServices : public QObject
{
    Q_OBJECT

private slots:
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
        QTRY_COMPARE(asked.size(), 1);

        // Another folder is another watcher.
        QTemporaryDir elsewhere;
        InstanceGuard other{QDir(elsewhere.path())};
        QCOMPARE(other.acquire(0), InstanceGuard::Outcome::First);
        QVERIFY(InstanceGuard::socketName(QDir(folder.path())) != InstanceGuard::socketName(QDir(elsewhere.path())));
        QCOMPARE(asked.size(), 1);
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

    void lockOfAKilledRunIsTakenOver()
    {
        QTemporaryDir folder;
        // What a killed run leaves: its lock file as it wrote it, but for the
        // process, which is gone.
        const QString path = QDir(folder.path()).filePath(InstanceGuard::lockFileName());
        QByteArray content;
        {
            QLockFile held(path);
            QVERIFY(held.tryLock(0));
            QFile lock(path);
            QVERIFY(lock.open(QIODevice::ReadOnly));
            content = lock.readAll();
        }
        QFile lock(path);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("2147483646" + content.mid(content.indexOf('\n')));
        lock.close();

        InstanceGuard guard{QDir(folder.path())};
        QCOMPARE(guard.acquire(0), InstanceGuard::Outcome::First);
    }

    void busyFolderWithoutAnswerFailsAfterTheWait()
    {
        QTemporaryDir folder;
        // Held by a live process (this one) that does not listen.
        QLockFile held(QDir(folder.path()).filePath(InstanceGuard::lockFileName()));
        QVERIFY(held.tryLock(0));
        InstanceGuard guard{QDir(folder.path())};
        QCOMPARE(guard.acquire(300), InstanceGuard::Outcome::Failed);
        QVERIFY(guard.errorString().contains(QDir::toNativeSeparators(QDir(folder.path()).absolutePath())));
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
