// The source of the member list as the user chooses it: the mobile pages or
// the network's API with an access key, in the setup dialog (TForm2) and in
// the settings menu's dialog (SourceDialog); the key's file read at start-up;
// the key checked with the API against the fake site over real TLS through
// the real wget; and the key kept out of every other file, box, event line
// and message of the program.

#include "TestMain.h"
#include "AccessKeyFile.h"
#include "ApiSourceCheck.h"
#include "MemberCheck.h"
#include "SourceDialog.h"
#include "Unit2.h"
#include "app_test_support.h"

#include <QButtonGroup>
#include <QDirIterator>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace kessamont;
using namespace apptest;

namespace {

// Keys that the fake site's API accepts, and one it refuses. Compared with
// QVERIFY only: a failed comparison must not print a key.
const QByteArray GoodKey = QByteArrayLiteral("kessamont-test-key-1");
const QByteArray OtherKey = QByteArrayLiteral("kessamont-test-key-2");
const QByteArray WrongKey = QByteArrayLiteral("kessamont-wrong-key");

// Under Wine, wget.exe now and then gives up a TLS connection by itself: the
// client sends that request again, and the site may have seen it already.
#ifdef Q_OS_WIN
constexpr int TlsRetrySlack = 4;
#else
constexpr int TlsRetrySlack = 0;
#endif

const QString KeyFile = accesskey::FileName;
const QString ApiDemoFound = QStringLiteral("Сообщество «Демо-сообщество», участников: 3 (ключ сообщества)");
const QString KeyUnreadableLine = QStringLiteral("Проверки остановлены: ключ доступа VK API не прочитан. Укажите его "
                                                 "заново: «Настройки» → «Источник списка участников…».");

// Every message the program (Qt included) writes to the console.
QByteArray &printed()
{
    static QByteArray all;
    return all;
}

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    printed() += text.toUtf8() + '\n';
}

bool holdsAnyKey(const QByteArray &bytes)
{
    return bytes.contains(GoodKey) || bytes.contains(OtherKey) || bytes.contains(WrongKey);
}

// The files of the folder (and below) that hold a key, the key's own file
// left out where it may: on Linux it holds the key as text.
QStringList filesHoldingAKey(const QDir &folder)
{
    QStringList out;
    QDirIterator it(folder.absolutePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
#ifndef Q_OS_WIN
        if (QFileInfo(path).fileName() == KeyFile)
            continue;
#endif
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && holdsAnyKey(file.readAll()))
            out.append(QFileInfo(path).fileName());
    }
    return out;
}

// Whether the key file gives `key`; on Linux it is readable by its owner alone.
bool keyFileHolds(const QString &path, const QByteArray &key)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || (info.st_mode & 0777) != 0600)
        return false;
#endif
    const accesskey::Read read = accesskey::read(path);
    return read.ok() && read.key == key;
}

QStringList errorTexts(const RecordingUiServices &ui)
{
    QStringList out;
    for (const Box &box : ui.boxes)
        if (box.kind == Box::Kind::Error)
            out.append(box.caption + '|' + box.text);
    return out;
}

// The setup dialog of a first run, alone, over a folder of its own.
struct SetupOnly
{
    QTemporaryDir dir;
    AppContext context{QDir(dir.path())};
    std::unique_ptr<TForm2> form;

    SetupOnly() { form = std::make_unique<TForm2>(context); }
    QString file(const QString &name) const { return context.file(name); }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    void chooseApi(const QString &address, const QByteArray &typedKey)
    {
        form->RadioButton2->click();
        form->LabeledEdit1->setText(address);
        form->Edit1->setText(QString::fromLatin1(typedKey));
    }
};

} // namespace

class SourceChoiceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;
    RecordingUiServices *ui = nullptr; // for the tests without an Installation
    int apiSeen = 0;

    // From here on the site's requests are counted afresh.
    void markRequests()
    {
        site->clearRequests();
        apiSeen = int(site->apiRequests().size());
    }
    // The API requests that reached the site since the mark.
    int newApiRequests() const { return int(site->apiRequests().size()) - apiSeen; }
    // Those of them that the API answered with an error.
    int newApiErrors() const
    {
        int errors = 0;
        for (const FakeSite::ApiRequest &request : site->apiRequests().mid(apiSeen))
            errors += request.outcome != "ok" ? 1 : 0;
        return errors;
    }
    // The requests of the mobile site since the mark (not the API's tunnels).
    QStringList pageRequests() const
    {
        QStringList out;
        for (const QString &request : site->requests())
            if (!request.startsWith(QStringLiteral("CONNECT ")) && !request.startsWith(QStringLiteral("POST /method/")))
                out.append(request);
        return out;
    }

    // A watching installation: `address` registered, its snapshot saved, and
    // with the API its key file. The deferred check is off.
    std::unique_ptr<Installation> watching(const QByteArray &address, const Members &snapshot,
                                           const QByteArray &key = {})
    {
        auto app = std::make_unique<Installation>(*site);
        app->watch(address);
        app->saveSnapshot(snapshot);
        if (!key.isEmpty() && !accesskey::write(app->file(KeyFile), key))
            return nullptr;
        if (!app->start())
            return nullptr;
        markRequests();
        return app;
    }

    void useRecordingUi()
    {
        auto services = std::make_unique<RecordingUiServices>();
        ui = services.get();
        UiServices::install(std::move(services));
    }

    // Everything the program showed or said holds no key.
    static void verifyNoKeyShown(const RecordingUiServices &ui, const QStringList &events = {})
    {
        for (const Box &box : ui.boxes)
            QVERIFY2(!holdsAnyKey((box.caption + box.text + box.initial).toUtf8()), qPrintable(box.caption));
        for (const QString &line : events)
            QVERIFY2(!holdsAnyKey(line.toUtf8()), "an event line holds the key");
    }

private slots:
    void initTestCase()
    {
        initAppResources();
        qInstallMessageHandler(recordMessage);
        site = std::make_unique<FakeSite>(FakeSite::Api::OverTls);
        QVERIFY2(site->isRunning(), qPrintable(site->error()));
        site->routeProcessTraffic();
        site->setApiConf("key " + GoodKey + "\nkey " + OtherKey + "\nrate_limit 0\n");
        site->setMembers(QStringLiteral("club1"), padded(3));
        site->setMembers(QStringLiteral("kessamont_demo"), padded(3));
        site->setApiCommunity(QStringLiteral("kessamont_demo"), "id 4242\nname Демо-сообщество\n");
        site->setMembers(QStringLiteral("hiddenclub"), padded(2));
        site->setApiCommunity(QStringLiteral("hiddenclub"), "name Тайный клуб\nhidden 15\n");
        site->setMembers(QStringLiteral("closedclub"), padded(2));
        site->setApiCommunity(QStringLiteral("closedclub"), "name Закрытый клуб\nclosed 1\n");
        site->setApiCommunity(QStringLiteral("goneclub"), "deactivated deleted\n");
    }

    void cleanupTestCase()
    {
        site.reset();
        qInstallMessageHandler(nullptr);
        // Nothing the program wrote to the console held a key.
        QVERIFY(!holdsAnyKey(printed()));
    }

    void init() { markRequests(); }

    void cleanup()
    {
        if (ui) {
            UiServices::install(nullptr);
            ui = nullptr;
        }
    }

    // ---- The setup dialog ----------------------------------------------------

    void setupDialogOffersBothSourcesThePagesFirst()
    {
        useRecordingUi();
        SetupOnly s;
        TForm2 &form = *s.form;
        QCOMPARE(form.RadioButton1->text(), QStringLiteral("Мобильный сайт (без входа)"));
        QCOMPARE(form.RadioButton2->text(), QStringLiteral("VK API (ключ доступа)"));
        QVERIFY(form.RadioButton1->isChecked());
        QCOMPARE(form.chosenSource(), MemberSourceKind::Pages);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QList<QWidget *> keyRow{form.Label3, form.Edit1, form.Label4, form.Button2, form.Label5};
        for (QWidget *widget : keyRow)
            QVERIFY2(!widget->isVisible(), qPrintable(widget->objectName()));

        form.RadioButton2->click();
        QCOMPARE(form.chosenSource(), MemberSourceKind::Api);
        for (QWidget *widget : keyRow)
            QVERIFY2(widget->isVisible(), qPrintable(widget->objectName()));
        QCOMPARE(form.Label3->text(), QStringLiteral("Ключ доступа:"));
        QCOMPARE(form.Button2->text(), QStringLiteral("Проверить"));
        QCOMPARE(form.Edit1->echoMode(), QLineEdit::Password); // never shown on screen
        // Everything fits the designed window, between the hint and the divider,
        // clear of the picture.
        QCOMPARE(form.size(), QSize(544, 277));
        const QList<QWidget *> aboveTheDivider{form.RadioButton1, form.RadioButton2, form.Label3,
                                               form.Edit1,        form.Label4,       form.Button2};
        for (QWidget *widget : aboveTheDivider) {
            const QRect r = widget->geometry();
            QVERIFY2(r.top() > form.Label1->geometry().bottom() && r.bottom() < form.DividerBevel1->geometry().center().y()
                         && r.right() < form.Image1->x(),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5; Label1's bottom %6")
                                    .arg(widget->objectName())
                                    .arg(r.x())
                                    .arg(r.y())
                                    .arg(r.width())
                                    .arg(r.height())
                                    .arg(form.Label1->geometry().bottom())));
        }
        // The two choices side by side, their whole texts seen (where the
        // platform has fonts at all: Wine's offscreen platform finds none).
        if (!QFontDatabase::families().isEmpty()) {
            for (QRadioButton *choice : {form.RadioButton1, form.RadioButton2})
                QVERIFY2(choice->sizeHint().width() <= choice->width(), qPrintable(choice->objectName()));
        }
        // What was found stands beside "Начать слежку!".
        const QRect found = form.Label5->geometry();
        QVERIFY(found.left() > form.Button1->geometry().right() && found.top() > form.DividerBevel1->geometry().center().y()
                && QRect(QPoint(), form.size()).contains(found));

        // The link opens the documentation page on access keys in the desktop's browser.
        QCOMPARE(form.Label4->text().contains(QStringLiteral("Как получить ключ доступа")), true);
        emit form.Label4->linkActivated(QStringLiteral("x"));
        QCOMPARE(ui->openedUrls, QList<QUrl>{QUrl(QStringLiteral("https://dev.vk.com/ru/api/access-token/getting-started"))});

        // A key pasted with the line break after it, or the whole address the
        // authorization page ends on, is the key itself.
        QVERIFY(accessKeyFromInput(QStringLiteral("  key-1\r\n")) == "key-1");
        QVERIFY(accessKeyFromInput(QStringLiteral("https://oauth.vk.com/blank.html#access_token=vk1.a.X-y_z&expires_in=0"
                                                  "&user_id=5"))
                == "vk1.a.X-y_z");
        QVERIFY(ui->boxes.isEmpty());
        QVERIFY(newApiRequests() == 0);
    }

    // Every outcome of a key and a community, by "Проверить" and by the
    // registration: what the dialog says, and that only a good one is saved.
    void setupDialogChecksKeyAndCommunity_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("typedKey");
        QTest::addColumn<QString>("caption");   // empty: it passes
        QTest::addColumn<QString>("textPart");  // of the error box's text
        QTest::addColumn<int>("apiRequests");   // a lookup of each of the two buttons
        QTest::addColumn<int>("apiErrors");     // those of them answered with an error

        QTest::newRow("good") << QStringLiteral("vk.com/kessamont_demo") << GoodKey << QString() << QString() << 6 << 0;
        QTest::newRow("short name, the key in the address of the authorization page")
            << QStringLiteral("kessamont_demo")
            << QByteArray("https://oauth.vk.com/blank.html#access_token=" + GoodKey + "&expires_in=0&user_id=1")
            << QString() << QString() << 6 << 0;
        QTest::newRow("refused key") << QStringLiteral("vk.com/kessamont_demo") << WrongKey
                                     << QStringLiteral("Ключ доступа не принят") << QStringLiteral("ошибка 5") << 2 << 2;
        QTest::newRow("no such community") << QStringLiteral("vk.com/nosuchclub") << GoodKey
                                           << QStringLiteral("Не удалось найти сообщество")
                                           << QStringLiteral("«nosuchclub» не найдено") << 2 << 2;
        QTest::newRow("deleted community") << QStringLiteral("vk.com/goneclub") << GoodKey
                                           << QStringLiteral("Не удалось найти сообщество") << QStringLiteral("удалено")
                                           << 2 << 0;
        QTest::newRow("closed community") << QStringLiteral("vk.com/closedclub") << GoodKey
                                          << QStringLiteral("Сообщество закрыто")
                                          << QStringLiteral("«Закрытый клуб» закрыто") << 4 << 2;
        QTest::newRow("hidden members") << QStringLiteral("vk.com/hiddenclub") << GoodKey
                                        << QStringLiteral("Список участников скрыт")
                                        << QStringLiteral("«Тайный клуб» скрывает список участников") << 4 << 2;
        QTest::newRow("a person's page") << QStringLiteral("vk.com/id5") << GoodKey
                                         << QStringLiteral("Не удалось найти сообщество")
                                         << QStringLiteral("страницы человека") << 0 << 0;
        QTest::newRow("no key") << QStringLiteral("vk.com/kessamont_demo") << QByteArray("  ")
                                << QStringLiteral("Ключ доступа не указан") << QStringLiteral("Вставьте ключ") << 0 << 0;
        QTest::newRow("a key with a blank inside") << QStringLiteral("vk.com/kessamont_demo")
                                                   << QByteArray("kessamont test-key")
                                                   << QStringLiteral("Ключ доступа указан неверно")
                                                   << QStringLiteral("Скопируйте ключ целиком") << 0 << 0;
    }

    void setupDialogChecksKeyAndCommunity()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, typedKey);
        QFETCH(QString, caption);
        QFETCH(QString, textPart);
        QFETCH(int, apiRequests);
        QFETCH(int, apiErrors);

        useRecordingUi();
        SetupOnly s;
        TForm2 &form = *s.form;
        form.show();
        s.chooseApi(address, typedKey);

        // "Проверить": what was found, or why not; nothing is saved.
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QVERIFY(form.LabeledEdit1->text().startsWith(QStringLiteral("vk.com/")));
        QVERIFY(form.Button1->isEnabled() && form.Button2->isEnabled());
        QCOMPARE(s.files(), QStringList());
        if (caption.isEmpty()) {
            QCOMPARE(form.Label5->toolTip(), ApiDemoFound);
            QVERIFY(ui->boxes.isEmpty());
        } else {
            QCOMPARE(ui->boxes.size(), 1);
            QCOMPARE(ui->boxes.first().kind, Box::Kind::Error);
            QCOMPARE(ui->boxes.first().caption, caption);
            QVERIFY2(ui->boxes.first().text.contains(textPart), qPrintable(ui->boxes.first().text));
            QCOMPARE(form.Label5->text(), QString());
        }

        // "Начать слежку!" checks again, and saves only what passed.
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        if (caption.isEmpty()) {
            QCOMPARE(files::readAll(s.file(QStringLiteral("settings.isf"))).value_or("(none)"),
                     QByteArray("vk.com/kessamont_demo\r\n3600000\r\n"));
            QVERIFY(keyFileHolds(s.file(KeyFile), GoodKey));
            QCOMPARE(s.files(), (QStringList{KeyFile, QStringLiteral("settings.isf")}));
            QCOMPARE(ui->boxes.size(), 1);
            QCOMPARE(ui->boxes.first().text, RestartText);
            QCOMPARE(ui->startedPrograms.size(), 1);
        } else {
            QCOMPARE(ui->boxes.size(), 2);
            QCOMPARE(ui->boxes.last().caption, caption);
            QCOMPARE(s.files(), QStringList());
            QVERIFY(ui->startedPrograms.isEmpty());
        }
        // No retry loop: one lookup per press, two requests at most, an
        // error answer never asked again; the pages were never asked. (Under
        // Wine, wget.exe now and then loses a TLS connection by itself, and
        // the client sends that request again.)
        const int sent = newApiRequests();
        QVERIFY2(sent == apiRequests || (TlsRetrySlack && sent > apiRequests), qPrintable(QString::number(sent)));
        QCOMPARE(newApiErrors(), apiErrors);
        QVERIFY(pageRequests().isEmpty());
        QVERIFY(filesHoldingAKey(s.context.folder).isEmpty());
        verifyNoKeyShown(*ui);
    }

    void setupDialogChecksOffTheWindowsThread()
    {
        useRecordingUi();
        site->setApiConf("key " + GoodKey + "\nrate_limit 0\ndelay_ms 1500\n");
        const auto restore = qScopeGuard([this] {
            site->setApiConf("key " + GoodKey + "\nkey " + OtherKey + "\nrate_limit 0\n");
        });
        SetupOnly s;
        TForm2 &form = *s.form;
        form.show();
        s.chooseApi(QStringLiteral("vk.com/kessamont_demo"), GoodKey);
        // The window keeps being served while the API takes its time; a
        // second press meanwhile starts nothing.
        int ticks = 0;
        bool disabled = false;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            disabled = disabled || (!form.Button1->isEnabled() && !form.Button2->isEnabled());
            form.Button2Click();
        });
        tick.start(100);
        form.Button2Click();
        tick.stop();
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(disabled);
        QVERIFY(newApiRequests() >= 3 && newApiRequests() <= 3 + TlsRetrySlack); // the look-up and the key's kind
        QCOMPARE(form.Label5->toolTip(), ApiDemoFound);
    }

    void setupDialogWithThePagesDropsAnOldKeyFile()
    {
        useRecordingUi();
        SetupOnly s;
        QVERIFY(accesskey::write(s.file(KeyFile), GoodKey));
        // A key file left from before (start-up has read it) preselects the API, with its key.
        s.context.state.source = MemberSourceKind::Api;
        s.context.state.accessKey = GoodKey;
        s.form = std::make_unique<TForm2>(s.context);
        QVERIFY(s.form->RadioButton2->isChecked());
        QVERIFY(s.form->Edit1->text().toLatin1() == GoodKey);

        s.form->RadioButton1->click();
        s.form->LabeledEdit1->setText(QStringLiteral("club1"));
        QTest::mouseClick(s.form->Button1, Qt::LeftButton);
        QCOMPARE(files::readAll(s.file(QStringLiteral("settings.isf"))).value_or("(none)"),
                 QByteArray("vk.com/club1\r\n3600000\r\n"));
        QCOMPARE(s.files(), QStringList{QStringLiteral("settings.isf")});
        QCOMPARE(pageRequests(), QStringList{QStringLiteral("GET /club1")});
        QVERIFY(newApiRequests() == 0);
        QCOMPARE(ui->startedPrograms.size(), 1);
    }

    // ---- Start-up ---------------------------------------------------------------

    void startUpTakesTheSourceFromTheKeyFile()
    {
        {
            auto app = watching("vk.com/club1", padded(3));
            QVERIFY(app);
            QCOMPARE(app->context().state.source, MemberSourceKind::Pages);
            QVERIFY(app->context().state.accessKey.isEmpty());
        }
        auto app = watching("vk.com/kessamont_demo", padded(3), GoodKey);
        QVERIFY(app);
        QCOMPARE(app->context().state.source, MemberSourceKind::Api);
        QVERIFY(app->context().state.accessKey == GoodKey);
        QVERIFY(app->ui->boxes.isEmpty());
        QVERIFY(app->context().accessKeyProblem.isEmpty());
        QVERIFY(newApiRequests() == 0);
    }

    // A write of the key file that a crash cut short leaves its temporary,
    // which holds the key: the start-up removes it.
    void startUpRemovesAKeyFilesTemporary()
    {
        Installation app(*site);
        app.watch("vk.com/kessamont_demo");
        app.saveSnapshot(padded(3));
        QVERIFY(accesskey::write(app.file(KeyFile), GoodKey));
        app.write(KeyFile + QStringLiteral(".Ab12Cd"), GoodKey + "\r\n");
        QVERIFY(app.start());
        QVERIFY(!app.exists(KeyFile + QStringLiteral(".Ab12Cd")));
        QVERIFY(app.context().state.accessKey == GoodKey);
    }

    void startUpWithAnUnreadableKeyFileStopsTheChecks_data()
    {
        QTest::addColumn<bool>("withSnapshot");
        QTest::newRow("saved snapshot") << true;
        QTest::newRow("no snapshot yet") << false;
    }

    void startUpWithAnUnreadableKeyFileStopsTheChecks()
    {
        QFETCH(bool, withSnapshot);
        Installation app(*site);
        app.watch("vk.com/kessamont_demo");
        if (withSnapshot)
            app.saveSnapshot(padded(3));
        app.write(KeyFile, QByteArray("\x01\x02 damaged", 10));
        QVERIFY(app.start(false, withSnapshot));
        AppContext &context = app.context();

        // The API stays the source, without a key: never the pages instead.
        QCOMPARE(context.state.source, MemberSourceKind::Api);
        QVERIFY(context.state.accessKey.isEmpty());
        QCOMPARE(app.errors().size(), 1);
        QVERIFY(app.errors().first().startsWith(QStringLiteral("Ключ доступа VK API не прочитан|")));
        QVERIFY2(app.errors().first().contains(QStringLiteral("повреждён")), qPrintable(app.errors().first()));
        QVERIFY(app.events().contains(KeyUnreadableLine));

        // No check runs, asked for or not; nothing is read or written.
        TForm1 &form = app.form1();
        form.Timer2Timer();
        form.Timer1Timer();
        form.SpeedButton6Click();
        form.MenuItem14Click();
        QTest::qWait(300);
        QVERIFY(app.idle());
        QCOMPARE(app.checkLines(), 0);
        QVERIFY(pageRequests().filter(QStringLiteral("act=members")).isEmpty());
        QVERIFY(newApiRequests() == 0);
        QCOMPARE(app.exists(QStringLiteral("last.txt")), withSnapshot);
        QCOMPARE(app.read(KeyFile), QByteArray("\x01\x02 damaged", 10));
        if (withSnapshot)
            QCOMPARE(app.form3().ListBox1->model()->rowCount(), 3); // the saved list is still shown

        // The community cannot be changed before the key is given again.
        app.ui->setNextAnswer(QStringLiteral("club1"));
        form.MenuItem2Click();
        QCOMPARE(app.errors().size(), 2);
        QVERIFY(app.errors().last().startsWith(QStringLiteral("Ключ доступа VK API не прочитан|")));
        QCOMPARE(app.read(QStringLiteral("settings.isf")), QByteArray("vk.com/kessamont_demo\r\n3600000\r\n"));

        // The key given again in the source's dialog: written, and the program
        // starts over with it; the snapshot stays.
        form.SourceItemClick();
        SourceDialog *dialog = form.sourceDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->RadioButton2->isChecked());
        dialog->Edit1->setText(QString::fromLatin1(GoodKey));
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
        QTRY_COMPARE(app.ui->startedPrograms.size(), 1);
        QVERIFY(keyFileHolds(app.file(KeyFile), GoodKey));
        QCOMPARE(app.exists(QStringLiteral("last.txt")), withSnapshot);
        QCOMPARE(app.messages().last(), RestartText);
    }

    // ---- The settings menu's dialog ---------------------------------------------

    void menuOpensTheSourcesDialogAsItStands()
    {
        auto app = watching("vk.com/kessamont_demo", padded(3), GoodKey);
        QVERIFY(app);
        TForm1 &form = app->form1();
        QCOMPARE(form.SourceItem->text(), QStringLiteral("Источник списка участников…"));
        form.SourceItem->trigger();
        SourceDialog *dialog = form.sourceDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Источник списка участников"));
        QVERIFY(dialog->Label1->text().contains(QStringLiteral("vk.com/kessamont_demo")));
        QVERIFY(dialog->RadioButton2->isChecked());
        // The key in force is never put on screen, not even masked.
        QCOMPARE(dialog->Edit1->text(), QString());
        QCOMPARE(dialog->Edit1->echoMode(), QLineEdit::Password);
        // A second trigger brings the same dialog forward.
        form.SourceItemClick();
        QCOMPARE(form.sourceDialog(), dialog);

        // "Проверить" with the field empty checks the key in force.
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
        QCOMPARE(dialog->Label4->text(), ApiDemoFound);
        emit dialog->Label3->linkActivated(QString());
        QCOMPARE(app->ui->openedUrls.size(), 1);

        // "Отмена": nothing changes.
        QTest::mouseClick(dialog->Button3, Qt::LeftButton);
        QTRY_VERIFY(!form.sourceDialog());
        QVERIFY(keyFileHolds(app->file(KeyFile), GoodKey));
        QVERIFY(app->exists(QStringLiteral("last.txt")));
        QVERIFY(app->ui->startedPrograms.isEmpty());
        QVERIFY(app->ui->boxes.isEmpty());
    }

    void switchingToTheApiTakesANewFirstSnapshot()
    {
        auto app = watching("vk.com/kessamont_demo", padded(3));
        QVERIFY(app);
        TForm1 &form = app->form1();
        form.SourceItemClick();
        SourceDialog *dialog = form.sourceDialog();
        QVERIFY(dialog->RadioButton1->isChecked());
        QVERIFY(!dialog->Edit1->isVisible());
        dialog->RadioButton2->click();
        QVERIFY(dialog->Edit1->isVisible());
        dialog->Edit1->setText(QString::fromLatin1(GoodKey) + QStringLiteral("\n"));

        // Checked and shown before anything is saved.
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
        QCOMPARE(dialog->Label4->text(), ApiDemoFound);
        QVERIFY(!app->exists(KeyFile));

        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
        QTRY_COMPARE(app->ui->startedPrograms.size(), 1);
        QVERIFY(!form.sourceDialog());
        QVERIFY(keyFileHolds(app->file(KeyFile), GoodKey));
        // The pages' snapshot is gone: the new instance takes the API's first one.
        QVERIFY(!app->exists(QStringLiteral("last.txt")));
        QVERIFY(!app->exists(QStringLiteral("last_ids.txt")));
        QCOMPARE(app->read(QStringLiteral("settings.isf")), QByteArray("vk.com/kessamont_demo\r\n3600000\r\n"));
        QVERIFY(app->events().contains(QStringLiteral("Источник списка участников: VK API. %1.").arg(ApiDemoFound)));
        QCOMPARE(app->messages(), QStringList{RestartText});
        // No check runs until the restart.
        QVERIFY(form.checks().isStopped());
        QVERIFY(filesHoldingAKey(app->folder()).isEmpty());
        verifyNoKeyShown(*app->ui, app->events());
    }

    void switchingToThePagesTakesANewFirstSnapshot()
    {
        auto app = watching("vk.com/club1", padded(3), GoodKey);
        QVERIFY(app);
        TForm1 &form = app->form1();
        form.SourceItemClick();
        SourceDialog *dialog = form.sourceDialog();
        dialog->RadioButton1->click();
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
        QTRY_COMPARE(app->ui->startedPrograms.size(), 1);
        // The community's page was asked for, as the pages' probe does.
        QCOMPARE(pageRequests(), QStringList{QStringLiteral("GET /club1")});
        QVERIFY(!app->exists(KeyFile));
        QVERIFY(!app->exists(QStringLiteral("last.txt")));
        QVERIFY(!app->exists(QStringLiteral("last_ids.txt")));
        QVERIFY(app->events().contains(QStringLiteral("Источник списка участников: мобильный сайт.")));
        QCOMPARE(app->messages(), QStringList{RestartText});
    }

    void newKeyForTheSameSourceKeepsTheSnapshot()
    {
        auto app = watching("vk.com/kessamont_demo", padded(3), GoodKey);
        QVERIFY(app);
        const QByteArray names = app->read(QStringLiteral("last.txt"));
        TForm1 &form = app->form1();
        form.SourceItemClick();
        form.sourceDialog()->Edit1->setText(QString::fromLatin1(OtherKey));
        QTest::mouseClick(form.sourceDialog()->Button2, Qt::LeftButton);
        QTRY_VERIFY(app->events().contains(QStringLiteral("Ключ доступа VK API заменён. %1.").arg(ApiDemoFound)));
        QVERIFY(keyFileHolds(app->file(KeyFile), OtherKey));
        QVERIFY(app->context().state.accessKey == OtherKey); // the next reading takes it
        QCOMPARE(app->read(QStringLiteral("last.txt")), names);
        QVERIFY(app->ui->startedPrograms.isEmpty());
        QVERIFY(app->ui->boxes.isEmpty());
        QVERIFY(!form.checks().isStopped());

        // A check with it: the key stays in its own file, out of the
        // snapshot, the journal, the history and every box and line.
        form.MenuItem14Click();
        QTRY_VERIFY_WITH_TIMEOUT(app->checkLines() == 1 && app->idle(), LongWaitMs);
        QTest::qWait(500); // the journal's lines are written behind the window
        QVERIFY(app->exists(QStringLiteral("history.log")));
        QVERIFY(filesHoldingAKey(app->folder()).isEmpty());
        verifyNoKeyShown(*app->ui, app->events());
    }

    void refusedChoiceSavesNothing_data()
    {
        QTest::addColumn<QByteArray>("watched");
        QTest::addColumn<QByteArray>("keyInForce"); // empty: the pages
        QTest::addColumn<bool>("chooseApi");
        QTest::addColumn<QByteArray>("typedKey");
        QTest::addColumn<QString>("caption");

        QTest::newRow("refused key") << QByteArray("vk.com/kessamont_demo") << QByteArray() << true << WrongKey
                                     << QStringLiteral("Ключ доступа не принят");
        QTest::newRow("a refused new key") << QByteArray("vk.com/kessamont_demo") << GoodKey << true << WrongKey
                                           << QStringLiteral("Ключ доступа не принят");
        QTest::newRow("no key") << QByteArray("vk.com/kessamont_demo") << QByteArray() << true << QByteArray()
                                << QStringLiteral("Ключ доступа не указан");
        QTest::newRow("hidden members") << QByteArray("vk.com/hiddenclub") << QByteArray() << true << GoodKey
                                        << QStringLiteral("Список участников скрыт");
        QTest::newRow("closed community") << QByteArray("vk.com/closedclub") << QByteArray() << true << GoodKey
                                          << QStringLiteral("Сообщество закрыто");
        QTest::newRow("no such community") << QByteArray("vk.com/nosuchclub") << QByteArray() << true << GoodKey
                                           << QStringLiteral("Не удалось найти сообщество");
        QTest::newRow("the pages cannot find it") << QByteArray("vk.com/goneclub") << GoodKey << false << QByteArray()
                                                  << QStringLiteral("Не удалось найти сообщество");
    }

    void refusedChoiceSavesNothing()
    {
        QFETCH(QByteArray, watched);
        QFETCH(QByteArray, keyInForce);
        QFETCH(bool, chooseApi);
        QFETCH(QByteArray, typedKey);
        QFETCH(QString, caption);

        auto app = watching(watched, padded(3), keyInForce);
        QVERIFY(app);
        // The files that hold the choice and the list (the history's are
        // written behind the window's back).
        const auto files = [&app] {
            QByteArrayList out;
            for (const QString &name : {QStringLiteral("settings.isf"), QStringLiteral("last.txt"),
                                        QStringLiteral("last_ids.txt"), KeyFile})
                out.append(app->read(name));
            return out;
        };
        const QByteArrayList filesBefore = files();
        TForm1 &form = app->form1();
        form.SourceItemClick();
        SourceDialog *dialog = form.sourceDialog();
        (chooseApi ? dialog->RadioButton2 : dialog->RadioButton1)->click();
        dialog->Edit1->setText(QString::fromLatin1(typedKey));
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);

        QCOMPARE(app->ui->boxes.size(), 1);
        QCOMPARE(app->ui->boxes.first().caption, caption);
        // The dialog stays for a correction; nothing was written or deleted.
        QCOMPARE(form.sourceDialog(), dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(files() == filesBefore); // the key's file among them: never printed
        QVERIFY(app->ui->startedPrograms.isEmpty());
        QVERIFY(!form.checks().isStopped());
        QVERIFY(app->context().state.accessKey == keyInForce);
        verifyNoKeyShown(*app->ui, app->events());
    }

    void unchangedChoiceAsksNothing()
    {
        for (const QByteArray &key : {QByteArray(), GoodKey}) {
            auto app = watching("vk.com/kessamont_demo", padded(3), key);
            QVERIFY(app);
            site->clearRequests();
            TForm1 &form = app->form1();
            form.SourceItemClick();
            if (!key.isEmpty())
                form.sourceDialog()->Edit1->setText(QString::fromLatin1(key)); // the same key again
            QTest::mouseClick(form.sourceDialog()->Button2, Qt::LeftButton);
            QTRY_VERIFY(!form.sourceDialog());
            QVERIFY(pageRequests().isEmpty());
            QVERIFY(newApiRequests() == 0);
            QVERIFY(app->ui->boxes.isEmpty());
            QVERIFY(app->exists(QStringLiteral("last.txt")));
        }
    }

    // ---- A change of community with the API -------------------------------------

    void changeOfCommunityLooksItUpWithTheKey()
    {
        auto app = watching("vk.com/kessamont_demo", padded(3), GoodKey);
        QVERIFY(app);
        app->ui->setNextAnswer(QStringLiteral("hiddenclub"));
        app->ui->setNextAnswer(QStringLiteral("vk.com/closedclub"));
        app->ui->setNextAnswer(QStringLiteral("club1"));
        app->form1().MenuItem2Click();

        QCOMPARE(errorTexts(*app->ui).size(), 2);
        QVERIFY(errorTexts(*app->ui).at(0).startsWith(QStringLiteral("Список участников скрыт|")));
        QVERIFY(errorTexts(*app->ui).at(1).startsWith(QStringLiteral("Сообщество закрыто|")));
        QCOMPARE(app->read(QStringLiteral("settings.isf")), QByteArray("vk.com/club1\r\n3600000\r\n"));
        QVERIFY(!app->exists(QStringLiteral("last.txt")));
        QVERIFY(keyFileHolds(app->file(KeyFile), GoodKey)); // the source stays
        QCOMPARE(app->ui->startedPrograms.size(), 1);
        // The mobile pages were never asked.
        QVERIFY(pageRequests().isEmpty());
        QVERIFY(newApiRequests() >= 6 && newApiRequests() <= 6 + TlsRetrySlack);
        QCOMPARE(newApiErrors(), 2); // each error answered once
    }

    // ---- The keys that keep working --------------------------------------------

    // Both dialogs say beside the key, in the same words, which keys keep
    // working and how to get each; the setup dialog in the picture's place,
    // whole, inside the window. The help link opens the page; where no
    // browser can be started, a box gives its address and the steps.
    void bothDialogsSayWhichKeysWork()
    {
        useRecordingUi();
        SetupOnly s;
        TForm2 &form = *s.form;
        form.show();
        QVERIFY(!form.Label6->isVisible());
        QVERIFY(form.Image1->isVisible());
        form.RadioButton2->click();
        QVERIFY(form.Label6->isVisible());
        QVERIFY(!form.Image1->isVisible());
        QCOMPARE(form.Label6->text(), sourcetext::KeyKinds);
        for (const QString &part : {QStringLiteral("ключ сообщества"), QStringLiteral("«Работа с API»"),
                                    QStringLiteral("«Создать ключ»"), QStringLiteral("сервисный ключ своего приложения"),
                                    QStringLiteral("«Сервисный ключ доступа»"), QStringLiteral("Ключ пользователя истекает")})
            QVERIFY2(sourcetext::KeyKinds.contains(part), qPrintable(part));
        const QRect help = form.Label6->geometry();
        QVERIFY(QRect(QPoint(), form.size()).contains(help));
        QVERIFY(help.left() > form.Edit1->geometry().right() && help.bottom() < form.DividerBevel1->geometry().center().y());
        QVERIFY2(form.Label6->heightForWidth(help.width()) <= help.height(),
                 qPrintable(QString::number(form.Label6->heightForWidth(help.width()))));

        emit form.Label4->linkActivated(QString());
        QCOMPARE(ui->openedUrls.size(), 1);
        QVERIFY(ui->boxes.isEmpty()); // the browser took it
        ui->setOpenSucceeds(false);
        emit form.Label4->linkActivated(QString());
        QCOMPARE(ui->openedUrls.size(), 2);
        QCOMPARE(ui->boxes.size(), 1);
        const Box box = ui->boxes.first(); // kept: the next installation replaces the recorder
        QCOMPARE(box.kind, Box::Kind::Message);
        QVERIFY(box.text.startsWith(QStringLiteral("Браузер открыть не удалось.")));
        QVERIFY(box.text.contains(QStringLiteral("https://dev.vk.com/ru/api/access-token/getting-started")));
        QVERIFY(box.text.contains(QStringLiteral("«Управление» → «Работа с API» → «Создать ключ»")));
        QVERIFY(box.text.contains(QStringLiteral("«Сервисный ключ доступа»")));

        auto app = watching("vk.com/kessamont_demo", padded(3), GoodKey);
        QVERIFY(app);
        app->form1().SourceItemClick();
        SourceDialog *dialog = app->form1().sourceDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->Label6->text(), sourcetext::KeyKinds);
        QVERIFY(dialog->Label6->isVisible());
        dialog->RadioButton1->click();
        QVERIFY(!dialog->Label6->isVisible());
        app->ui->setOpenSucceeds(false);
        dialog->RadioButton2->click();
        emit dialog->Label3->linkActivated(QString());
        QCOMPARE(app->ui->boxes.size(), 1);
        QCOMPARE(app->ui->boxes.first().text, box.text);
        QTest::mouseClick(dialog->Button3, Qt::LeftButton);
    }

    // A key that expires is taken with a warning that says when and what
    // follows: one whose sign-in address says so, and one that the API tells
    // is a user's; a key that does not expire, without one.
    void aKeyThatExpiresIsTakenWithAWarning_data()
    {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QString>("warningPart"); // empty: none

        QTest::newRow("a sign-in address of a key for an hour")
            << QByteArray("key " + GoodKey + " user\n")
            << QString::fromLatin1("https://oauth.vk.com/blank.html#access_token=" + GoodKey + "&expires_in=3600&user_id=1")
            << QStringLiteral("Сообщество «Демо-сообщество», участников: 3 (ключ пользователя: истекает)")
            << QStringLiteral("Это ключ пользователя, он истекает через 60 мин.");
        QTest::newRow("a user's key, pasted alone")
            << QByteArray("key " + GoodKey + " user\n") << QString::fromLatin1(GoodKey)
            << QStringLiteral("Сообщество «Демо-сообщество», участников: 3 (ключ пользователя: истекает)")
            << QStringLiteral("Это ключ пользователя, он истекает примерно через час.");
        QTest::newRow("an application's service key")
            << QByteArray("key " + GoodKey + " service\n") << QString::fromLatin1(GoodKey)
            << QStringLiteral("Сообщество «Демо-сообщество», участников: 3 (сервисный ключ приложения)") << QString();
        QTest::newRow("a community's key") << QByteArray("key " + GoodKey + " community\n")
                                           << QString::fromLatin1(GoodKey) << ApiDemoFound << QString();
    }

    void aKeyThatExpiresIsTakenWithAWarning()
    {
        QFETCH(QByteArray, conf);
        QFETCH(QString, typed);
        QFETCH(QString, found);
        QFETCH(QString, warningPart);
        useRecordingUi();
        site->setApiConf(conf + "rate_limit 0\n");
        const auto restore = qScopeGuard([this] {
            site->setApiConf("key " + GoodKey + "\nkey " + OtherKey + "\nrate_limit 0\n");
        });
        SetupOnly s;
        TForm2 &form = *s.form;
        form.show();
        form.RadioButton2->click();
        form.LabeledEdit1->setText(QStringLiteral("vk.com/kessamont_demo"));
        form.Edit1->setText(typed);
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(form.Label5->toolTip(), found);
        QVERIFY(ui->boxes.isEmpty());

        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QVERIFY(keyFileHolds(s.file(KeyFile), GoodKey)); // taken all the same
        QCOMPARE(ui->startedPrograms.size(), 1);
        QCOMPARE(ui->boxes.last().text, RestartText);
        if (warningPart.isEmpty()) {
            QCOMPARE(ui->boxes.size(), 1);
            return;
        }
        QCOMPARE(ui->boxes.size(), 2);
        const Box &warning = ui->boxes.first();
        QCOMPARE(warning.kind, Box::Kind::Message);
        QVERIFY2(warning.text.startsWith(warningPart), qPrintable(warning.text));
        QVERIFY(warning.text.contains(QStringLiteral("проверки остановятся")));
        QVERIFY(warning.text.contains(QStringLiteral("«Настройки» → «Источник списка участников…»")));
        QVERIFY(warning.text.contains(QStringLiteral("ключ сообщества или сервисный ключ своего приложения")));
        verifyNoKeyShown(*ui);
    }

    // The wrong-key box inside the dialogs says where the key goes: its field
    // here, not the settings that the user is in.
    void aRefusedKeyIsToBePastedIntoItsField()
    {
        useRecordingUi();
        SetupOnly s;
        s.chooseApi(QStringLiteral("vk.com/kessamont_demo"), WrongKey);
        s.form->Button2Click();
        const Box inSetup = ui->boxes.value(0); // kept: the next installation replaces the recorder
        auto app = watching("vk.com/kessamont_demo", padded(3), GoodKey);
        QVERIFY(app);
        app->form1().SourceItemClick();
        SourceDialog *dialog = app->form1().sourceDialog();
        dialog->Edit1->setText(QString::fromLatin1(WrongKey));
        dialog->Button1Click();
        for (const Box &box : {inSetup, app->ui->boxes.value(0)}) {
            QCOMPARE(box.caption, QStringLiteral("Ключ доступа не принят"));
            QVERIFY2(box.text.contains(QStringLiteral("Вставьте в поле «Ключ доступа» ключ целиком")), qPrintable(box.text));
            QVERIFY(!box.text.contains(QStringLiteral("в настройках")));
            QVERIFY(!box.text.contains(QStringLiteral("«Настройки»")));
        }
        QTest::mouseClick(dialog->Button3, Qt::LeftButton);
    }

    // A key that expires while the program watches: the check that finds it
    // refused says so once; the timer's checks then wait without a word, one
    // asked for says why it is not made; a new key from the settings is
    // checked at once, and that check works.
    void anExpiredKeyStopsTheChecksUntilANewOne()
    {
        auto app = watching("vk.com/kessamont_demo", padded(3), GoodKey);
        QVERIFY(app);
        TForm1 &form = app->form1();
        form.MenuItem14Click(); // a first check with the key in force
        QTRY_VERIFY_WITH_TIMEOUT(app->checkLines() == 1 && app->idle(), LongWaitMs);
        QVERIFY(!form.checks().waitsForKey());

        site->setApiConf("key " + GoodKey + " user expires_ms 0\nkey " + OtherKey + "\nrate_limit 0\n");
        const auto restore = qScopeGuard([this] {
            site->setApiConf("key " + GoodKey + "\nkey " + OtherKey + "\nrate_limit 0\n");
        });
        const QByteArray names = app->read(QStringLiteral("last.txt"));
        form.MenuItem14Click();
        QTRY_VERIFY_WITH_TIMEOUT(app->checkLines() == 2 && app->idle(), LongWaitMs);
        const auto told = [&] {
            return app->events().filter(QStringLiteral("ключ доступа истёк")).size();
        };
        QCOMPARE(told(), 1);
        QVERIFY(app->events().filter(QStringLiteral("ключ доступа истёк")).first().contains(
            QStringLiteral("вставьте новый ключ — «Настройки» → «Источник списка участников…»")));
        QVERIFY(form.checks().waitsForKey());
        QCOMPARE(app->read(QStringLiteral("last.txt")), names);
        QVERIFY(app->events().filter(QStringLiteral("вышел")).isEmpty());

        // The timer's checks: nothing; one asked for: why not.
        markRequests();
        form.Timer1Timer();
        form.Timer1Timer();
        QTest::qWait(300);
        QCOMPARE(app->checkLines(), 2);
        QCOMPARE(told(), 1);
        form.MenuItem14Click();
        QCOMPARE(app->events().last(), QString::fromUtf8(checksWaitForKeyLine()));
        QCOMPARE(newApiRequests(), 0);

        // A new key: checked in the dialog, then a check with it at once.
        form.SourceItemClick();
        form.sourceDialog()->Edit1->setText(QString::fromLatin1(OtherKey));
        QTest::mouseClick(form.sourceDialog()->Button2, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(app->checkLines() == 3 && app->idle(), LongWaitMs);
        QVERIFY(!form.checks().waitsForKey());
        QVERIFY(app->events().contains(QStringLiteral("Проверки снова проходят.")));
        QCOMPARE(told(), 1);
        QVERIFY(keyFileHolds(app->file(KeyFile), OtherKey));
        verifyNoKeyShown(*app->ui, app->events());
    }

    void changeOfCommunityEndsWhenTheKeyIsRefused()
    {
        auto app = watching("vk.com/kessamont_demo", padded(3), GoodKey);
        QVERIFY(app);
        site->setApiConf("key " + OtherKey + "\nrate_limit 0\n"); // the key was revoked
        const auto restore = qScopeGuard([this] {
            site->setApiConf("key " + GoodKey + "\nkey " + OtherKey + "\nrate_limit 0\n");
        });
        app->ui->setNextAnswer(QStringLiteral("club1"));
        app->ui->setNextAnswer(QStringLiteral("club1")); // never asked
        app->form1().MenuItem2Click();
        QCOMPARE(errorTexts(*app->ui).size(), 1);
        QVERIFY(errorTexts(*app->ui).first().startsWith(QStringLiteral("Ключ доступа не принят|")));
        QCOMPARE(app->read(QStringLiteral("settings.isf")), QByteArray("vk.com/kessamont_demo\r\n3600000\r\n"));
        QVERIFY(app->exists(QStringLiteral("last.txt")));
        QVERIFY(!app->form1().checks().isStopped());
    }
};

KESSAMONT_TEST_MAIN(SourceChoiceTest)
#include "source_choice_test.moc"
