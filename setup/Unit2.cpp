#include "Unit2.h"

#include "AppContext.h"
#include "EngineError.h"
#include "OffThread.h"
#include "ProgramRestart.h"
#include "Probes.h"
#include "ServiceConfig.h"
#include "SettingsFile.h"
#include "TextFiles.h"
#include "TextPrimitives.h"
#include "UiServices.h"
#include "WgetDownloader.h"
#include "WindowPlacement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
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

void showError(QWidget *parent, const QString &caption, const QString &text)
{
    UiServices::instance().showError(parent, caption, text);
}

} // namespace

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

    setTabOrder(LabeledEdit1, Button1);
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

void TForm2::Button1Click()
{
    if (m_probing)
        return;

    QByteArray address = LabeledEdit1->text().toUtf8();
    // Case-sensitive on purpose: "VK.COM/x" gets the prefix as well.
    if (text::find(config::ServiceDomain, address) == 0 && text::find(config::LegacyServiceDomain, address) == 0) {
        address = config::ServiceDomain + '/' + address;
        LabeledEdit1->setText(QString::fromUtf8(address));
    }
    // The probe and the settings file take the text as the edit now shows it.
    address = LabeledEdit1->text().toUtf8();

    bool exists = false;
    m_probing = true;
    Button1->setEnabled(false);
    try {
        exists = runOffThread(
            [this, address] { return CommunityExists(address, m_context.downloader, m_context.folder); });
    } catch (const EngineError &error) {
        m_probing = false;
        Button1->setEnabled(true);
        showError(this, QStringLiteral("Не удалось найти сообщество"), error.message());
        return;
    }
    m_probing = false;
    Button1->setEnabled(true);

    if (!exists) {
        showError(this, QStringLiteral("Не удалось найти сообщество"),
                  QStringLiteral("Не удалось найти введенное вами сообщество. Проверьте правильность ввода."));
        return;
    }

    QString error;
    if (!settings::create(m_context.file(settings::FileName), address, &error)) {
        showError(this, QStringLiteral("Ошибка записи настроек"),
                  QStringLiteral("Не удалось сохранить настройки: %1").arg(error));
        return;
    }
    RestartProgram(this);
}

} // namespace kessamont
