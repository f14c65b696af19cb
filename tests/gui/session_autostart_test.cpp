// Starting with the session. SessionAutostart's entry in a temporary
// configuration folder, checked with desktop-file-validate and started with
// GLib's launcher (gio launch), as a GNOME session starts it; the settings
// menu's item that switches it; and the session's start (--tray) on a
// desktop without a tray.

#include "TestMain.h"
#include "app_test_support.h"

#include "SessionAutostart.h"
#include "Unit2.h"

#include <QProcess>
#include <QStandardPaths>

using namespace apptest;
using namespace kessamont;

namespace {

// Sets an environment variable (or unsets it, with a null value) until the
// end of the scope.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
           && file.write(content) == content.size();
}

// A stand-in for the program: a script that writes where it was started
// from and its arguments, one a line, into `record`.
bool makeRecordingProgram(const QString &path, const QString &record)
{
    QString quoted = record;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + quoted.toUtf8() + "'\n")
           && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// desktop-file-validate's verdict: empty when the entry is valid and draws
// no remark at all.
QString validatorRemarks(const QString &entry)
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        return QStringLiteral("desktop-file-validate is not installed (desktop-file-utils)");
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(validator, {entry});
    if (!run.waitForFinished(60000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString out = QString::fromUtf8(run.readAll()).trimmed();
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return QStringLiteral("exit %1: %2").arg(run.exitCode()).arg(out);
    return out;
}

} // namespace

class SessionAutostartTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;
    std::unique_ptr<QTemporaryDir> work; // a fresh one for every case
    std::unique_ptr<ScopedEnv> config;

    QString path(const QString &name) const { return QDir(work->path()).filePath(name); }
    QString configFolder() const { return path(QStringLiteral("config")); }
    QString entryFile() const { return path(QStringLiteral("config/autostart/kessamont.desktop")); }

private slots:
    void initTestCase()
    {
        initAppResources();
        site = std::make_unique<FakeSite>();
        QVERIFY(site->isRunning());
        site->routeProcessTraffic();
        site->setMembers(QStringLiteral("alpha"), generated(10));
    }
    void cleanupTestCase() { site.reset(); }
    // The user's own configuration is never touched: every case has its own.
    void init()
    {
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", QFile::encodeName(configFolder()));
    }
    void cleanup()
    {
        config.reset();
        work.reset();
    }

    // ---- The entry -----------------------------------------------------------

    void onWritesAValidEntryThatStartsTheProgramInTheTray_data()
    {
        // The folder that holds the program, and Exec= as the file must hold
        // it, "<dir>" standing for the temporary folder.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "bin" << "<dir>/bin/kessamont --tray";
        QTest::newRow("Cyrillic") << "Программы" << "<dir>/Программы/kessamont --tray";
        QTest::newRow("blank") << "my programs" << "\"<dir>/my programs/kessamont\" --tray";
        QTest::newRow("quotes") << "say \"hi\" it's"
                                << "\"<dir>/say \\\\\"hi\\\\\" it's/kessamont\" --tray";
        QTest::newRow("dollar and backticks") << "$HOME `id`"
                                              << "\"<dir>/\\\\$HOME \\\\`id\\\\`/kessamont\" --tray";
        QTest::newRow("backslash") << "back\\slash" << "\"<dir>/back\\\\\\\\slash/kessamont\" --tray";
        QTest::newRow("shell characters") << "a&b;c|(d)*?#~" << "\"<dir>/a&b;c|(d)*?#~/kessamont\" --tray";
        QTest::newRow("percent") << "100%" << "<dir>/100%%/kessamont --tray";
        QTest::newRow("percent and blank") << "50% off" << "\"<dir>/50%% off/kessamont\" --tray";
    }
    void onWritesAValidEntryThatStartsTheProgramInTheTray()
    {
        QFETCH(QString, folder);
        QFETCH(QString, exec);
        const QString dir = QFileInfo(work->path()).canonicalFilePath();
        const QString program = QDir(dir).filePath(folder + QStringLiteral("/kessamont"));
        const QString record = QDir(dir).filePath(QStringLiteral("started"));
        QVERIFY(makeRecordingProgram(program, record));

        SessionAutostart autostart(configFolder(), program);
        QVERIFY(!autostart.isEnabled());
        QString error;
        QVERIFY2(autostart.setEnabled(true, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        QCOMPARE(autostart.entryPath(), entryFile());

        const QStringList lines = QString::fromUtf8(readFile(entryFile())).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Exec="))),
                 QStringList{QStringLiteral("Exec=") + QString(exec).replace(QStringLiteral("<dir>"), dir)});
        for (const QString &line : {QStringLiteral("Type=Application"), QStringLiteral("Name=Kessamont"),
                                    QStringLiteral("Icon=kessamont"), QStringLiteral("X-GNOME-Autostart-enabled=true")})
            QVERIFY2(lines.contains(line), qPrintable(line));
        QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^Comment=\\p{Cyrillic}"))).size() == 1);
        QCOMPARE(validatorRemarks(entryFile()), QString());
        QVERIFY(autostart.isEnabled());
        QVERIFY(SessionAutostart(configFolder(), program).isEnabled());

        // Started as a GNOME session starts it. GLib will not load an entry
        // whose program's path holds '%' (it looks for the file before the
        // "%%" is undone): those rows stop at the text above.
        if (!folder.contains(QLatin1Char('%'))) {
            const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
            if (gio.isEmpty()) {
                QWARN("gio (libglib2.0-bin) is not installed: the entry is not started");
            } else {
                QCOMPARE(QProcess::execute(gio, {QStringLiteral("launch"), entryFile()}), 0);
                QTRY_COMPARE_WITH_TIMEOUT(readFile(record), (program + QStringLiteral("\n--tray\n")).toUtf8(), 30000);
            }
        }

        // Off: the file goes; off again is no error.
        QVERIFY2(autostart.setEnabled(false, &error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(entryFile()));
        QVERIFY(!autostart.isEnabled());
        QVERIFY2(autostart.setEnabled(false, &error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(entryFile()));
    }

    // What is already in the entry's place: whether it counts as on for the
    // program, and whether switching off removes it (only the program's own
    // entry goes). "<exe>" stands for the program's path.
    void whatCountsAsOn_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("removedByOff");
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Kessamont\n";
        QTest::newRow("written by hand, unquoted") << head + "Exec=<exe> --tray\n" << true << true;
        QTest::newRow("blanks around '=', CR LF") << head + "Exec = <exe> --tray\r\n" << true << true;
        QTest::newRow("through a link") << head + "Exec=<link> --tray\n" << true << true;
        QTest::newRow("found on PATH") << head + "Exec=kessamont --tray\n" << true << true;
        QTest::newRow("another copy") << head + "Exec=<other> --tray\n" << false << false;
        QTest::newRow("another copy found on PATH") << head + "Exec=kessamont-old --tray\n" << false << false;
        QTest::newRow("hidden") << head + "Exec=<exe> --tray\nHidden=true\n" << false << true;
        QTest::newRow("off in GNOME") << head + "Exec=<exe> --tray\nX-GNOME-Autostart-enabled=false\n" << false
                                      << true;
        QTest::newRow("Exec of an action only")
            << head + "\n[Desktop Action tray]\nName=Tray\nExec=<exe> --tray\n" << false << false;
        QTest::newRow("no Exec") << head << false << false;
        QTest::newRow("empty file") << QByteArray("") << false << false;
    }
    void whatCountsAsOn()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, on);
        QFETCH(bool, removedByOff);
        const QString bin = path(QStringLiteral("bin"));
        const QString program = QDir(bin).filePath(QStringLiteral("kessamont"));
        const QString other = QDir(bin).filePath(QStringLiteral("kessamont-old"));
        const QString link = path(QStringLiteral("link-to-kessamont"));
        QVERIFY(makeRecordingProgram(program, path(QStringLiteral("started"))));
        QVERIFY(makeRecordingProgram(other, path(QStringLiteral("started"))));
        QVERIFY(QFile::link(program, link));
        const ScopedEnv searchPath("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
        entry.replace("<exe>", QFile::encodeName(program))
            .replace("<link>", QFile::encodeName(link))
            .replace("<other>", QFile::encodeName(other));
        QVERIFY(writeFile(entryFile(), entry));

        SessionAutostart autostart(configFolder(), program);
        QCOMPARE(autostart.isEnabled(), on);
        QString error;
        QVERIFY2(autostart.setEnabled(false, &error), qPrintable(error));
        QCOMPARE(QFileInfo::exists(entryFile()), !removedByOff);
        QVERIFY(!autostart.isEnabled());

        // On writes it anew for this program, whatever was there.
        QVERIFY(writeFile(entryFile(), entry));
        QVERIFY2(autostart.setEnabled(true, &error), qPrintable(error));
        QVERIFY(autostart.isEnabled());
        QVERIFY(!SessionAutostart(configFolder(), other).isEnabled());
    }

    void defaultsFollowTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("xdgConfigHome"); // null: unset
        QTest::addColumn<QString>("expected");         // under HOME, or "<config>"
        QTest::newRow("unset") << QByteArray() << ".config";
        QTest::newRow("empty") << QByteArray("") << ".config";
        QTest::newRow("relative") << QByteArray("relative/config") << ".config";
        QTest::newRow("absolute") << QByteArray("<config>") << "<config>";
    }
    void defaultsFollowTheEnvironment()
    {
        QFETCH(QByteArray, xdgConfigHome);
        QFETCH(QString, expected);
        const ScopedEnv home("HOME", QFile::encodeName(path(QStringLiteral("home"))));
        const ScopedEnv xdg("XDG_CONFIG_HOME", xdgConfigHome.isNull()
                                                   ? QByteArray()
                                                   : QByteArray(xdgConfigHome).replace(
                                                         "<config>", QFile::encodeName(configFolder())));
        const QString folder = expected == QLatin1String("<config>") ? configFolder()
                                                                      : path(QStringLiteral("home/.config"));
        QCOMPARE(SessionAutostart::defaultLocation(), folder);

        // The running executable, by its full path.
        SessionAutostart autostart;
        QCOMPARE(autostart.executable(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        QVERIFY(autostart.setEnabled(true));
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("autostart/kessamont.desktop"))));
        QVERIFY(autostart.isEnabled());
        QVERIFY(autostart.setEnabled(false));
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("autostart/kessamont.desktop"))));
    }

    void failedWriteSaysWhy_data()
    {
        QTest::addColumn<QString>("blocker"); // what stands in the way, under the config folder
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("reason");  // how the reason starts
        QTest::newRow("a folder in the entry's place")
            << "autostart/kessamont.desktop" << true << "не удалось записать файл <entry>: ";
        QTest::newRow("a file in the autostart folder's place")
            << "autostart" << false << "не удалось создать папку <config>/autostart: ";
    }
    void failedWriteSaysWhy()
    {
        QFETCH(QString, blocker);
        QFETCH(bool, isFolder);
        QFETCH(QString, reason);
        const QString blocked = QDir(configFolder()).filePath(blocker);
        QVERIFY(isFolder ? QDir().mkpath(blocked) : writeFile(blocked, "not a folder"));

        SessionAutostart autostart(configFolder(), QCoreApplication::applicationFilePath());
        QString error;
        QVERIFY(!autostart.setEnabled(true, &error));
        reason.replace(QStringLiteral("<entry>"), entryFile()).replace(QStringLiteral("<config>"), configFolder());
        QVERIFY2(error.startsWith(reason) && error.size() > reason.size(), qPrintable(error));
        QVERIFY(!autostart.isEnabled());
        // Nothing of ours to remove: off is no error.
        QVERIFY(autostart.setEnabled(false, &error));
        QCOMPARE(QFileInfo(blocked).isDir(), isFolder);
    }

    // ---- The settings menu's item --------------------------------------------

    void menuItemSwitchesAndFollowsTheEntry()
    {
        Installation app(*site);
        app.watch("vk.com/alpha");
        app.saveSnapshot(generated(10));
        QVERIFY(app.start());
        TForm1 &form = app.form1();
        QAction *item = form.AutostartItem;
        QCOMPARE(item->text(), QStringLiteral("Запускать при входе в систему"));
        QVERIFY(item->isCheckable());
        QVERIFY(!item->isChecked());
        const SessionAutostart ours; // this executable, XDG_CONFIG_HOME of the case

        item->trigger();
        QVERIFY(item->isChecked());
        QVERIFY(ours.isEnabled());
        QVERIFY(readFile(entryFile()).contains("\nExec=" + ours.command().toUtf8() + '\n'));
        item->trigger();
        QVERIFY(!item->isChecked());
        QVERIFY(!QFileInfo::exists(entryFile()));
        QVERIFY(app.ui->boxes.isEmpty());

        // Changed outside the program: the menu shows it when it opens.
        QVERIFY(SessionAutostart().setEnabled(true));
        form.PopupMenu2->popup(form.settingsMenuPoint());
        QVERIFY(item->isChecked());
        form.PopupMenu2->hide();
        QVERIFY(QFile::remove(entryFile()));
        form.PopupMenu2->popup(form.settingsMenuPoint());
        QVERIFY(!item->isChecked());
        form.PopupMenu2->hide();
    }

    void menuItemSaysWhyItFailed()
    {
        Installation app(*site);
        app.watch("vk.com/alpha");
        app.saveSnapshot(generated(10));
        QVERIFY(app.start());
        QAction *item = app.form1().AutostartItem;
        QVERIFY(QDir().mkpath(entryFile())); // a folder in the entry's place

        item->trigger();
        QVERIFY(!item->isChecked());
        QCOMPARE(app.ui->boxes.size(), 1);
        const Box box = app.ui->boxes.first();
        QCOMPARE(box.kind, Box::Kind::Error);
        QCOMPARE(box.caption, QStringLiteral("Ошибка записи настроек"));
        const QString start =
            QStringLiteral("Не удалось включить запуск при входе в систему: не удалось записать файл %1: ").arg(entryFile());
        QVERIFY2(box.text.startsWith(start) && box.text.size() > start.size() + 1, qPrintable(box.text));
        QVERIFY(QFileInfo(entryFile()).isDir());
    }

    // ---- The session's start ---------------------------------------------------

    // Without a tray (the offscreen platform has none) the window could not
    // be brought back: the start in the tray is an ordinary start.
    void trayStartWithoutATrayOpensTheWindow()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        Installation app(*site);
        app.watch("vk.com/alpha");
        app.saveSnapshot(generated(10));
        app.showing = StartShowing::Tray;
        QVERIFY(app.start());
        QVERIFY(app.form1().isVisible());
        QVERIFY(!app.form1().TrayIcon1->isVisible());
        QVERIFY(!app.program->form2()->isVisible());
        QCOMPARE(app.form1().Label1->text(), QStringLiteral("Отслеживаемое сообщество: vk.com/alpha"));
    }
};

KESSAMONT_TEST_MAIN(SessionAutostartTest)
#include "session_autostart_test.moc"
