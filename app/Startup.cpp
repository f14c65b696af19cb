#include "Startup.h"

#include "AccessKeyFile.h"
#include "CheckRunner.h"
#include "FreedMemory.h"
#include "MemberCheck.h"
#include "ScratchFiles.h"
#include "SnapshotStore.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

#include "InstanceGuard.h"
#include "ProgramFolder.h"
#include "QtTranslations.h"
#include "SessionAutostart.h"
#include "SettingsFile.h"
#include "TextFiles.h"
#include "UiServices.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstring>
#include <functional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// The pictures live in the static GUI library, whose resource data the
// linker would otherwise leave out; must be called outside any namespace.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace kessamont {

Program::Program(const QDir &folder, const WgetDownloader::Limits &limits)
    : m_context(folder, limits)
{
}

Program::~Program()
{
    // A check under way ends before the windows go: once its snapshot files
    // are written, its lines reach the event list and the journal (which
    // writes everything before it goes).
    if (m_form1)
        m_form1->checks().endWithProgram();
    m_context.scrape.cancel();
}

bool Program::start(StartShowing showing)
{
    // Before any window reads a file: a snapshot write that a kill cut short
    // is finished or undone, then what killed runs left behind goes.
    recoverSnapshot(m_context.folder);
    removeScratchFiles(m_context.folder);

    // The source of the member list: the API when the key's file is there.
    // A file that gives no key still means the API (its snapshot must never
    // be compared with the pages'): no check runs until the key is given again.
    const accesskey::Read key = accesskey::read(m_context.file(accesskey::FileName));
    m_context.state.source = key.status == accesskey::Read::Status::Absent ? MemberSourceKind::Pages
                                                                            : MemberSourceKind::Api;
    m_context.state.accessKey = key.key;
    m_context.state.keyProfile.reset(); // its kind is asked by the first reading
    m_context.accessKeyProblem = key.status == accesskey::Read::Status::Failed ? key.error : QString();

    m_form2 = std::make_unique<TForm2>(m_context);
    if (!m_form2->FormCreate())
        return false;

    // Unregistered, the setup dialog comes up in any case; without a tray the
    // window could not be brought back.
    const bool inTray = showing == StartShowing::Tray && files::isFile(m_context.file(settings::FileName))
                        && QSystemTrayIcon::isSystemTrayAvailable();
    m_form1 = std::make_unique<TForm1>(m_context);
    m_form1->FormCreate();
    if (inTray)
        m_form1->startInTray();
    else
        m_form1->showAtStartUp();

    m_form3 = std::make_unique<TForm3>(m_context);
    m_form1->setMemberBrowser(m_form3.get());
    const bool registered = files::isFile(m_context.file(settings::FileName));
    if (registered && !m_context.accessKeyProblem.isEmpty())
        m_form1->reportAccessKeyProblem(m_context.accessKeyProblem);
    // The saved snapshot is loaded, or the first one taken, off the GUI
    // thread; the windows come up meanwhile. Without a key no first snapshot
    // is taken; a saved one is still shown.
    if (m_context.accessKeyProblem.isEmpty() || files::isFile(m_context.file(SnapshotNamesFile)))
        m_form1->checks().startUp();
    m_form1->updateReadingState();

    m_form4 = std::make_unique<TForm4>();
    m_form1->setAboutDialog(m_form4.get());

    // The setup dialog stays on screen on a first run; otherwise it hands
    // over to the main window without ever being shown (in the tray, this
    // first hand-over leaves the window where it is).
    TForm1 *form1 = m_form1.get();
    const auto showMainWindow = [form1] {
        form1->show();
        form1->raise();
        form1->activateWindow();
    };
    m_form2->setMainWindowShower(inTray ? std::function<void()>() : showMainWindow);
    m_form2->FormShow();
    m_form2->setMainWindowShower(showMainWindow);
    m_started = true;
    return true;
}

void Program::bringForward()
{
    if (!m_started)
        return; // still starting: its window comes up by itself
    if (files::isFile(m_context.file(settings::FileName))) {
        // Watching: the main window, out of the tray if it is there.
        m_form1->TrayIcon1DblClick();
        return;
    }
    // The first run: the setup dialog.
    m_form2->show();
    m_form2->raise();
    m_form2->activateWindow();
}

void prepareApplication(QApplication &app)
{
    initResources();
    // The display name follows the application name ("Kessamont"). It is not
    // set on its own: an explicit one is appended to every window title on
    // some desktops, and the windows' captions must stay as they are.
    QApplication::setApplicationName(QStringLiteral("Kessamont"));
    QApplication::setApplicationVersion(QStringLiteral(KESSAMONT_VERSION));
    // Ties the windows to the desktop entry (the icon in docks and task lists).
    QGuiApplication::setDesktopFileName(QStringLiteral("kessamont"));
    // Closing the main window only moves it into the tray; the setup dialog
    // and the "Выйти" commands end the program explicitly.
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/tray.png")));
    // Qt's own buttons, menus and dialogs speak the program's language.
    installQtTranslations(app);
}

#ifdef Q_OS_WIN
// A windowed program has no console of its own: its answers go to the console
// it was started from, unless its output goes somewhere already.
static void answerInTheStartingConsole()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN)
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
        SetConsoleOutputCP(CP_UTF8);
    }
}
#endif

std::optional<int> answerCommandLine(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool version = std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-v") == 0;
        const bool help = std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
#ifdef Q_OS_WIN
        if (version || help)
            answerInTheStartingConsole();
#endif
        if (version) {
            std::printf("Kessamont %s\n", KESSAMONT_VERSION);
            return 0;
        }
        if (help) {
            std::printf("Использование: kessamont [--tray]\n"
                        "               kessamont [--help | --version]\n"
                        "\n"
                        "Следит за сообществом ВКонтакте и сообщает, кто в него вошёл и кто вышел.\n"
                        "Без параметров открывает окно программы; ещё одна копия, запущенная\n"
                        "для той же папки, выводит вперёд окно уже работающей.\n"
                        "\n"
                        "      --tray     начать работу в области уведомлений, не открывая окна\n"
                        "                 (так программу запускает вход в систему); без выбранного\n"
                        "                 сообщества или без области уведомлений окно открывается\n"
                        "                 как обычно, а при уже работающей копии ничего не происходит\n"
                        "  -h, --help     показать эту справку\n"
                        "  -v, --version  показать версию программы\n"
                        "\n"
                        "Файлы программы (settings.isf, access_key.dat, last.txt, last_ids.txt,\n"
                        "history.log):\n"
                        "у установленной программы в %s,\n"
                        "у копии, запущенной из своей папки, рядом с исполняемым файлом.\n",
                        qPrintable(QDir::toNativeSeparators(userDataFolder())));
            return 0;
        }
    }
    return std::nullopt;
}

StartShowing startShowingFor(int argc, char *argv[])
{
    const QByteArray tray = SessionAutostart::trayOption().toLatin1();
    for (int i = 1; i < argc; ++i) {
        if (tray == argv[i])
            return StartShowing::Tray;
    }
    return StartShowing::Window;
}

int runProgram(int argc, char *argv[])
{
    if (const std::optional<int> answered = answerCommandLine(argc, argv))
        return *answered;
    returnLargeBlocksWhenFreed();
    const StartShowing showing = startShowingFor(argc, argv);

    QApplication app(argc, argv);
    prepareApplication(app);

    const ProgramFolder place = programFolderFor(QCoreApplication::applicationDirPath());
    if (place.installed && !QDir().mkpath(place.folder.absolutePath())) {
        UiServices::instance().showError(nullptr, QStringLiteral("Ошибка запуска"),
                                         QStringLiteral("Не удалось создать папку %1.")
                                             .arg(QDir::toNativeSeparators(place.folder.absolutePath())));
        return 1;
    }

    // One watcher per folder, before any of its files is touched. A restart's
    // new instance may find the old one still ending: it waits a little.
    // A start in the tray (the session's) while one runs ends quietly: the
    // running one's window stays where it is.
    InstanceGuard guard(place.folder);
    switch (guard.acquire(5000, showing == StartShowing::Tray ? InstanceGuard::Request::Nothing
                                                              : InstanceGuard::Request::ComeForward)) {
    case InstanceGuard::Outcome::First:
        break;
    case InstanceGuard::Outcome::HandedOver:
        return 0;
    case InstanceGuard::Outcome::Failed:
        UiServices::instance().showError(nullptr, QStringLiteral("Ошибка запуска"),
                                         QStringLiteral("Не удалось запустить программу: %1.").arg(guard.errorString()));
        return 1;
    }

    WgetDownloader::Limits limits;
    limits.toolBesideFolder = !place.installed;
    Program program(place.folder, limits);
    QObject::connect(&guard, &InstanceGuard::showRequested, &app, [&program] { program.bringForward(); });
    if (!program.start(showing))
        return 1;
    return app.exec();
}

} // namespace kessamont
