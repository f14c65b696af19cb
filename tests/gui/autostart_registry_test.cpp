// Starting with the session on Windows: the value in the current user's Run
// key, read back as Windows reads it. Runs under Wine, whose registry is the
// test prefix's own.
#include "TestMain.h"

#include "SessionAutostart.h"

#include <QCoreApplication>
#include <QSettings>
#include <QtTest>

using namespace kessamont;

class AutostartRegistryTest : public QObject
{
    Q_OBJECT

    // A key of the test's own, so that the Run key of the prefix is left alone.
    const QString Key = QStringLiteral("HKEY_CURRENT_USER\\Software\\KessamontTest\\Run");

    QString stored() const { return QSettings(Key, QSettings::NativeFormat).value("Kessamont").toString(); }
    void store(const QString &data) const
    {
        QSettings run(Key, QSettings::NativeFormat);
        run.setValue("Kessamont", data);
        run.sync();
    }

private slots:
    void init() { QSettings(Key, QSettings::NativeFormat).remove(QString()); }
    void cleanupTestCase() { QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\KessamontTest"), QSettings::NativeFormat).remove(QString()); }

    void theValueNamesThisExecutableWithTray()
    {
        const QString exe = QStringLiteral("C:/Program Files/Kessamont/kessamont.exe");
        SessionAutostart autostart(Key, exe);
        QVERIFY(!autostart.isEnabled());
        QString error;
        QVERIFY2(autostart.setEnabled(true, &error), qPrintable(error));
        QCOMPARE(stored(), QStringLiteral("\"C:\\Program Files\\Kessamont\\kessamont.exe\" --tray"));
        QVERIFY(autostart.isEnabled());
        // Another copy of the program reads it as off, and leaves it when switched off.
        SessionAutostart other(Key, QStringLiteral("D:/Kessamont/kessamont.exe"));
        QVERIFY(!other.isEnabled());
        QVERIFY(other.setEnabled(false));
        QVERIFY(autostart.isEnabled());
        // Either separator and any case name the same program.
        store(QStringLiteral("\"c:\\program files\\kessamont\\KESSAMONT.EXE\" --tray"));
        QVERIFY(autostart.isEnabled());
        QVERIFY(autostart.setEnabled(false, &error));
        QVERIFY(stored().isEmpty());
        QVERIFY(!autostart.isEnabled());
        QVERIFY(autostart.setEnabled(false, &error)); // off when off
    }

    void theRunningProgramByDefault()
    {
        const SessionAutostart autostart;
        QCOMPARE(autostart.entryPath(),
                 QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Kessamont"));
        QVERIFY(autostart.command().startsWith(
            QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath())));
        QVERIFY(autostart.command().endsWith(QStringLiteral("\" --tray")));
    }
};

KESSAMONT_TEST_MAIN(AutostartRegistryTest)
#include "autostart_registry_test.moc"
