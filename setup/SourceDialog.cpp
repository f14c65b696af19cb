#include "SourceDialog.h"

#include "ApiSourceCheck.h"
#include "AppContext.h"
#include "EngineError.h"
#include "OffThread.h"
#include "Probes.h"
#include "UiServices.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kessamont {

namespace {

QLabel *plainLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

SourceDialog::SourceDialog(AppContext &context, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint)
    , m_context(context)
{
    setObjectName(QStringLiteral("SourceDialog"));
    setWindowTitle(QStringLiteral("Источник списка участников"));
    QFont smallFont = font();
    smallFont.setPixelSize(11);
    setFont(smallFont);

    Label1 = plainLabel(this, "Label1",
                        QStringLiteral("Сообщество %1.\nОткуда программа читает список его участников:")
                            .arg(QString::fromUtf8(m_context.state.communityAddress)));
    Label1->setWordWrap(true);

    RadioButton1 = new QRadioButton(sourcetext::Pages, this);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2 = new QRadioButton(sourcetext::Api, this);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    SourceGroup = new QButtonGroup(this);
    SourceGroup->addButton(RadioButton1);
    SourceGroup->addButton(RadioButton2);

    Label2 = plainLabel(this, "Label2", sourcetext::KeyLabel);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEchoMode(QLineEdit::Password); // pasted, never shown
    Edit1->setMinimumWidth(280);
    Label2->setBuddy(Edit1);

    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    setUpHelpLink(Label3);
    Button1 = new QPushButton(sourcetext::Check, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    Label4 = plainLabel(this, "Label4", QString());
    Label6 = makeKeyKindsLabel(this, "Label6");

    Label5 = plainLabel(this, "Label5",
                        QStringLiteral("При смене источника сохранённый список участников удаляется: программа "
                                       "перезапустится и прочитает список заново, без отчёта о вошедших и вышедших. "
                                       "Новый ключ для того же источника список сохраняет."));
    Label5->setWordWrap(true);

    Button2 = new QPushButton(QStringLiteral("Сохранить"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setDefault(true);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    Button3 = new QPushButton(QStringLiteral("Отмена"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    connect(Button3, &QPushButton::clicked, this, [this] {
        if (!m_probing)
            reject();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(Label1);
    layout->addWidget(RadioButton1);
    layout->addWidget(RadioButton2);
    auto *keyRow = new QGridLayout;
    keyRow->addWidget(Label2, 0, 0);
    keyRow->addWidget(Edit1, 0, 1, 1, 2);
    keyRow->addWidget(Label3, 1, 1);
    keyRow->addWidget(Button1, 1, 2);
    keyRow->addWidget(Label4, 2, 0, 1, 3);
    keyRow->addWidget(Label6, 3, 0, 1, 3);
    layout->addLayout(keyRow);
    layout->addWidget(Label5);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    layout->addLayout(buttons);
    Label1->setFixedWidth(400);
    Label5->setFixedWidth(400);
    Label6->setFixedWidth(400);

    const bool api = m_context.state.source == MemberSourceKind::Api;
    (api ? RadioButton2 : RadioButton1)->setChecked(true);
    if (api && !m_context.state.accessKey.isEmpty())
        Edit1->setPlaceholderText(QStringLiteral("пусто: ключ остаётся прежним"));
    else
        Edit1->setPlaceholderText(QStringLiteral("вставьте ключ (Ctrl+V)"));
    connect(RadioButton2, &QRadioButton::toggled, this, [this] { showSourceChoice(); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { showFound(QString()); });
    showSourceChoice();

    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, Edit1);
    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Label3);
    setTabOrder(Label3, Button2);
    setTabOrder(Button2, Button3);
}

MemberSourceKind SourceDialog::chosenSource() const
{
    return RadioButton2->isChecked() ? MemberSourceKind::Api : MemberSourceKind::Pages;
}

void SourceDialog::showSourceChoice()
{
    const bool api = chosenSource() == MemberSourceKind::Api;
    for (QWidget *widget : std::initializer_list<QWidget *>{Label2, Edit1, Label3, Button1, Label4, Label6})
        widget->setVisible(api);
    showFound(QString());
    if (api)
        Edit1->setFocus();
}

void SourceDialog::showFound(const QString &text)
{
    Label4->setText(text);
}

void SourceDialog::setProbing(bool probing)
{
    m_probing = probing;
    Button1->setEnabled(!probing);
    Button2->setEnabled(!probing);
    Button3->setEnabled(!probing);
}

QString SourceDialog::keyInput() const
{
    const QString typed = Edit1->text();
    if (accessKeyFromInput(typed).isEmpty() && m_context.state.source == MemberSourceKind::Api)
        return QString::fromLatin1(m_context.state.accessKey);
    return typed;
}

bool SourceDialog::check(QByteArray *key, QString *found)
{
    UiServices &ui = UiServices::instance();
    if (chosenSource() == MemberSourceKind::Pages) {
        // The community's page, as the pages' probe asks for it.
        bool exists = false;
        setProbing(true);
        try {
            exists = runOffThread([this, address = m_context.state.communityAddress] {
                return CommunityExists(address, m_context.downloader, m_context.folder);
            });
        } catch (const EngineError &error) {
            setProbing(false);
            ui.showError(this, QStringLiteral("Не удалось проверить сообщество"), error.message());
            return false;
        }
        setProbing(false);
        if (!exists) {
            ui.showError(this, QStringLiteral("Не удалось найти сообщество"),
                         QStringLiteral("Не удалось найти введенное вами сообщество. Проверьте правильность ввода."));
            return false;
        }
        key->clear();
        found->clear();
        return true;
    }

    const QString input = keyInput();
    setProbing(true);
    const ApiSourceCheck result = checkApiSource(m_context, input, m_context.state.communityAddress);
    setProbing(false);
    if (!result.passed) {
        showFound(QString());
        ui.showError(this, result.caption, result.text);
        return false;
    }
    *found = result.summary();
    showFound(*found);
    *key = accessKeyFromInput(input);
    m_expiryWarning = result.expires() ? result.expiryWarning() : QString();
    return true;
}

void SourceDialog::Button1Click()
{
    if (m_probing || chosenSource() != MemberSourceKind::Api)
        return;
    QByteArray key;
    QString found;
    check(&key, &found);
}

void SourceDialog::Button2Click()
{
    if (m_probing)
        return;
    const MemberSourceKind source = chosenSource();
    const MonitorState &state = m_context.state;
    // Nothing changes: nothing to check.
    const bool sameKey = accessKeyFromInput(keyInput()) == state.accessKey && !state.accessKey.isEmpty();
    if (source == state.source && (source == MemberSourceKind::Pages || sameKey)) {
        accept();
        return;
    }
    QByteArray key;
    QString found;
    if (!check(&key, &found))
        return;
    // A key that expires is taken, but not without saying what follows.
    if (source == MemberSourceKind::Api && !m_expiryWarning.isEmpty())
        UiServices::instance().showMessage(this, m_expiryWarning);
    emit chosen(source, key, found);
    accept();
}

} // namespace kessamont
