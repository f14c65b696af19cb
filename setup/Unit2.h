#pragma once

#include <QWidget>

#include <functional>

class QCloseEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace kessamont {

class AppContext;

// The setup dialog: the program's first window. Its creation checks the
// installation and the Internet connection at every start; on the first run
// it registers the community to watch and restarts the program. Once a
// community is registered it hands over to the main window whenever it is shown.
class TForm2 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm2(AppContext &context, QWidget *parent = nullptr);

    // The start-up checks; false when the program must end (the reason has
    // been shown in an error box).
    bool FormCreate();

    // Shows the dialog on a first run; once a community is registered keeps
    // it hidden and brings up the main window instead. Also runs at every show().
    void FormShow();

    // What FormShow calls to bring up the main window.
    void setMainWindowShower(std::function<void()> showMainWindow);

    // "Начать слежку!": checks the address, stores it and restarts the program.
    void Button1Click();

    // True when the download tool can be found (the component check).
    bool componentsPresent() const;

    QLineEdit *LabeledEdit1;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *LabeledEdit1Label;
    QLabel *Image1;
    QFrame *DividerBevel1;
    QPushButton *Button1;

    static QString sampleAddress();

    // Once a community is registered the dialog never reaches the screen:
    // showing it hands over to the main window instead.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool isSetUp() const;
    void handOver();

    AppContext &m_context;
    std::function<void()> m_showMainWindow;
    bool m_probing = false;
};

} // namespace kessamont
