// The main window and its tray icon on a real X server with a tray (run
// through with-tray.sh): closing moves the window into the tray, the tray
// state decides between balloon and message box, and the icon brings the
// window back with its settings read anew.

#include "TestMain.h"
#include "app_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSystemTrayIcon>

using namespace apptest;
using namespace kessamont;

namespace {

// The texts of the tray balloons on screen (Qt draws them itself where the
// tray has no balloons of its own).
QStringList balloonsOnScreen()
{
    QStringList out;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->inherits("QBalloonTip") || !widget->isVisible())
            continue;
        QStringList texts;
        for (const QLabel *label : widget->findChildren<QLabel *>())
            if (!label->text().isEmpty()) // the icon's label has none
                texts.append(label->text());
        out.append(texts.join(QLatin1Char('|')));
    }
    return out;
}

QString noChanges()
{
    return QStringLiteral("Проверка завершена!\r\nВышедших: 0\r\nНовых: 0");
}

} // namespace

class AppTrayTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server with a tray: run through tests/gui/with-tray.sh");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 30000);
        initAppResources();
        site = std::make_unique<FakeSite>();
        QVERIFY(site->isRunning());
        site->routeProcessTraffic();
        site->setMembers(QStringLiteral("alpha"), generated(10));
    }
    void cleanupTestCase() { site.reset(); }

    void trayStateDecidesBalloonOrMessageBox()
    {
        Installation app(*site);
        app.watch("vk.com/alpha");
        app.saveSnapshot(generated(10));
        QVERIFY(app.start());
        TForm1 &form = app.form1();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!form.TrayIcon1->isVisible());

        // Shown: the summary comes in a message box.
        form.MenuItem14Click();
        QTRY_COMPARE_WITH_TIMEOUT(app.messages(), QStringList{noChanges()}, LongWaitMs);
        QVERIFY(balloonsOnScreen().isEmpty());

        // Closing the window moves it into the tray; the program goes on.
        QVERIFY(!form.close());
        QVERIFY(!form.isVisible());
        QVERIFY(form.TrayIcon1->isVisible());
        QVERIFY(form.isTrayIconShown());
        QVERIFY(form.Timer1->isActive());

        // In the tray: the summary comes in the icon's balloon.
        form.MenuItem14Click();
        QTRY_VERIFY_WITH_TIMEOUT(app.idle(), LongWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!balloonsOnScreen().isEmpty(), 10000);
        QCOMPARE(balloonsOnScreen(),
                 QStringList{QStringLiteral("Kessamont|Проверка завершена! Вышедших: 0; новых: 0")});
        QCOMPARE(app.messages().size(), 1);
        QCOMPARE(app.checkLines(), 2);

        // The settings file changed meanwhile: restoring reads it anew.
        app.watch("vk.com/alpha", 7200000);
        // A real double-click on the icon, once the tray has taken it in.
        QTRY_VERIFY_WITH_TIMEOUT(form.TrayIcon1->geometry().isValid(), 10000);
        const QPoint at = form.TrayIcon1->geometry().center();
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                    QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                    QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(form.isVisible(), 10000);
        QVERIFY(form.isVisible());
        QVERIFY(!form.TrayIcon1->isVisible());
        QCOMPARE(form.Timer1->interval(), 7200000);
        QCOMPARE(form.Label1->text(), QStringLiteral("Отслеживаемое сообщество: vk.com/alpha"));

        // Shown again: message box.
        form.SpeedButton6Click();
        QTRY_COMPARE_WITH_TIMEOUT(app.messages(), (QStringList{noChanges(), noChanges()}), LongWaitMs);

        // "Развернуть" does what the double-click does.
        form.FormClose();
        QVERIFY(form.TrayIcon1->isVisible());
        form.MenuItem17->trigger();
        QVERIFY(form.isVisible());
        QVERIFY(!form.TrayIcon1->isVisible());
    }

    void minimisingIsNotTheTray()
    {
        Installation app(*site);
        app.watch("vk.com/alpha");
        app.saveSnapshot(generated(10));
        QVERIFY(app.start());
        TForm1 &form = app.form1();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.showMinimized();
        QVERIFY(!form.TrayIcon1->isVisible());
        QVERIFY(!form.isTrayIconShown());
    }
};

KESSAMONT_TEST_MAIN(AppTrayTest)
#include "app_tray_test.moc"
