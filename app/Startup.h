#pragma once

#include "AppContext.h"

#include <QDir>

#include <memory>

class QApplication;

namespace kessamont {

class TForm1;
class TForm2;
class TForm3;
class TForm4;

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
    bool start();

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
};

// The application's name, icon and quit rule.
void prepareApplication(QApplication &app);

// The whole program: the application, the windows from the program's own
// folder, and the event loop.
int runProgram(int argc, char *argv[]);

} // namespace kessamont
