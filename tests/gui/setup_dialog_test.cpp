// The setup dialog (TForm2): the start-up checks (component, connection), the
// hand-over to the main window, and the registration of a community with the
// real wget against the fake site.

#include "TestMain.h"
#include "AppContext.h"
#include "FakeSite.h"
#include "PlatformFiles.h"
#include "TestFolder.h"
#include "TextFiles.h"
#include "RecordingUiServices.h"
#include "Unit2.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

// The pictures are built into the static GUI library; the linker keeps them
// only when asked to (outside any namespace).
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

using namespace kessamont;

namespace {

const QString ComponentCaption = QStringLiteral("Ошибка файловой системы: не найден необходимый компонент");
const QString ComponentText =
    QStringLiteral("Нарушена файловая система программы. Пожалуйста, переустановите программу.");
const QString OfflineCaption = QStringLiteral("Ошибка подключения");
const QString OfflineText = QStringLiteral("Мы обнаружили, что Ваш компьютер не подключен к сети Интернет.\n"
                                           "Извините, работа программы в автономном режиме невозможна.");
const QString NotFoundCaption = QStringLiteral("Не удалось найти сообщество");
const QString NotFoundText =
    QStringLiteral("Не удалось найти введенное вами сообщество. Проверьте правильность ввода.");
const QString RestartText = QStringLiteral("Программа сейчас перезапустится...");

using Box = RecordingUiServices::Box;

// Sets an environment variable for the lifetime of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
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

// Restores the current directory, which FormCreate changes.
class ScopedCurrentDir
{
public:
    ~ScopedCurrentDir() { QDir::setCurrent(m_old); }

private:
    QString m_old = QDir::currentPath();
};

// A program folder with its context and the dialog.
struct Setup
{
    QTemporaryDir dir;
    AppContext context{QDir(dir.path())};
    TForm2 form{context};

    QString file(const QString &name) const { return context.file(name); }

    // A shell script in the program's folder that the download runner finds
    // before any wget on the PATH.
    void putTool(const QByteArray &script) const
    {
        QFile tool(file(QStringLiteral("wget")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\n" + script + "\n");
        tool.close();
        QVERIFY(tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
    }

    // A tool that runs but is no wget: it leaves no log to read.
    void putToolThatLeavesNoLog() const
    {
#ifdef Q_OS_WIN
        putWindowsTool(QStringLiteral("fake_site.exe"), WgetDownloader::toolLibraries());
#else
        putTool("exit 0");
#endif
    }

#ifdef Q_OS_WIN
    // A copy of `program` as wget.exe in the program's folder, with those of
    // the tool's libraries that are named, taken from beside the tests.
    void putWindowsTool(const QString &program, const QStringList &libraries) const
    {
        const QDir tests(platform::executableFolder());
        QVERIFY(QFile::copy(tests.filePath(program), file(WgetFileName)));
        for (const QString &library : libraries)
            QVERIFY(QFile::copy(tests.filePath(library), file(library)));
    }
#endif

    void registerAs(const QString &typed)
    {
        form.LabeledEdit1->setText(typed);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    }
};

QByteArray settingsContent(const Setup &s)
{
    return files::readAll(s.file(QStringLiteral("settings.isf"))).value_or("(none)");
}

// The widget that Tab moves to from `widget`.
QWidget *nextTabStop(QWidget *widget)
{
    for (QWidget *next = widget->nextInFocusChain(); next != widget; next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled())
            return next;
    }
    return nullptr;
}

bool namespacesWork()
{
    return QProcess::execute(QStringLiteral("/usr/bin/unshare"), {QStringLiteral("-n"), QStringLiteral("true")}) == 0;
}

} // namespace

class SetupDialogTest : public QObject
{
    Q_OBJECT

private:
    RecordingUiServices *ui = nullptr;
    std::unique_ptr<FakeSite> site;

    QStringList errorTexts() const
    {
        QStringList out;
        for (const Box &box : ui->boxes)
            out.append(box.caption + '|' + box.text);
        return out;
    }

private slots:
    void initTestCase()
    {
        initResources();
        site = std::make_unique<FakeSite>();
        QVERIFY(site->isRunning());
        site->routeProcessTraffic();
        site->setMembers(QStringLiteral("club1"), {{"/id1", "Анна"}});
        site->setMembers(QStringLiteral("slowclub"), {{"/id1", "Анна"}});
        site->setMembers(QStringLiteral("club140404"), {{"/id1", "Анна"}});
        site->addPerson(QStringLiteral("durov"));
    }
    void cleanupTestCase() { site.reset(); }

    void init()
    {
        auto services = std::make_unique<RecordingUiServices>();
        ui = services.get();
        UiServices::install(std::move(services));
        site->clearRequests();
    }
    void cleanup()
    {
        UiServices::install(nullptr);
        ui = nullptr;
    }

    void layoutAsDesigned()
    {
        Setup s;
        QCOMPARE(s.form.size(), QSize(544, 277));
        QCOMPARE(s.form.minimumSize(), s.form.maximumSize());
        QCOMPARE(s.form.windowTitle(), QStringLiteral("Kessamont - Настройки"));
        QCOMPARE(s.form.font().pixelSize(), 11);
        // A dialog: a title and a close button, nothing to minimise or maximise.
        QCOMPARE(s.form.windowType(), Qt::Dialog);
        QVERIFY(!(s.form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(s.form.windowFlags() & Qt::WindowCloseButtonHint);

        const QList<QPair<QWidget *, QRect>> geometry{
            {s.form.LabeledEdit1, {16, 88, 360, 21}},
            {s.form.Image1, {384, 56, 146, 152}},
            {s.form.DividerBevel1, {16, 224, 514, 17}},
            {s.form.Button1, {16, 248, 96, 25}},
        };
        for (const auto &[widget, rect] : geometry)
            QCOMPARE(widget->geometry(), rect);
        // Labels stand where designed; with a wider font than the design's
        // they grow, so that their whole text is seen.
        const QList<QPair<QLabel *, QRect>> labels{
            {s.form.Label2, {16, 9, 296, 40}},
            {s.form.LabeledEdit1Label, {16, 71, 360, 14}},
            {s.form.Label1, {16, 112, 362, 14}},
        };
        for (const auto &[label, rect] : labels) {
            QCOMPARE(label->pos(), rect.topLeft());
            QVERIFY(label->width() >= rect.width() && label->height() >= rect.height());
            QVERIFY2(label->wordWrap() || label->sizeHint().width() <= label->width(),
                     qPrintable(label->objectName()));
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        // Label1 stays clear of the picture beside it.
        QVERIFY(s.form.Label1->geometry().right() < s.form.Image1->x());
        QCOMPARE(s.form.Label2->text(), QStringLiteral("Добро пожаловать в Kessamont - программу, которая\n"
                                                       "позволяет Вам отслеживать новых и вышедших людей\n"
                                                       "в ваших сообществах Вконтакте."));
        QCOMPARE(s.form.LabeledEdit1Label->text(), QStringLiteral("Ссылка на группу"));
        QCOMPARE(s.form.LabeledEdit1Label->buddy(), s.form.LabeledEdit1);
        QCOMPARE(s.form.LabeledEdit1->text(), QString());
        QCOMPARE(s.form.Label1->text(),
                 QStringLiteral("Введите ссылку на Вашу грппу Вконтакте (например, %1)").arg(TForm2::sampleAddress()));
        QVERIFY(TForm2::sampleAddress().startsWith(QStringLiteral("vk.com/")));
        QCOMPARE(s.form.Button1->text(), QStringLiteral("Начать слежку!"));
        QCOMPARE(s.form.DividerBevel1->frameShape(), QFrame::HLine);
        // The address first, the button second; the source's choice after them.
        QCOMPARE(nextTabStop(s.form.LabeledEdit1), s.form.Button1);
        QCOMPARE(nextTabStop(s.form.Button1), s.form.RadioButton1);

        // The picture, scaled into its box with its proportions kept.
        const QPixmap picture(QStringLiteral(":/pictures/setup.png"));
        QVERIFY(!picture.isNull());
        const QPixmap shown = s.form.Image1->pixmap();
        QCOMPARE(shown.size(), picture.size().scaled(146, 152, Qt::KeepAspectRatio));
        QVERIFY(shown.hasAlphaChannel());
    }

    // The start-up checks.

    void componentCheck_data()
    {
        QTest::addColumn<QString>("tool"); // what stands in the folder as "wget"
        QTest::addColumn<bool>("onPath");  // whether wget stays on the PATH
        QTest::addColumn<bool>("passes");
#ifdef Q_OS_WIN
        // The wget.exe that comes with the program lies beside the executable;
        // one in the program's folder comes first, and needs its libraries there.
        QTest::newRow("beside the executable") << QString() << false << true;
        QTest::newRow("a folder is no tool") << QStringLiteral("folder") << false << true;
        QTest::newRow("in the folder with its libraries") << QStringLiteral("whole") << false << true;
        QTest::newRow("in the folder, a library missing") << QStringLiteral("partial") << false << false;
        return;
#endif
        QTest::newRow("nothing anywhere") << QString() << false << false;
        QTest::newRow("a folder is no tool") << QStringLiteral("folder") << false << false;
        QTest::newRow("beside the program") << QStringLiteral("script") << false << true;
        QTest::newRow("on the PATH") << QString() << true << true;
    }

    void componentCheck()
    {
        QFETCH(QString, tool);
        QFETCH(bool, onPath);
        QFETCH(bool, passes);

        ScopedCurrentDir keepDir;
        QTemporaryDir emptyBin;
        ScopedEnv path("PATH", onPath ? qgetenv("PATH") : emptyBin.path().toLocal8Bit());
        Setup s;
        if (tool == QLatin1String("folder"))
            QVERIFY(QDir(s.dir.path()).mkdir(WgetFileName));
        else if (tool == QLatin1String("script"))
            s.putTool(R"(exec /usr/bin/wget "$@")");
#ifdef Q_OS_WIN
        const QStringList libraries = WgetDownloader::toolLibraries();
        if (tool == QLatin1String("whole"))
            s.putWindowsTool(WgetFileName, libraries);
        else if (tool == QLatin1String("partial"))
            s.putWindowsTool(WgetFileName, libraries.mid(1));
#endif

        QCOMPARE(s.form.FormCreate(), passes);
        QCOMPARE(QDir::current().canonicalPath(), QDir(s.dir.path()).canonicalPath());
        if (passes) {
            QCOMPARE(errorTexts(), QStringList());
            // The connection was probed through the fake site, and tidied up.
            QVERIFY(site->requests().contains(QStringLiteral("GET /")));
            QVERIFY(!QFile::exists(s.file(QStringLiteral("netcheck.txt"))));
        } else {
            QCOMPARE(errorTexts(), QStringList{ComponentCaption + '|' + ComponentText});
            QCOMPARE(ui->boxes.first().kind, Box::Kind::Error);
            // The connection is not tested then.
            QVERIFY(site->requests().isEmpty());
        }
    }

    void installedCopyTakesTheToolFromThePath()
    {
        ScopedCurrentDir keepDir;
        QTemporaryDir dir;
        WgetDownloader::Limits limits;
        limits.toolBesideFolder = false; // the user's data folder is no place for tools
        AppContext context(QDir(dir.path()), limits);
        TForm2 form(context);
        // A "wget" there that would break every run.
        QFile tool(context.file(WgetFileName));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\nexit 1\n");
        tool.close();
        QVERIFY(tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner));

        QVERIFY(form.FormCreate());
        QCOMPARE(errorTexts(), QStringList());
        QVERIFY(site->requests().contains(QStringLiteral("GET /")));
    }

    void offlineEndsTheStart()
    {
        if (!namespacesWork())
            QSKIP("network namespaces are not available here");
        ScopedCurrentDir keepDir;
        Setup s;
        // wget in a namespace without any network: its name lookup fails and
        // nothing leaves the machine. No proxy there, so that it looks the host up.
        s.putTool("unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY\n"
                  R"(exec /usr/bin/unshare -n /usr/bin/wget "$@")");
        QCOMPARE(s.form.FormCreate(), false);
        QCOMPARE(errorTexts(), QStringList{OfflineCaption + '|' + OfflineText});
        QCOMPARE(ui->boxes.first().kind, Box::Kind::Error);
    }

    void brokenToolIsReported()
    {
        ScopedCurrentDir keepDir;
        Setup s;
        s.putToolThatLeavesNoLog();
        QCOMPARE(s.form.FormCreate(), false);
        QCOMPARE(ui->boxes.size(), 1);
        QCOMPARE(ui->boxes.first().kind, Box::Kind::Error);
        QVERIFY2(ui->boxes.first().text.contains(QStringLiteral("netcheck.txt")), qPrintable(ui->boxes.first().text));
    }

    // Showing: the hand-over once a community is registered.

    void handOver_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("viaShow"); // show() or start-up's direct FormShow()
        QTest::newRow("first run, show") << false << true;
        QTest::newRow("first run, FormShow") << false << false;
        QTest::newRow("registered, show") << true << true;
        QTest::newRow("registered, FormShow") << true << false;
    }

    void handOver()
    {
        QFETCH(bool, registered);
        QFETCH(bool, viaShow);

        Setup s;
        if (registered)
            QVERIFY(files::writeLines(s.file(QStringLiteral("settings.isf")), {"vk.com/club1", "3600000"}));
        int shown = 0;
        bool visibleWhenShown = true;
        s.form.setMainWindowShower([&] {
            ++shown;
            visibleWhenShown = s.form.isVisible();
        });
        if (viaShow)
            s.form.show();
        else
            s.form.FormShow();
        QCoreApplication::processEvents();

        if (registered) {
            QCOMPARE(shown, 1);
            QVERIFY(!visibleWhenShown); // hidden before the main window comes up
            QVERIFY(!s.form.isVisible());
            QVERIFY(!s.form.windowHandle() || !s.form.windowHandle()->isVisible());
            // Every further showing hands over again.
            s.form.show();
            QCOMPARE(shown, 2);
            QVERIFY(!s.form.isVisible());
        } else {
            QCOMPARE(shown, 0);
            QVERIFY(s.form.isVisible());
            QVERIFY(QTest::qWaitForWindowExposed(&s.form));
        }
        QVERIFY(ui->boxes.isEmpty());
    }

    // Registering a community.

    void registration_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("probed"); // what the probe asks for, and the edit shows once found
        QTest::addColumn<QString>("request"); // what reached the site
        QTest::addColumn<bool>("exists");

        QTest::newRow("short name") << QStringLiteral("club1") << QStringLiteral("vk.com/club1")
                                    << QStringLiteral("GET /club1") << true;
        QTest::newRow("domain kept") << QStringLiteral("vk.com/club1") << QStringLiteral("vk.com/club1")
                                     << QStringLiteral("GET /club1") << true;
        QTest::newRow("scheme kept") << QStringLiteral("http://vk.com/club1") << QStringLiteral("http://vk.com/club1")
                                     << QStringLiteral("GET /club1") << true;
        QTest::newRow("legacy domain kept") << QStringLiteral("vkontakte.ru/club1")
                                            << QStringLiteral("vkontakte.ru/club1") << QStringLiteral("GET /club1")
                                            << true;
        QTest::newRow("mobile host kept") << QStringLiteral("m.vk.com/club1") << QStringLiteral("m.vk.com/club1")
                                          << QStringLiteral("GET /club1") << true;
        QTest::newRow("other letter case gets the prefix")
            << QStringLiteral("VK.COM/club1") << QStringLiteral("vk.com/VK.COM/club1")
            << QStringLiteral("GET /VK.COM/club1") << false;
        QTest::newRow("no such community") << QStringLiteral("club404") << QStringLiteral("vk.com/club404")
                                           << QStringLiteral("GET /club404") << false;
        QTest::newRow("a community whose number holds 404")
            << QStringLiteral("club140404") << QStringLiteral("vk.com/club140404") << QStringLiteral("GET /club140404")
            << true;
        QTest::newRow("a person's page") << QStringLiteral("durov") << QStringLiteral("vk.com/durov")
                                         << QStringLiteral("GET /durov") << false;
    }

    void registration()
    {
        QFETCH(QString, typed);
        QFETCH(QString, probed);
        QFETCH(QString, request);
        QFETCH(bool, exists);

        Setup s;
        s.form.show();
        s.registerAs(typed);

        // A failed check leaves the edit as typed: the address typed next
        // into it is not prefixed twice.
        QCOMPARE(s.form.LabeledEdit1->text(), exists ? probed : typed);
        QCOMPARE(site->requests(), QStringList{request});
        QVERIFY(s.form.Button1->isEnabled());
        if (exists) {
            QCOMPARE(settingsContent(s), probed.toUtf8() + "\r\n3600000\r\n");
            QCOMPARE(ui->boxes.size(), 1);
            QCOMPARE(ui->boxes.first().kind, Box::Kind::Message);
            QCOMPARE(ui->boxes.first().text, RestartText);
            QCOMPARE(ui->startedPrograms, QStringList{QCoreApplication::applicationFilePath()});
            // The probe tidied its scratch files away.
            QCOMPARE(QDir(s.dir.path()).entryList(QDir::Files), QStringList{"settings.isf"});
        } else {
            QVERIFY(!QFile::exists(s.file(QStringLiteral("settings.isf"))));
            QCOMPARE(errorTexts(), QStringList{NotFoundCaption + '|' + NotFoundText});
            QVERIFY(ui->startedPrograms.isEmpty());
        }
    }

    void rejectedAddressCanBeCorrected()
    {
        Setup s;
        s.registerAs(QStringLiteral("club404"));
        QCOMPARE(s.form.LabeledEdit1->text(), QStringLiteral("club404"));
        // Pressing again probes the same address: no second prefix.
        QTest::mouseClick(s.form.Button1, Qt::LeftButton);
        QCOMPARE(s.form.LabeledEdit1->text(), QStringLiteral("club404"));
        QCOMPARE(site->requests(), (QStringList{"GET /club404", "GET /club404"}));
        QCOMPARE(errorTexts(), (QStringList{NotFoundCaption + '|' + NotFoundText, NotFoundCaption + '|' + NotFoundText}));

        // The user corrects the short name and registers.
        s.form.LabeledEdit1->setText(QStringLiteral("vk.com/club1"));
        QTest::mouseClick(s.form.Button1, Qt::LeftButton);
        QCOMPARE(settingsContent(s), QByteArray("vk.com/club1\r\n3600000\r\n"));
        QCOMPARE(ui->boxes.last().text, RestartText);
        QCOMPARE(ui->startedPrograms.size(), 1);
    }

    // An empty or blank address names no community: it is neither probed
    // (it would be "vk.com/") nor saved, and the edit stays as typed.
    void blankAddressIsAskedFor_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("api");
        QTest::addColumn<bool>("check"); // "Проверить" rather than "Начать слежку!"
        for (const QString &typed : {QString(), QStringLiteral("   "), QStringLiteral("\t ")}) {
            const QByteArray shown = typed.isEmpty() ? QByteArray("empty") : QByteArray("blank");
            QTest::newRow(shown + ", pages") << typed << false << false;
            QTest::newRow(shown + ", API") << typed << true << false;
            QTest::newRow(shown + ", API, Проверить") << typed << true << true;
        }
    }

    void blankAddressIsAskedFor()
    {
        QFETCH(QString, typed);
        QFETCH(bool, api);
        QFETCH(bool, check);

        Setup s;
        s.form.show();
        if (api) {
            s.form.RadioButton2->click();
            s.form.Edit1->setText(QStringLiteral("some-key"));
        }
        s.form.LabeledEdit1->setText(typed);
        QTest::mouseClick(check ? s.form.Button2 : s.form.Button1, Qt::LeftButton);

        QCOMPARE(errorTexts(), QStringList{QStringLiteral("Не указано сообщество|Введите ссылку на сообщество")});
        QCOMPARE(s.form.LabeledEdit1->text(), typed);
        QVERIFY(site->requests().isEmpty());
        QCOMPARE(QDir(s.dir.path()).entryList(QDir::Files), QStringList());
        QVERIFY(ui->startedPrograms.isEmpty());
        QVERIFY(s.form.Button1->isEnabled() && s.form.Button2->isEnabled());

        // The name typed next is prefixed once.
        if (!api) {
            s.registerAs(QStringLiteral("club1"));
            QCOMPARE(settingsContent(s), QByteArray("vk.com/club1\r\n3600000\r\n"));
        }
    }

    void registrationReplacesAnEarlierFile()
    {
        Setup s;
        QVERIFY(files::writeLines(s.file(QStringLiteral("settings.isf")), {"vk.com/old", "60000", "extra"}));
        QVERIFY(files::writeLines(s.file(QStringLiteral("last.txt")), {"Анна"}));
        s.registerAs(QStringLiteral("club1"));
        QCOMPARE(settingsContent(s), QByteArray("vk.com/club1\r\n3600000\r\n"));
        // The snapshot files are none of the dialog's business.
        QCOMPARE(files::readAll(s.file(QStringLiteral("last.txt"))).value_or("(none)"), QByteArray("Анна\r\n"));
        QCOMPARE(ui->startedPrograms.size(), 1);
    }

    void failedRestartKeepsTheDialog()
    {
        Setup s;
        ui->setStartSucceeds(false);
        s.form.show();
        s.registerAs(QStringLiteral("club1"));
        QCOMPARE(settingsContent(s), QByteArray("vk.com/club1\r\n3600000\r\n"));
        QCOMPARE(ui->boxes.size(), 2);
        QCOMPARE(ui->boxes.at(0).text, RestartText);
        QCOMPARE(ui->boxes.at(1).kind, Box::Kind::Error);
        QVERIFY(s.form.isVisible());
        QVERIFY(s.form.Button1->isEnabled());
    }

    void onlyOneProbeAtATime()
    {
        Setup s;
        // The tool waits for a go-ahead file, so the probe is surely under way
        // while the timer below runs inside the dialog's wait.
        s.putTool(R"(while [ ! -e go ]; do sleep 0.05; done; exec /usr/bin/wget "$@")");
        bool disabledDuringProbe = false;
        QTimer::singleShot(0, &s.form, [&] {
            disabledDuringProbe = !s.form.Button1->isEnabled();
            s.form.Button1Click(); // a second press meanwhile starts nothing
            QFile go(s.file(QStringLiteral("go")));
            QVERIFY(go.open(QIODevice::WriteOnly));
        });
        s.registerAs(QStringLiteral("club1"));

        QVERIFY(disabledDuringProbe);
        QVERIFY(s.form.Button1->isEnabled());
        QCOMPARE(site->requests(), QStringList{"GET /club1"});
        QCOMPARE(ui->startedPrograms.size(), 1);
    }

    void probeThatCannotRunIsReported()
    {
        Setup s;
        s.putToolThatLeavesNoLog();
        s.registerAs(QStringLiteral("club1"));
        QCOMPARE(ui->boxes.size(), 1);
        QCOMPARE(ui->boxes.first().kind, Box::Kind::Error);
        QVERIFY2(ui->boxes.first().text.contains(QStringLiteral("checking2.txt")), qPrintable(ui->boxes.first().text));
        QVERIFY(!QFile::exists(s.file(QStringLiteral("settings.isf"))));
        QVERIFY(ui->startedPrograms.isEmpty());
        QVERIFY(s.form.Button1->isEnabled());
    }

    // Last: it runs the application's event loop until the program ends.
    void closingOnAFirstRunEndsTheProgram()
    {
        // The program keeps running with its main window in the tray, so the
        // end must come from the dialog itself, not from the last window closing.
        const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        auto restore = qScopeGuard([quitOnLast] { QGuiApplication::setQuitOnLastWindowClosed(quitOnLast); });

        Setup s;
        s.form.show();
        QTimer::singleShot(0, &s.form, [&] { s.form.close(); });
        // Only a guard against a hang: a test that reaches it fails.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        guard.start(60000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!QFile::exists(s.file(QStringLiteral("settings.isf"))));
    }
};

KESSAMONT_TEST_MAIN(SetupDialogTest)
#include "setup_dialog_test.moc"
