#pragma once

#include "MonitorState.h"

#include <QByteArray>
#include <QDialog>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kessamont {

class AppContext;

// The settings menu's dialog of the member list's source: the choice between
// the mobile pages and the network's API, the access key (a password field),
// the link to the documentation page on access keys, and "Проверить", which
// looks the watched community up with the key and shows its name and member
// count. "Сохранить" checks the choice (with the API: the key and the
// community, with the pages: the community's page) and, once the check has
// passed, hands it over (chosen) and closes; the dialog itself writes
// nothing. A failed check keeps it open with the reason shown in an error box.
// It starts with the source in force; the key field starts empty (the key
// in force is never shown, and an empty field with the API keeps it).
class SourceDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SourceDialog(AppContext &context, QWidget *parent = nullptr);

    MemberSourceKind chosenSource() const;

    void Button1Click(); // "Проверить"
    void Button2Click(); // "Сохранить"

    QLabel *Label1;             // which community, and what the choice is about
    QRadioButton *RadioButton1; // "Мобильный сайт (без входа)"
    QRadioButton *RadioButton2; // "VK API (ключ доступа)"
    QButtonGroup *SourceGroup;
    QLabel *Label2;       // "Ключ доступа:"
    QLineEdit *Edit1;     // the access key, a password field
    QLabel *Label3;       // the link "Как получить ключ доступа"
    QPushButton *Button1; // "Проверить"
    QLabel *Label4;       // the community found: its name and member count
    QLabel *Label5;       // what a change of the source does
    QLabel *Label6;       // which keys keep working and how to get each
    QPushButton *Button2; // "Сохранить"
    QPushButton *Button3; // "Отмена"

signals:
    // The choice, checked. `key` is the key to use with the API (the one in
    // force when the field was left empty), empty with the pages; `found`
    // the community's name and member count as the API gave them (empty with
    // the pages). Not emitted when nothing changes.
    void chosen(kessamont::MemberSourceKind source, const QByteArray &key, const QString &found);

private:
    // The key the API is to use: the one typed, or the one in force when
    // the field is empty and the API is the source now.
    QString keyInput() const;
    // Checks the choice; false (the reason shown) when it did not pass.
    bool check(QByteArray *key, QString *found);
    void showSourceChoice();
    void showFound(const QString &text);
    void setProbing(bool probing);

    AppContext &m_context;
    bool m_probing = false;
    QString m_expiryWarning; // of the key that the last check passed, when it expires
};

} // namespace kessamont
