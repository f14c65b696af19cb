#include "Startup.h"

#include "ScratchFiles.h"
#include "SnapshotStore.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

#include <QApplication>
#include <QIcon>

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
    // A reading under way has no one to report to any more.
    m_context.scrape.cancel();
}

bool Program::start()
{
    // Before any window reads a file: a snapshot write that a kill cut short
    // is finished or undone, then what killed runs left behind goes.
    recoverSnapshot(m_context.folder);
    removeScratchFiles(m_context.folder);

    m_form2 = std::make_unique<TForm2>(m_context);
    if (!m_form2->FormCreate())
        return false;

    m_form1 = std::make_unique<TForm1>(m_context);
    m_form1->FormCreate();
    m_form1->showAtStartUp();

    m_form3 = std::make_unique<TForm3>(m_context, *m_form1);
    m_form1->setMemberBrowser(m_form3.get());
    m_form3->FormCreate();
    m_form1->updateReadingState(); // the first snapshot may be under way

    m_form4 = std::make_unique<TForm4>();
    m_form1->setAboutDialog(m_form4.get());

    // The setup dialog stays on screen on a first run; otherwise it hands
    // over to the main window without ever being shown.
    TForm1 *form1 = m_form1.get();
    m_form2->setMainWindowShower([form1] {
        form1->show();
        form1->raise();
        form1->activateWindow();
    });
    m_form2->FormShow();
    return true;
}

void prepareApplication(QApplication &app)
{
    initResources();
    // The display name follows the application name ("Kessamont"). It is not
    // set on its own: an explicit one is appended to every window title on
    // some desktops, and the windows' captions must stay as they are.
    QApplication::setApplicationName(QStringLiteral("Kessamont"));
    // Closing the main window only moves it into the tray; the setup dialog
    // and the "Выйти" commands end the program explicitly.
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/tray.png")));
}

int runProgram(int argc, char *argv[])
{
    QApplication app(argc, argv);
    prepareApplication(app);
    Program program(QDir(QCoreApplication::applicationDirPath()));
    if (!program.start())
        return 1;
    return app.exec();
}

} // namespace kessamont
