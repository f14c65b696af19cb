#include "Unit2.h"

#include "AccessKeyFile.h"
#include "ApiSourceCheck.h"
#include "AppContext.h"
#include "CommunityEntry.h"
#include "EngineError.h"
#include "OffThread.h"
#include "ProgramRestart.h"
#include "Probes.h"
#include "ServiceConfig.h"
#include "SettingsFile.h"
#include "TextFiles.h"
#include "UiServices.h"
#include "WgetDownloader.h"
#include "WindowPlacement.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include <algorithm>

namespace kessamont {

namespace {

const int ClientWidth = 544;
const int ClientHeight = 277;

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    return label;
}

// The labels are laid out for a narrow font. Where the font at hand needs
// more room, a label grows to the right up to `maxWidth`, or, when that is
// not enough, breaks its text into further lines below.
void fitLabel(QLabel *label, int maxWidth)
{
    const QRect given = label->geometry();
    const int needed = label->sizeHint().width();
    if (needed <= given.width())
        return;
    if (needed <= maxWidth) {
        label->resize(needed, given.height());
        return;
    }
    // A condensed face of the same family first, then a further line.
    QFont narrow = label->font();
    narrow.setStretch(QFont::SemiCondensed);
    label->setFont(narrow);
    if (label->sizeHint().width() <= given.width())
        return;
    narrow.setStretch(QFont::Condensed);
    label->setFont(narrow);
    if (label->sizeHint().width() <= given.width())
        return;
    label->setFont(QFont()); // back to the dialog's font
    label->setWordWrap(true);
    label->resize(given.width(), std::max(given.height(), label->heightForWidth(given.width())));
}

// Two buttons that stand side by side in `width`: a condensed face of their
// font where that is needed, then a smaller one, down to 8 pixels.
void fitSideBySide(QWidget *first, QWidget *second, int width)
{
    const auto fits = [&] { return first->sizeHint().width() + second->sizeHint().width() <= width; };
    QFont font = first->font();
    for (const int stretch : {int(QFont::SemiCondensed), int(QFont::Condensed)}) {
        if (fits())
            return;
        font.setStretch(stretch);
        first->setFont(font);
        second->setFont(font);
    }
    while (!fits() && font.pixelSize() > 8) {
        font.setPixelSize(font.pixelSize() - 1);
        first->setFont(font);
        second->setFont(font);
    }
}

void showError(QWidget *parent, const QString &caption, const QString &text)
{
    UiServices::instance().showError(parent, caption, text);
}

} // namespace

const QString TForm2::NoAddressCaption = QStringLiteral("Не указано сообщество");
const QString TForm2::NoAddressText = QStringLiteral("Введите ссылку на сообщество");

QString TForm2::sampleAddress()
{
    return QString::fromLatin1(config::ServiceDomain) + QStringLiteral("/team");
}

TForm2::TForm2(AppContext &context, QWidget *parent)
    // A fixed-size dialog: a title and a close button, nothing to minimise or maximise.
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint)
    , m_context(context)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Kessamont - Настройки"));
    QFont smallFont = font();
    smallFont.setPixelSize(11);
    setFont(smallFont);
    setFixedSize(ClientWidth, ClientHeight);

    Label2 = makeLabel(this, "Label2",
                       QStringLiteral("Добро пожаловать в Kessamont - программу, которая\n"
                                      "позволяет Вам отслеживать новых и вышедших людей\n"
                                      "в ваших сообществах Вконтакте."),
                       QRect(16, 9, 296, 40));
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    LabeledEdit1Label = makeLabel(this, "LabeledEdit1Label", QStringLiteral("Ссылка на группу"),
                                  QRect(16, 71, 360, 14));
    LabeledEdit1 = new QLineEdit(this);
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    LabeledEdit1->setGeometry(16, 88, 360, 21);
    LabeledEdit1Label->setBuddy(LabeledEdit1);

    Label1 = makeLabel(this, "Label1",
                       QStringLiteral("Введите ссылку на Вашу грппу Вконтакте (например, %1)")
                           .arg(sampleAddress()),
                       QRect(16, 112, 362, 14));

    // Label2 may take the whole width above the picture; Label1 stands beside it.
    fitLabel(Label2, ClientWidth - 2 * 16);
    fitLabel(LabeledEdit1Label, 360);
    fitLabel(Label1, 362);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(384, 56, 146, 152);
    Image1->setAlignment(Qt::AlignCenter);
    const QPixmap picture(QStringLiteral(":/pictures/setup.png"));
    if (!picture.isNull())
        Image1->setPixmap(picture.scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    DividerBevel1 = new QFrame(this);
    DividerBevel1->setObjectName(QStringLiteral("DividerBevel1"));
    DividerBevel1->setFrameShape(QFrame::HLine);
    DividerBevel1->setFrameShadow(QFrame::Sunken);
    DividerBevel1->setGeometry(16, 224, 514, 17);

    Button1 = new QPushButton(QStringLiteral("Начать слежку!"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(16, 248, 96, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // The source of the member list, in the room between the hint and the
    // divider; the key's row shows only with the API chosen.
    const int top = std::max(130, Label1->geometry().bottom() + 5);
    // Side by side within the edit's width, each as wide as its text needs;
    // where the font at hand is wider, in a narrower or smaller face.
    RadioButton1 = new QRadioButton(sourcetext::Pages, this);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2 = new QRadioButton(sourcetext::Api, this);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    fitSideBySide(RadioButton1, RadioButton2, 360 - 8);
    const int firstWidth = std::min(std::max(176, RadioButton1->sizeHint().width()), 360 - 8 - 120);
    RadioButton1->setGeometry(16, top, firstWidth, 17);
    const int secondLeft = 16 + firstWidth + 8;
    RadioButton2->setGeometry(secondLeft, top, 376 - secondLeft, 17);
    SourceGroup = new QButtonGroup(this);
    SourceGroup->addButton(RadioButton1);
    SourceGroup->addButton(RadioButton2);

    Label3 = makeLabel(this, "Label3", sourcetext::KeyLabel, QRect(16, top + 24, 82, 14));
    Label3->resize(std::max(82, Label3->sizeHint().width()), 14);
    const int keyLeft = Label3->geometry().right() + 6;
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(keyLeft, top + 21, 376 - keyLeft, 21);
    Edit1->setEchoMode(QLineEdit::Password); // pasted, never shown
    Edit1->setPlaceholderText(QStringLiteral("вставьте ключ (Ctrl+V)"));
    Label3->setBuddy(Edit1);

    Label4 = new QLabel(this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setGeometry(16, top + 50, 270, 14);
    setUpHelpLink(Label4);

    Button2 = new QPushButton(sourcetext::Check, this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(296, top + 45, 80, 23);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    // Which keys keep working: in the picture's place while the API is chosen,
    // as small as it must be to fit there.
    Label6 = makeKeyKindsLabel(this, "Label6");
    Label6->setGeometry(384, 50, 146, 170);
    for (int pixels = 11; pixels > 8 && Label6->heightForWidth(146) > 170; --pixels) {
        QFont small = Label6->font();
        small.setPixelSize(pixels - 1);
        Label6->setFont(small);
    }

    // What was found stands beside the button that saves it.
    const int foundLeft = Button1->geometry().right() + 12;
    Label5 = makeLabel(this, "Label5", QString(), QRect(foundLeft, 253, ClientWidth - 14 - foundLeft, 14));

    // A registered source is offered again (a first run after settings.isf went).
    const bool api = m_context.state.source == MemberSourceKind::Api;
    (api ? RadioButton2 : RadioButton1)->setChecked(true);
    if (api)
        Edit1->setText(QString::fromLatin1(m_context.state.accessKey));
    connect(RadioButton2, &QRadioButton::toggled, this, [this] { showSourceChoice(); });
    // What was found no longer holds once the address or the key changes.
    connect(LabeledEdit1, &QLineEdit::textChanged, this, [this] { showFound(QString()); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { showFound(QString()); });
    showSourceChoice();

    // The address and the button first, as designed; the source's choice after them.
    setTabOrder(LabeledEdit1, Button1);
    setTabOrder(Button1, RadioButton1);
    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, Edit1);
    setTabOrder(Edit1, Button2);
    setTabOrder(Button2, Label4);
    LabeledEdit1->setFocus();

    centreOnScreen(this);
}

void TForm2::setMainWindowShower(std::function<void()> showMainWindow)
{
    m_showMainWindow = std::move(showMainWindow);
}

bool TForm2::componentsPresent() const
{
    // The download tool and the library files it needs beside it.
    const QString tool = m_context.downloader.tool();
    if (tool.isEmpty())
        return false;
    const QDir toolFolder = QFileInfo(tool).dir();
    for (const QString &library : WgetDownloader::toolLibraries()) {
        if (!files::isFile(toolFolder.filePath(library)))
            return false;
    }
    return true;
}

bool TForm2::FormCreate()
{
    // Every bare file name of the program, and of the download tool that it
    // starts, resolves in the program's own folder from here on.
    QDir::setCurrent(m_context.folder.absolutePath());

    if (!componentsPresent()) {
        showError(this, QStringLiteral("Ошибка файловой системы: не найден необходимый компонент"),
                  QStringLiteral("Нарушена файловая система программы. Пожалуйста, переустановите программу."));
        return false;
    }

    bool online = false;
    try {
        // The probe downloads; the windows keep repainting meanwhile.
        online = runOffThread([this] { return IsOnline(m_context.downloader, m_context.folder); });
    } catch (const EngineError &error) {
        showError(this, QStringLiteral("Ошибка подключения"), error.message());
        return false;
    }
    if (!online) {
        showError(this, QStringLiteral("Ошибка подключения"),
                  QStringLiteral("Мы обнаружили, что Ваш компьютер не подключен к сети Интернет.\n"
                                 "Извините, работа программы в автономном режиме невозможна."));
        return false;
    }
    return true;
}

bool TForm2::isSetUp() const
{
    return files::isFile(m_context.file(settings::FileName));
}

void TForm2::handOver()
{
    if (m_showMainWindow)
        m_showMainWindow();
}

void TForm2::FormShow()
{
    if (isSetUp()) {
        if (isVisible())
            QWidget::setVisible(false);
        handOver();
        return;
    }
    if (!isVisible())
        show();
}

void TForm2::setVisible(bool visible)
{
    if (visible && isSetUp()) {
        // Decided before the window is mapped, so nothing flickers on screen.
        FormShow();
        return;
    }
    QWidget::setVisible(visible);
}

void TForm2::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // setVisible hands over before a registered program's dialog is mapped;
    // should a showing get past it all the same, hand over right after it.
    // (A restore by the window system is left alone: after a registration
    // whose restart failed the dialog stays for the user.)
    if (!event->spontaneous() && isSetUp())
        QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
}

void TForm2::closeEvent(QCloseEvent *event)
{
    // This is the program's first window: when the user closes it (on a
    // first run, or after a registration whose restart failed) the program ends.
    event->accept();
    if (isVisible() || !isSetUp())
        QCoreApplication::quit();
}

MemberSourceKind TForm2::chosenSource() const
{
    return RadioButton2->isChecked() ? MemberSourceKind::Api : MemberSourceKind::Pages;
}

void TForm2::showSourceChoice()
{
    const bool api = chosenSource() == MemberSourceKind::Api;
    for (QWidget *widget : std::initializer_list<QWidget *>{Label3, Edit1, Label4, Button2, Label5, Label6})
        widget->setVisible(api);
    Image1->setVisible(!api);
    showFound(QString());
}

void TForm2::showFound(const QString &text)
{
    Label5->setToolTip(text);
    Label5->setText(Label5->fontMetrics().elidedText(text, Qt::ElideRight, Label5->width()));
}

void TForm2::setProbing(bool probing)
{
    m_probing = probing;
    Button1->setEnabled(!probing);
    Button2->setEnabled(!probing);
}

std::optional<QByteArray> TForm2::takeAddress()
{
    const std::optional<QByteArray> address = communityEntry(LabeledEdit1->text().toUtf8());
    if (!address) {
        showFound(QString());
        showError(this, NoAddressCaption, NoAddressText);
        LabeledEdit1->setFocus();
    }
    return address;
}

void TForm2::showAddress(const QByteArray &address)
{
    // Only where it changes: the text's change clears what was found.
    if (LabeledEdit1->text().toUtf8() != address)
        LabeledEdit1->setText(QString::fromUtf8(address));
}

bool TForm2::checkWithApi(const QByteArray &address, ApiSourceCheck *passed)
{
    setProbing(true);
    const ApiSourceCheck check = checkApiSource(m_context, Edit1->text(), address);
    setProbing(false);
    if (!check.passed) {
        showFound(QString());
        showError(this, check.caption, check.text);
        return false;
    }
    showAddress(address);
    showFound(check.summary());
    if (passed)
        *passed = check;
    return true;
}

void TForm2::Button2Click()
{
    if (m_probing || chosenSource() != MemberSourceKind::Api)
        return;
    if (const std::optional<QByteArray> address = takeAddress())
        checkWithApi(*address);
}

void TForm2::Button1Click()
{
    if (m_probing)
        return;

    const std::optional<QByteArray> entry = takeAddress();
    if (!entry)
        return; // nothing is probed or saved
    const QByteArray address = *entry;
    const QString keyFile = m_context.file(accesskey::FileName);
    QString error;

    if (chosenSource() == MemberSourceKind::Api) {
        // The key and the community are checked again, whatever "Проверить"
        // said before: nothing is saved before the API has answered.
        ApiSourceCheck check;
        if (!checkWithApi(address, &check))
            return;
        // A key that expires is taken, but not without saying what follows.
        if (check.expires())
            UiServices::instance().showMessage(this, check.expiryWarning());
        if (!accesskey::write(keyFile, accessKeyFromInput(Edit1->text()), &error)) {
            showError(this, QStringLiteral("Ошибка записи настроек"),
                      QStringLiteral("Не удалось сохранить ключ доступа: %1").arg(error));
            return;
        }
        if (!settings::create(m_context.file(settings::FileName), address, &error)) {
            QString ignored;
            accesskey::remove(keyFile, &ignored); // nothing saved after all
            showError(this, QStringLiteral("Ошибка записи настроек"),
                      QStringLiteral("Не удалось сохранить настройки: %1").arg(error));
            return;
        }
        RestartProgram(this);
        return;
    }

    bool exists = false;
    setProbing(true);
    try {
        exists = runOffThread(
            [this, address] { return CommunityExists(address, m_context.downloader, m_context.folder); });
    } catch (const EngineError &error) {
        setProbing(false);
        showError(this, QStringLiteral("Не удалось найти сообщество"), error.message());
        return;
    }
    setProbing(false);

    if (!exists) {
        showError(this, QStringLiteral("Не удалось найти сообщество"),
                  QStringLiteral("Не удалось найти введенное вами сообщество. Проверьте правильность ввода."));
        return;
    }
    showAddress(address);

    // The pages are the source: a key file left from before must not make
    // the API the source.
    if (!accesskey::remove(keyFile, &error)) {
        showError(this, QStringLiteral("Ошибка записи настроек"),
                  QStringLiteral("Не удалось удалить ключ доступа VK API: %1").arg(error));
        return;
    }
    if (!settings::create(m_context.file(settings::FileName), address, &error)) {
        showError(this, QStringLiteral("Ошибка записи настроек"),
                  QStringLiteral("Не удалось сохранить настройки: %1").arg(error));
        return;
    }
    RestartProgram(this);
}

} // namespace kessamont
