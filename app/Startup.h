#pragma once

#include "AppContext.h"

#include <QDir>

#include <memory>
#include <optional>

class QApplication;

namespace kessamont {

class TForm1;
class TForm2;
class TForm3;
class TForm4;

// How the program comes up: with its window, or straight in the tray (--tray).
enum class StartShowing { Window, Tray };

// The program's windows over its shared state, created in their fixed order.
class Program
{
public:
    explicit Program(const QDir &folder, const WgetDownloader::Limits &limits = {});
    ~Program();

    // Finishes or undoes an interrupted snapshot write and removes the
    // scratch files of earlier runs; then the setup dialog's start-up checks, then the main window (shown unless
    // this is the first run), the member browser (which loads the snapshot or
    // starts taking the first one), the About dialog, and the setup dialog's
    // hand-over. False when the checks failed and the program must end; the
    // reason has been shown.
    // In the tray, the main window stays off screen and only the tray icon
    // is shown; that takes a registered community and a tray on the desktop,
    // and without either the start is the usual one.
    bool start(StartShowing showing = StartShowing::Window);

    // Brings the program's window forward: the main window once a community
    // is registered, else the setup dialog. Asked for by a second start.
    void bringForward();

    AppContext &context() { return m_context; }
    TForm1 *form1() const { return m_form1.get(); }
    TForm2 *form2() const { return m_form2.get(); }
    TForm3 *form3() const { return m_form3.get(); }
    TForm4 *form4() const { return m_form4.get(); }

private:
    AppContext m_context;
    // Destroyed in reverse: the browser before the main window it reports to.
    std::unique_ptr<TForm2> m_form2;
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TForm3> m_form3;
    std::unique_ptr<TForm4> m_form4;
    bool m_started = false;
};

// The application's name, icon and quit rule.
void prepareApplication(QApplication &app);

// The answer to --help or --version, printed without any window; nullopt
// for every other command line.
std::optional<int> answerCommandLine(int argc, char *argv[]);

// How the command line asks the program to come up: in the tray with
// --tray (as the session starts it), else with its window.
StartShowing startShowingFor(int argc, char *argv[]);

// The whole program: the application, the one instance per folder, the
// windows from the program's folder, and the event loop.
int runProgram(int argc, char *argv[]);

} // namespace kessamont
