// The main window: its layout, the event list's member pages, the toolbar,
// the settings menu (interval items, change of community with its prompt
// loop and the restart), and checks against the fake site with the real wget.

#include "TestMain.h"
#include "app_test_support.h"

#include "MemberCheck.h"
#include "SnapshotFaults.h"
#include "SnapshotStore.h"
#include "Unit4.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPixmap>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QScrollBar>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace apptest;
using namespace kessamont;

namespace {

const QString NotFound = QStringLiteral("Не удалось найти сообщество|"
                                        "Не удалось найти введенное вами сообщество. Проверьте правильность ввода.");
const QString StoppedLine =
    QStringLiteral("Выбрано другое сообщество: проверки возобновятся после перезапуска программы.");

const QString Interrupted = QStringLiteral(
    "Проверка не завершена: прервана проверкой нового адреса сообщества. Список участников не изменён.");

QString noChanges()
{
    return QStringLiteral("Проверка завершена!\r\nВышедших: 0\r\nНовых: 0");
}

} // namespace

// Whether text is measured with real fonts. Qt's offscreen platform on
// Windows has no font database (every character is a box of one size):
// there the captions' fit cannot be measured.
bool realFonts()
{
#ifdef Q_OS_WIN
    return QGuiApplication::platformName() != QLatin1String("offscreen");
#else
    return true;
#endif
}

class AppMainWindowTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;

    // A watched community "alpha" with its snapshot, the windows up, no
    // check run yet.
    std::unique_ptr<Installation> watching(int interval = 3600000, const QByteArray &extraLines = {})
    {
        auto app = std::make_unique<Installation>(*site);
        app->watch("vk.com/alpha", interval, extraLines);
        app->saveSnapshot(generated(10));
        if (!app->start())
            return nullptr;
        return app;
    }

private slots:
    void initTestCase()
    {
        initAppResources();
        site = std::make_unique<FakeSite>();
        QVERIFY(site->isRunning());
        site->routeProcessTraffic();
        site->setMembers(QStringLiteral("alpha"), generated(10));
        site->setMembers(QStringLiteral("beta"), generated(3, "Бета"));
    }
    void cleanupTestCase() { site.reset(); }
    void init()
    {
        site->clearRequests();
        site->setMembers(QStringLiteral("alpha"), generated(10));
        site->setConf(QStringLiteral("alpha"), {});
    }

    // ---- Layout ------------------------------------------------------------

    void layoutAsDesigned()
    {
        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();
        QCOMPARE(form.windowTitle(), QStringLiteral("Kessamont"));
        QCOMPARE(form.size(), QSize(454, 375));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);

        struct Button
        {
            QToolButton *button;
            QRect geometry;
            QString text;
            int glyph;
        };
        const QList<Button> buttons{
            {form.SpeedButton6, {8, 8, 80, 22}, QStringLiteral("Проверка"), 18},
            {form.SpeedButton7, {96, 8, 96, 22}, QStringLiteral("Список людей"), 16},
            {form.SpeedButton8, {200, 8, 79, 22}, QStringLiteral("Настройки"), 16},
            {form.SpeedButton9, {288, 8, 96, 22}, QStringLiteral("О программе"), 16},
            {form.SpeedButton10, {392, 8, 55, 22}, QStringLiteral("Выйти"), 16},
        };
        for (const Button &b : buttons) {
            QCOMPARE(b.button->geometry(), b.geometry);
            QCOMPARE(b.button->text(), b.text);
            QCOMPARE(b.button->iconSize(), QSize(b.glyph, b.glyph));
            QVERIFY2(!b.button->icon().isNull(), qPrintable(b.text));
            QVERIFY(b.button->autoRaise());
            QCOMPARE(b.button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
            // The glyph, its spacing and the whole caption fit the button.
            if (!realFonts())
                continue;
            QVERIFY2(b.glyph + 4 + b.button->fontMetrics().horizontalAdvance(b.text) + 2 <= b.geometry.width(),
                     qPrintable(QStringLiteral("%1: %2 px in %3, %4 px")
                                    .arg(b.text)
                                    .arg(b.button->fontMetrics().horizontalAdvance(b.text))
                                    .arg(b.button->font().family())
                                    .arg(b.button->font().pixelSize())));
        }
        QCOMPARE(form.ListBox3->geometry(), QRect(8, 32, 441, 312));
        QCOMPARE(form.ListBox3->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(form.ListBox3->toolTip(),
                 QStringLiteral("Дважды щелкните на вышедшем или вошедшем участнике, чтобы перейти на его страницу"));
        QCOMPARE(form.Label1->geometry(), QRect(8, 344, 440, 28));
        QVERIFY(form.Label1->wordWrap());
        QCOMPARE(form.Label1->textFormat(), Qt::PlainText);

        QCOMPARE(form.TrayIcon1->toolTip(), QStringLiteral("Kessamont"));
        QVERIFY(!form.TrayIcon1->icon().isNull());
        QVERIFY(!form.TrayIcon1->isVisible());
        QCOMPARE(form.TrayIcon1->contextMenu(), form.PopupMenu1);

        const auto captions = [](const QMenu *menu) {
            QStringList out;
            for (const QAction *action : menu->actions())
                out.append(action->text());
            return out;
        };
        QCOMPARE(captions(form.PopupMenu1),
                 (QStringList{"Развернуть", "Провести проверку", "История сообщества…", "Выйти"}));
        QCOMPARE(form.PopupMenu1->actions(),
                 (QList<QAction *>{form.MenuItem17, form.MenuItem14, form.HistoryTrayItem, form.MenuItem1}));
        QCOMPARE(captions(form.PopupMenu2),
                 (QStringList{"Следить за другим сообществом", "Интервал проверки", "Источник списка участников…",
                              "История сообщества…", "Запускать при входе в систему"}));
        QCOMPARE(form.PopupMenu2->actions(), (QList<QAction *>{form.MenuItem2, form.MenuItem3, form.SourceItem,
                                                               form.HistoryItem, form.AutostartItem}));
#ifndef KESSAMONT_WITH_HISTORY
        // Built without the history: its items are not offered.
        QVERIFY(!form.HistoryItem->isVisible() && !form.HistoryTrayItem->isVisible());
#endif
        QVERIFY(form.AutostartItem->isCheckable());
        QCOMPARE(form.MenuItem3->menu(), form.MenuItem3Menu);
        QCOMPARE(captions(form.MenuItem3Menu),
                 (QStringList{"30 минут (для небольших сообществ)", "1 час", "2 часа", "6 часов", "12 часов",
                              "24 часа (для крупных сообществ)"}));
        QCOMPARE(form.MenuItem3Menu->actions(), (QList<QAction *>{form.MenuItem4, form.MenuItem5, form.MenuItem6,
                                                                  form.MenuItem7, form.MenuItem8, form.MenuItem9}));
        // The interval of settings.isf, an hour, carries the check mark, alone.
        for (QAction *action : form.MenuItem3Menu->actions())
            QVERIFY(action->isCheckable());
        QCOMPARE(form.IntervalGroup->checkedAction(), form.MenuItem5);
        QCOMPARE(form.Label2->geometry(), QRect(8, 358, 440, 14));
        QCOMPARE(form.Timer2->interval(), 100);
    }

    void aboutDialogAsDesigned()
    {
        TForm4 about;
        QCOMPARE(about.windowTitle(), QStringLiteral("О программе"));
        QCOMPARE(about.size(), QSize(430, 196));
        QCOMPARE(about.minimumSize(), about.maximumSize());
        QVERIFY(!(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(about.Label1->geometry(), QRect(24, 32, 174, 24));
        QCOMPARE(about.Label1->text(), QStringLiteral("KESSAMONT"));
        QVERIFY(about.Label1->font().bold());
        QCOMPARE(about.Label1->font().pixelSize(), 19);
        QCOMPARE(about.Label2->geometry(), QRect(24, 72, 145, 105));
        QCOMPARE(about.Label2->text(), QStringLiteral("Программа для мониторинга\nучастников сообществ \n"
                                                      "соц-сети Вконтакте.\n\nВерсия: 1.0"));
        // Every line of the text is seen whole in its box.
        const QRect needed = about.Label2->fontMetrics().boundingRect(
            about.Label2->rect(), Qt::AlignLeft | Qt::AlignTop, about.Label2->text());
        if (realFonts())
            QVERIFY2(needed.width() <= 145 && needed.height() <= 105,
                 qPrintable(QStringLiteral("%1x%2 in %3, %4 px")
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(about.Label2->font().family())
                                .arg(about.Label2->font().pixelSize())));
        QCOMPARE(about.Image1->geometry(), QRect(224, -8, 302, 206));
        const QPixmap picture(QStringLiteral(":/pictures/about.png"));
        QVERIFY(!picture.isNull());
        QCOMPARE(about.Image1->pixmap().size(), picture.size().scaled(302, 206, Qt::KeepAspectRatio));
        QVERIFY(about.Image1->pixmap().hasAlphaChannel());
    }

    void settingsMenuPopsUpBelowItsButton()
    {
        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();
        form.move(60, 40);
        QTRY_COMPARE(form.frameGeometry().topLeft(), QPoint(60, 40));

        form.SpeedButton8Click();
        QVERIFY(form.PopupMenu2->isVisible());
        // 279 right of and 50 below the window's outer top-left corner.
        QCOMPARE(form.PopupMenu2->pos(), QPoint(60 + 279, 40 + 50));
        QCOMPARE(form.settingsMenuPoint(), QPoint(60 + 279, 40 + 50));
        form.PopupMenu2->hide();
    }

    void toolbarOpensTheOtherWindows()
    {
        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();
        QTest::mouseClick(form.SpeedButton7, Qt::LeftButton);
        QVERIFY(app->form3().isVisible());
        QTest::mouseClick(form.SpeedButton9, Qt::LeftButton);
        QVERIFY(app->program->form4()->isVisible());

        // "Провести проверку" leaves the member browser open ...
        form.MenuItem14Click();
        QVERIFY(form.checks().isRunning());
        QVERIFY(app->form3().isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(app->idle(), LongWaitMs);
        // ... "Проверка" closes it first.
        QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);
        QVERIFY(form.checks().isRunning());
        QVERIFY(!app->form3().isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(app->messages(), (QStringList{noChanges(), noChanges()}), LongWaitMs);
        QCOMPARE(app->checkLines(), 2);
    }

    // ---- The event list ----------------------------------------------------

    void eventLineOpensItsMembersPage_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<QString>("opened"); // empty: nothing opened

        QTest::newRow("joined") << QByteArray("---вошел Анна Смирнова (/id42)") << QByteArray("/id42")
                                << "http://vk.com/id42";
        QTest::newRow("left") << QByteArray("---вышел Иван (/durov)") << QByteArray("/durov") << "http://vk.com/durov";
        QTest::newRow("name with parentheses")
            << QByteArray("---вышел Анна (Аня) Смирнова (/anna.s)") << QByteArray("/anna.s") << "http://vk.com/anna.s";
        QTest::newRow("name with a closing parenthesis")
            << QByteArray("---вошел Пётр :) (/id7)") << QByteArray("/id7") << "http://vk.com/id7";
        QTest::newRow("member line without a link") << QByteArray("---вышел Никто ()") << QByteArray() << QString();
        QTest::newRow("link to another host")
            << QByteArray("---вошел Спам (http://evil.example/x)") << QByteArray("http://evil.example/x") << QString();
        QTest::newRow("link without its slash") << QByteArray("---вошел Спам (evil.example)")
                                                << QByteArray("evil.example") << QString();
        QTest::newRow("check line") << QByteArray("9:05:07: проведена проверка.") << QByteArray("/id1") << QString();
        QTest::newRow("separator") << QByteArray() << QByteArray() << QString();
        QTest::newRow("interval line") << QByteArray("Интервал проверки успешно изменен...") << QByteArray()
                                       << QString();
    }

    void eventLineOpensItsMembersPage()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, link);
        QFETCH(QString, opened);

        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();
        form.appendEvent("9:00:00: проведена проверка.");
        form.appendEvent(line, link);
        form.appendEvent(QByteArray());
        const QModelIndex row1 = form.ListBox3->model()->index(1, 0);
        QCOMPARE(row1.data().toString(), QString::fromUtf8(line)); // the text as written
        QCOMPARE(row1.data(TForm1::LinkRole).toByteArray(), link);

        // Nothing selected: nothing opens.
        form.ListBox3DblClick();
        QVERIFY(app->ui->openedUrls.isEmpty());

        // A real double-click on the line.
        form.show();
        const QRect rect = form.ListBox3->visualRect(row1);
        QTest::mouseClick(form.ListBox3->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(form.ListBox3->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(form.ListBox3->currentIndex().row(), 1);
        if (opened.isEmpty())
            QCOMPARE(app->ui->openedUrls, QList<QUrl>());
        else
            QCOMPARE(app->ui->openedUrls, QList<QUrl>{QUrl(opened)});
    }

    void eventLinesAndStatusArePlainText()
    {
        auto app = std::make_unique<Installation>(*site);
        app->watch("vk.com/<b>alpha</b>");
        app->saveSnapshot(generated(3));
        QVERIFY(app->start());
        QCOMPARE(app->form1().Label1->text(), QStringLiteral("Отслеживаемое сообщество: vk.com/<b>alpha</b>"));
        QCOMPARE(app->form1().Label1->textFormat(), Qt::PlainText);
    }

    // ---- Checks ------------------------------------------------------------

    void checkReportsWhoLeftAndJoined()
    {
        // The snapshot as the site lists it now; two members are replaced
        // when the check reads the first page.
        site->setMembers(QStringLiteral("alpha"), padded(120));
        site->setConf(QStringLiteral("alpha"), "churn 2\n");
        auto app = std::make_unique<Installation>(*site);
        app->watch("vk.com/alpha");
        app->saveSnapshot(padded(120));
        QVERIFY(app->start());
        TForm1 &form = app->form1();

        form.SpeedButton6Click();
        QTRY_COMPARE_WITH_TIMEOUT(app->messages().size(), 1, LongWaitMs);
        QVERIFY(app->idle());
        QCOMPARE(app->messages().first(), QStringLiteral("Проверка завершена!\r\nВышедших: 2\r\nНовых: 2"));

        const Members before = padded(120);
        const Members after = siteMembers(*site, QStringLiteral("alpha"));
        QCOMPARE(after.size(), 120);
        QStringList expected{QString()}; // the check line, compared apart
        for (const auto &member : before)
            if (!after.contains(member))
                expected.append(QStringLiteral("---вышел %1 (%2)").arg(QString::fromUtf8(member.second),
                                                                       QString::fromUtf8(member.first)));
        for (const auto &member : after)
            if (!before.contains(member))
                expected.append(QStringLiteral("---вошел %1 (%2)").arg(QString::fromUtf8(member.second),
                                                                       QString::fromUtf8(member.first)));
        expected.append(QString());
        QCOMPARE(expected.size(), 6);

        QStringList events = app->events();
        QVERIFY(events.first().endsWith(QStringLiteral(": проведена проверка.")));
        events[0].clear();
        QCOMPARE(events, expected);

        // The new snapshot is saved and shown.
        QCOMPARE(app->read(QStringLiteral("last.txt")), crlfLines(namesOf(after)));
        QCOMPARE(app->read(QStringLiteral("last_ids.txt")), crlfLines(linksOf(after)));
        QCOMPARE(app->context().state.snapshotNames, namesOf(after));
        QCOMPARE(app->form3().ListBox1->model()->rowCount(), 120);
        QCOMPARE(app->form3().ListBox1->model()->index(119, 0).data().toString(), QString::fromUtf8(after.last().second));
        // Handed over by the check as it was written, its search keys made on
        // the reading's thread: not read from the files again.
        const MemberSnapshot &shown = *app->form3().shownView().snapshot;
        QVERIFY(shown.names().isSharedWith(app->context().state.snapshotNames));
        QVERIFY(shown.links().isSharedWith(app->context().state.currentLinks));
        QVERIFY(shown.keysReady());

        // The left line opens the page of the member who left.
        form.ListBox3->setCurrentIndex(form.ListBox3->model()->index(1, 0));
        form.ListBox3DblClick();
        const qsizetype open = expected.at(1).lastIndexOf('(');
        QCOMPARE(app->ui->openedUrls,
                 QList<QUrl>{QUrl(QStringLiteral("http://vk.com") + expected.at(1).mid(open + 1).chopped(1))});
    }

    void statusLineFollowsTheReading()
    {
        site->setMembers(QStringLiteral("alpha"), generated(120));
        site->setConf(QStringLiteral("alpha"), "slow 2 1500\n"); // the third page keeps the reading going
        auto app = std::make_unique<Installation>(*site);
        app->watch("vk.com/alpha");
        app->saveSnapshot(generated(120));
        QVERIFY(app->start());
        TForm1 &form = app->form1();

        form.MenuItem14Click();
        QCOMPARE(form.TrayIcon1->toolTip(), QStringLiteral("Kessamont — идёт проверка..."));
        QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), QStringLiteral("Проверка: страница 2, найдено участников: 95"),
                                  LongWaitMs);
        QCOMPARE(form.TrayIcon1->toolTip(), QStringLiteral("Kessamont — идёт проверка..."));
        QTRY_VERIFY_WITH_TIMEOUT(app->idle(), LongWaitMs);
        QCOMPARE(form.Label1->text(), QStringLiteral("Отслеживаемое сообщество: vk.com/alpha"));
        QCOMPARE(form.TrayIcon1->toolTip(), QStringLiteral("Kessamont"));
    }

    // Below the community, what the watch stands at: the source, the last
    // list's members and time, the next automatic check; each line whole in
    // the window, or whole in its tooltip.
    void stateLineTellsWhereTheWatchStands()
    {
        auto app = watching(7200000);
        QVERIFY(app);
        TForm1 &form = app->form1();
        QTRY_VERIFY_WITH_TIMEOUT(app->idle() && !form.checks().preparing(), LongWaitMs);
        const QFileInfo list(app->file(QStringLiteral("last.txt")));
        const QString listTime = list.lastModified().toString(
            list.lastModified().date() == QDate::currentDate() ? QStringLiteral("HH:mm") : QStringLiteral("dd.MM HH:mm"));
        const QString next = QDateTime::currentDateTime().addMSecs(form.Timer1->remainingTime()).toString(QStringLiteral("HH:mm"));
        QCOMPARE(form.stateText(),
                 QStringLiteral("Через сайт: 10 участников на %1 · следующая проверка в %2").arg(listTime, next));
        if (realFonts()) {
            QCOMPARE(form.Label2->text(), form.stateText());
            QCOMPARE(form.Label2->toolTip(), QString()); // it fits
        }
        QVERIFY(form.Label2->fontMetrics().horizontalAdvance(form.Label2->text()) <= form.Label2->width());

        // A check that finds other members shows their count.
        for (const auto &[count, words] : {std::pair{21, "21 участник на "}, std::pair{12, "12 участников на "},
                                           std::pair{3, "3 участника на "}}) {
            site->setMembers(QStringLiteral("alpha"), generated(count));
            form.MenuItem14Click();
            QTRY_VERIFY_WITH_TIMEOUT(app->idle(), LongWaitMs);
            QVERIFY2(form.stateText().startsWith(QStringLiteral("Через сайт: ") + QString::fromUtf8(words)),
                     qPrintable(form.stateText()));
        }

        // The source follows the state; checks that wait for a restart say so.
        form.checks().stopAll();
        app->context().state.source = MemberSourceKind::Api;
        form.appendEvent("Выбран другой источник");
        QVERIFY2(form.stateText().startsWith(QStringLiteral("Через VK API: 3 участника на ")),
                 qPrintable(form.stateText()));
        QVERIFY(form.stateText().endsWith(QStringLiteral(" · проверки остановлены")));
        if (realFonts())
            QCOMPARE(form.Label2->text(), form.stateText());

        if (realFonts())
            QVERIFY(form.Label2->isVisibleTo(&form));

        // An address too long for one line takes the second as well, whole in
        // the tooltip; the state gives way until it is short again.
        const QByteArray longAddress = "vk.com/" + QByteArray(100, 'a');
        QVERIFY(files::writeLines(app->file(QStringLiteral("settings.isf")), {longAddress, "7200000"}));
        form.FormShow();
        const QString status = QStringLiteral("Отслеживаемое сообщество: ") + QString::fromLatin1(longAddress);
        QCOMPARE(form.Label1->text(), status);
        QCOMPARE(form.Label1->toolTip(), status);
        QVERIFY(!form.Label2->isVisibleTo(&form));
        QVERIFY(files::writeLines(app->file(QStringLiteral("settings.isf")), {"vk.com/alpha", "7200000"}));
        form.FormShow();
        if (realFonts())
            QVERIFY(form.Label2->isVisibleTo(&form) && form.Label1->toolTip().isEmpty());
    }

    // An event line wider than the list is shown whole in a tooltip that
    // wraps it; a line that fits has the list's own hint.
    void aLongEventLineIsShownWhole()
    {
        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();
        QTRY_VERIFY_WITH_TIMEOUT(app->idle(), LongWaitMs);
        const int before = form.events().rowCount();
        const QString longLine = QStringLiteral("Первый список участников не получен: ") + QString(40, QChar(u'ж'))
                                 + QStringLiteral(" конец строки");
        form.appendEvent(QByteArrayLiteral("12:00:00: проведена проверка."));
        form.appendEvent(longLine.toUtf8());
        form.ListBox3->scrollToTop();
        form.ListBox3->horizontalScrollBar()->setValue(0);

        const auto tipAt = [&](int row) {
            QToolTip::hideText();
            const QRect rect = form.ListBox3->visualRect(form.events().index(row));
            const QPoint pos = rect.center();
            QHelpEvent help(QEvent::ToolTip, pos, form.ListBox3->viewport()->mapToGlobal(pos));
            QCoreApplication::sendEvent(form.ListBox3->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        form.ListBox3->scrollTo(form.events().index(before + 1));
        const QString tip = tipAt(before + 1);
        QVERIFY2(tip.contains(longLine), qPrintable(tip));
        if (realFonts()) // a line that fits keeps the list's hint
            QVERIFY(!tipAt(before).contains(QStringLiteral("проведена проверка")));
    }

    void secondCheckIsNotStartedWhileOneRuns()
    {
        site->setConf(QStringLiteral("alpha"), "slow 0 1500\n"); // the first page keeps the reading going
        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();

        form.SpeedButton6Click();
        QVERIFY(form.checks().isRunning());
        QTest::mouseClick(form.SpeedButton6, Qt::LeftButton);
        form.MenuItem14Click();
        form.Timer1Timer();
        form.MenuItem6->trigger(); // "2 часа" still sets the interval and says so
        QVERIFY(form.checks().isRunning());
        QCOMPARE(form.Timer1->interval(), 7200000);
        QCOMPARE(app->read(QStringLiteral("settings.isf")), QByteArray("vk.com/alpha\r\n7200000\r\n"));

        QTRY_VERIFY_WITH_TIMEOUT(app->idle(), LongWaitMs);
        QCOMPARE(app->checkLines(), 1);
        QCOMPARE(app->messages(), QStringList{noChanges()});
        QCOMPARE(app->events().mid(1), (QStringList{IntervalChangedLine, QString()}));
        QCOMPARE(app->memberPageRequests(), (QStringList{"alpha@0", "alpha@45"})); // one reading
    }

    // Timer ticks and menu commands are delivered while the summary box is
    // open; none of them may start a second check or a second box.
    void nothingStartsWhileTheSummaryBoxIsOpen_data()
    {
        QTest::addColumn<bool>("snapshotSaved");
        QTest::addColumn<QString>("summary");
        QTest::newRow("comparing check") << true << noChanges();
        QTest::newRow("check that takes the snapshot")
            << false << QStringLiteral("Список участников сохранён (участников: 10). Изменения покажет следующая проверка.");
    }
    void nothingStartsWhileTheSummaryBoxIsOpen()
    {
        QFETCH(bool, snapshotSaved);
        QFETCH(QString, summary);
        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();
        if (!snapshotSaved) {
            QFile::remove(app->file(QStringLiteral("last.txt")));
            QFile::remove(app->file(QStringLiteral("last_ids.txt")));
        }
        bool insideTheBox = false;
        bool runningInside = false;
        bool readingInside = true;
        app->ui->whileOpen = [&](const Box &box) {
            if (box.kind != Box::Kind::Message || insideTheBox)
                return;
            insideTheBox = true;
            runningInside = form.checks().isRunning();
            form.Timer1Timer();
            form.MenuItem14Click();
            form.SpeedButton6Click();
            form.MenuItem8Click(); // sets the interval, starts nothing
            readingInside = app->context().scrape.isRunning();
        };

        form.MenuItem14Click();
        QTRY_VERIFY_WITH_TIMEOUT(app->idle(), LongWaitMs);
        QVERIFY(insideTheBox);
        QVERIFY(runningInside);
        QVERIFY(!readingInside);
        QCOMPARE(app->checkLines(), 1);
        QCOMPARE(app->messages(), QStringList{summary});
        QCOMPARE(app->memberPageRequests(), (QStringList{"alpha@0", "alpha@45"})); // one reading
        QCOMPARE(form.Timer1->interval(), 1800000);

        // Once the box is closed, checks start again.
        app->ui->whileOpen = nullptr;
        form.MenuItem14Click();
        QTRY_COMPARE_WITH_TIMEOUT(app->messages().size(), 2, LongWaitMs);
        QCOMPARE(app->checkLines(), 2);
    }

    // A check that takes the missing snapshot counts in a run of failures
    // like any other check.
    void checkTakingTheSnapshotEndsARunOfFailures()
    {
        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();
        QFile::remove(app->file(QStringLiteral("last.txt")));
        QFile::remove(app->file(QStringLiteral("last_ids.txt")));
        site->setConf(QStringLiteral("alpha"), "status 0 500\n");
        for (int i = 1; i <= 2; ++i) {
            form.Timer1Timer();
            QTRY_VERIFY_WITH_TIMEOUT(app->idle(), LongWaitMs);
            QCOMPARE(app->checkLines(), i);
        }
        QVERIFY(app->context().state.failingReason.has_value());
        QVERIFY(!app->exists(QStringLiteral("last.txt")));

        site->setConf(QStringLiteral("alpha"), {});
        form.Timer1Timer();
        QTRY_VERIFY_WITH_TIMEOUT(app->idle(), LongWaitMs);
        const QString taken =
            QStringLiteral("Список участников сохранён (участников: 10). Изменения покажет следующая проверка.");
        const QStringList events = app->events();
        QCOMPARE(events.size(), 3 * 3 + 1);
        QVERIFY(events.at(6).endsWith(QStringLiteral(": проведена проверка.")));
        QCOMPARE(events.mid(7), (QStringList{QStringLiteral("Проверки снова проходят."), taken, QString()}));
        QCOMPARE(app->messages(), QStringList{taken});
        QVERIFY(!app->context().state.failingReason.has_value());
    }

    // ---- Interval items ----------------------------------------------------

    void intervalItemSetsTimerFileAndChecks_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("interval");
        QTest::newRow("30 минут") << "MenuItem4" << 1800000;
        QTest::newRow("1 час") << "MenuItem5" << 3600000;
        QTest::newRow("2 часа") << "MenuItem6" << 7200000;
        QTest::newRow("6 часов is six hours") << "MenuItem7" << 21600000;
        QTest::newRow("12 часов") << "MenuItem8" << 43200000;
        QTest::newRow("24 часа") << "MenuItem9" << 86400000;
    }

    void intervalItemSetsTimerFileAndChecks()
    {
        QFETCH(QString, item);
        QFETCH(int, interval);

        auto app = watching(600000, "kept line\r\n");
        QVERIFY(app);
        TForm1 &form = app->form1();
        QAction *action = form.findChild<QAction *>(item);
        QVERIFY(action);
        QCOMPARE(action->parent() ? form.MenuItem3Menu->actions().contains(action) : false, true);

        QCOMPARE(form.IntervalGroup->checkedAction(), nullptr); // ten minutes: none of the six
        action->trigger();
        QCOMPARE(form.Timer1->interval(), interval);
        QCOMPARE(form.IntervalGroup->checkedAction(), action);
        QVERIFY(form.Timer1->isActive());
        QCOMPARE(app->read(QStringLiteral("settings.isf")),
                 "vk.com/alpha\r\n" + QByteArray::number(interval) + "\r\nkept line\r\n");
        QCOMPARE(app->events().first(), IntervalChangedLine);
        // ... and a check at once.
        QVERIFY(form.checks().isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(app->messages(), QStringList{noChanges()}, LongWaitMs);
        QCOMPARE(app->checkLines(), 1);
        QVERIFY(app->events().at(1).endsWith(QStringLiteral(": проведена проверка.")));
    }

    void sameIntervalKeepsTheCountdown()
    {
        auto app = watching(7200000);
        QVERIFY(app);
        TForm1 &form = app->form1();
        const int timer = form.Timer1->timerId();
        form.MenuItem10Click(); // "2 часа", the interval in force
        QCOMPARE(form.Timer1->timerId(), timer);
        QCOMPARE(app->events().first(), IntervalChangedLine);
        QVERIFY(form.checks().isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(app->idle(), LongWaitMs);
    }

    // ---- Change of community -----------------------------------------------

    void changeOfCommunityLoopsUntilFoundAndRestarts()
    {
        auto app = watching(43200000, "kept line\r\n");
        QVERIFY(app);
        TForm1 &form = app->form1();
        app->ui->setNextAnswer(QStringLiteral("nosuch"));
        app->ui->setNextAnswer(QStringLiteral("vk.com/nosuch")); // OK on the pre-filled text
        app->ui->setNextAnswer(QStringLiteral("VK.COM/beta"));   // capitals do not count: prefixed
        app->ui->setNextAnswer(QStringLiteral("beta"));

        form.MenuItem2->trigger();

        QList<Box> boxes = app->ui->boxes;
        QCOMPARE(boxes.size(), 8);
        const QStringList expectedInitial{"", "vk.com/nosuch", "vk.com/nosuch", "vk.com/VK.COM/beta"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(boxes.at(2 * i).kind, Box::Kind::Prompt);
            QCOMPARE(boxes.at(2 * i).caption, QStringLiteral("Сменить группу"));
            QCOMPARE(boxes.at(2 * i).text, QStringLiteral("Введите адрес группы"));
            QCOMPARE(boxes.at(2 * i).initial, expectedInitial.at(i));
        }
        QCOMPARE(app->errors(), (QStringList{NotFound, NotFound, NotFound}));
        QCOMPARE(app->messages(), QStringList{RestartText});
        QCOMPARE(boxes.last().kind, Box::Kind::Message);

        QCOMPARE(app->read(QStringLiteral("settings.isf")), QByteArray("vk.com/beta\r\n43200000\r\nkept line\r\n"));
        QVERIFY(!app->exists(QStringLiteral("last.txt")));
        QVERIFY(!app->exists(QStringLiteral("last_ids.txt")));
        QCOMPARE(app->ui->startedPrograms, QStringList{QCoreApplication::applicationFilePath()});
        // Until the restart this instance still watches the old community.
        QCOMPARE(app->context().state.communityAddress, QByteArray("vk.com/alpha"));
        // A rejected address never reaches the file, and nothing else was read.
        QVERIFY(app->memberPageRequests().isEmpty());
    }

    void cancelledChangeChangesNothing()
    {
        auto app = watching();
        QVERIFY(app);
        const QByteArray settingsBefore = app->read(QStringLiteral("settings.isf"));
        app->ui->setNextAnswer(QStringLiteral("nosuch"));
        app->ui->setNextAnswer(std::nullopt); // cancel at the second prompt

        app->form1().MenuItem2Click();

        QCOMPARE(app->errors(), QStringList{NotFound});
        QCOMPARE(app->read(QStringLiteral("settings.isf")), settingsBefore);
        QVERIFY(app->exists(QStringLiteral("last.txt")));
        QVERIFY(app->exists(QStringLiteral("last_ids.txt")));
        QVERIFY(app->ui->startedPrograms.isEmpty());
        QVERIFY(app->messages().isEmpty());
        // Checks go on as before.
        app->form1().MenuItem14Click();
        QTRY_COMPARE_WITH_TIMEOUT(app->messages(), QStringList{noChanges()}, LongWaitMs);
    }

    // An empty or blank address is no community ("vk.com/" is not probed):
    // the prompt comes again with what was typed, and nothing changes.
    void blankCommunityIsAskedForAgain()
    {
        auto app = watching();
        QVERIFY(app);
        const QByteArray settingsBefore = app->read(QStringLiteral("settings.isf"));
        site->clearRequests();
        app->ui->setNextAnswer(QString());
        app->ui->setNextAnswer(QStringLiteral(" \t "));
        app->ui->setNextAnswer(std::nullopt);

        app->form1().MenuItem2Click();

        const QString noAddress = QStringLiteral("Не указано сообщество|Введите ссылку на сообщество");
        QCOMPARE(app->errors(), (QStringList{noAddress, noAddress}));
        QStringList initial;
        for (const Box &box : app->ui->boxes)
            if (box.kind == Box::Kind::Prompt)
                initial.append(box.initial);
        QCOMPARE(initial, (QStringList{"", "", " \t "}));
        QVERIFY(site->requests().isEmpty());
        QCOMPARE(app->read(QStringLiteral("settings.isf")), settingsBefore);
        QVERIFY(app->exists(QStringLiteral("last.txt")));
        QVERIFY(app->ui->startedPrograms.isEmpty());
    }

    void failedRestartKeepsRunningWithoutChecks()
    {
        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();
        app->ui->setStartSucceeds(false);
        app->ui->setNextAnswer(QStringLiteral("beta"));

        form.MenuItem2Click();

        QCOMPARE(app->messages(), QStringList{RestartText});
        QCOMPARE(app->errors().size(), 1);
        QVERIFY(app->errors().first().startsWith(QStringLiteral("Ошибка перезапуска|")));
        QCOMPARE(app->read(QStringLiteral("settings.isf")), QByteArray("vk.com/beta\r\n3600000\r\n"));
        QVERIFY(!app->exists(QStringLiteral("last.txt")));

        // No check of the old community may write its members into the new
        // community's first snapshot: none starts, automatic or asked for.
        site->clearRequests();
        form.Timer1Timer();
        form.Timer2Timer();
        form.SpeedButton6Click();
        form.MenuItem14Click();
        form.MenuItem8Click(); // the interval is still stored
        QVERIFY(app->idle());
        QCOMPARE(app->checkLines(), 0);
        QVERIFY(app->events().contains(StoppedLine));
        QVERIFY(!app->exists(QStringLiteral("last.txt")));
        QVERIFY(app->memberPageRequests().isEmpty());
        QCOMPARE(app->read(QStringLiteral("settings.isf")), QByteArray("vk.com/beta\r\n1800000\r\n"));
    }

    void changeOfCommunityDropsTheCheckUnderWay()
    {
        site->setConf(QStringLiteral("alpha"), "slow 0 1500\n");
        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();
        form.MenuItem14Click();
        QVERIFY(form.checks().isRunning());
        app->ui->setNextAnswer(QStringLiteral("beta"));

        form.MenuItem2Click();

        QVERIFY(app->idle());
        QVERIFY(!app->exists(QStringLiteral("last.txt")));
        QVERIFY(!app->exists(QStringLiteral("last_ids.txt")));
        QCOMPARE(app->messages(), QStringList{RestartText}); // no summary of the dropped check
        QCOMPARE(app->events().size(), 3);
        QCOMPARE(app->events().at(1), Interrupted);
        QCOMPARE(app->ui->startedPrograms.size(), 1);
    }

    // A change of community waits until the reading under way has really
    // ended, a snapshot write it began included, however long that takes;
    // then the old snapshot goes whole: both files, the write's marker and its
    // new files. Nothing of the old community can come back at the new one's
    // first check.
    void changeOfCommunityWaitsForTheSnapshotWriteUnderWay()
    {
        auto app = watching();
        QVERIFY(app);
        TForm1 &form = app->form1();
        site->setMembers(QStringLiteral("alpha"), generated(12)); // the check writes a new snapshot
        // The write stops between its two renames until the gate opens.
        struct Gate
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool reached = false;
            bool open = false;
        };
        auto gate = std::make_shared<Gate>();
        setSnapshotFaultHook([gate](SnapshotStep step) {
            if (step == SnapshotStep::RenameLinks) {
                std::unique_lock lock(gate->mutex);
                gate->reached = true;
                gate->changed.notify_all();
                gate->changed.wait(lock, [&gate] { return gate->open; });
            }
            return SnapshotFault{};
        });
        const auto openGate = [gate] {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
            gate->changed.notify_all();
        };
        const auto noHook = qScopeGuard([openGate] {
            openGate();
            setSnapshotFaultHook({});
        });
        const auto reached = [gate] {
            std::lock_guard lock(gate->mutex);
            return gate->reached;
        };
        form.MenuItem14Click();
        QTRY_VERIFY_WITH_TIMEOUT(reached(), LongWaitMs);
        QVERIFY(app->exists(SnapshotCommitMarker));

        // While the write is held, the change touches nothing; the window
        // keeps answering meanwhile.
        bool untouchedWhileHeld = false;
        QTimer::singleShot(500, &form, [&] {
            untouchedWhileHeld = app->read(QStringLiteral("settings.isf")).startsWith("vk.com/alpha")
                                 && app->exists(QStringLiteral("last.txt")) && app->exists(SnapshotCommitMarker)
                                 && app->ui->startedPrograms.isEmpty();
            openGate();
        });
        app->ui->setNextAnswer(QStringLiteral("beta"));
        form.MenuItem2Click();

        QVERIFY(untouchedWhileHeld);
        QVERIFY(app->idle());
        QCOMPARE(app->read(QStringLiteral("settings.isf")), QByteArray("vk.com/beta\r\n3600000\r\n"));
        for (const QString &name : {QStringLiteral("last.txt"), QStringLiteral("last_ids.txt"), SnapshotCommitMarker,
                                    SnapshotNamesTemporary, SnapshotLinksTemporary})
            QVERIFY2(!app->exists(name), qPrintable(name));
        QCOMPARE(app->ui->startedPrograms.size(), 1);
        QCOMPARE(app->messages().last(), RestartText);
    }

    // The new address is probed only once the reading under way has ended:
    // never two downloads at once. Cancelling the change lets checks go on.
    void probeOfANewAddressWaitsForTheReadingUnderWay()
    {
        site->setMembers(QStringLiteral("alpha"), generated(60));
        site->setConf(QStringLiteral("alpha"), "slow 0 1500\n"); // the reading is still on its first page
        auto app = std::make_unique<Installation>(*site);
        app->watch("vk.com/alpha");
        app->saveSnapshot(generated(60));
        QVERIFY(app->start());
        TForm1 &form = app->form1();
        form.MenuItem14Click();
        QTRY_COMPARE_WITH_TIMEOUT(app->memberPageRequests(), QStringList{"alpha@0"}, LongWaitMs);
        QVERIFY(form.checks().isRunning());
        app->ui->setNextAnswer(QStringLiteral("nosuch"));
        app->ui->setNextAnswer(std::nullopt); // then cancel
        bool probed = false;
        bool idleAtTheAnswer = false;
        QStringList eventsAtTheAnswer;
        bool idleAfterATick = false;
        app->ui->whileOpen = [&](const Box &box) {
            if (box.kind != Box::Kind::Error)
                return;
            // The probe has answered: the reading had ended before it.
            probed = true;
            idleAtTheAnswer = app->idle();
            eventsAtTheAnswer = app->events().mid(1);
            // While the address is being settled no check starts.
            form.Timer1Timer();
            idleAfterATick = app->idle();
        };

        form.MenuItem2Click();

        QVERIFY(probed);
        QVERIFY(idleAtTheAnswer);
        QCOMPARE(eventsAtTheAnswer, (QStringList{Interrupted, QString()}));
        QVERIFY(idleAfterATick);
        QCOMPARE(app->errors(), QStringList{NotFound});
        QCOMPARE(app->memberPageRequests(), QStringList{"alpha@0"}); // the reading went no further
        QVERIFY(app->messages().isEmpty());
        QCOMPARE(app->read(QStringLiteral("last.txt")), crlfLines(namesOf(generated(60))));

        // Checks go on as before.
        app->ui->whileOpen = nullptr;
        site->setConf(QStringLiteral("alpha"), {});
        form.Timer1Timer();
        QTRY_COMPARE_WITH_TIMEOUT(app->messages(), QStringList{noChanges()}, LongWaitMs);
        QCOMPARE(app->checkLines(), 2);
    }
};

KESSAMONT_TEST_MAIN(AppMainWindowTest)
#include "app_mainwindow_test.moc"
