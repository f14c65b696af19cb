#pragma once

#include "MonitorState.h"

#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QCloseEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;

namespace kessamont {

class AppContext;
struct ApiSourceCheck;

// The setup dialog: the program's first window. Its creation checks the
// installation and the Internet connection at every start; on the first run
// it registers the community to watch and restarts the program. Once a
// community is registered it hands over to the main window whenever it is shown.
//
// Below the address the user chooses where the member list is read: the
// mobile pages (as before, the default) or the network's API with an access
// key. With the API the key is pasted into a password field, a link opens the
// documentation page on access keys, and "Проверить" (as the registration
// itself) looks the community up with the key and shows its name and member
// count; a key that is refused, a community that does not exist, is closed or
// hides its members is told with its reason, and nothing is saved. The key
// goes into its own file (AccessKeyFile.h); with the pages that file goes.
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

    // "Начать слежку!": checks the address (with the API: the key and the
    // community), stores it and restarts the program.
    void Button1Click();
    // "Проверить": checks the key and the community with the API and shows
    // the community's name and member count; saves nothing.
    void Button2Click();

    // The source chosen in the dialog.
    MemberSourceKind chosenSource() const;

    // True when the download tool can be found (the component check).
    bool componentsPresent() const;

    QLineEdit *LabeledEdit1;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *LabeledEdit1Label;
    QLabel *Image1;
    QFrame *DividerBevel1;
    QPushButton *Button1;
    QRadioButton *RadioButton1; // "Мобильный сайт (без входа)"
    QRadioButton *RadioButton2; // "VK API (ключ доступа)"
    QButtonGroup *SourceGroup;
    QLabel *Label3;       // "Ключ доступа:"
    QLineEdit *Edit1;     // the access key, a password field
    QLabel *Label4;       // the link "Как получить ключ доступа"
    QPushButton *Button2; // "Проверить"
    QLabel *Label5;       // the community found: its name and member count
    QLabel *Label6;       // which keys keep working and how to get each (in the picture's place)

    static QString sampleAddress();
    // What an empty or blank address is answered with, here and in the
    // settings menu's "Сменить группу".
    static const QString NoAddressCaption;
    static const QString NoAddressText;

    // Once a community is registered the dialog never reaches the screen:
    // showing it hands over to the main window instead.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool isSetUp() const;
    void handOver();
    // The edit's address with ServiceDomain put in front where it names no
    // domain. An empty or blank edit names none: an error box says so, and
    // nothing. The edit is left as typed.
    std::optional<QByteArray> takeAddress();
    // The edit shows the address that passed its check, prefix and all.
    void showAddress(const QByteArray &address);
    // Looks the community up with the key typed; the reason in an error box
    // when it does not pass, else the address in the edit and the name and
    // count in Label5.
    bool checkWithApi(const QByteArray &address, ApiSourceCheck *passed = nullptr);
    void showSourceChoice();
    void showFound(const QString &text);
    void setProbing(bool probing);

    AppContext &m_context;
    std::function<void()> m_showMainWindow;
    bool m_probing = false;
};

} // namespace kessamont
