#pragma once

#include "ApiKeyProfile.h"
#include "CommunityLookup.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

class QLabel;
class QWidget;

namespace kessamont {

class AppContext;

// The texts of the choice of the member list's source, the same in the setup
// dialog and in the settings menu's dialog.
namespace sourcetext {
inline const QString Pages = QStringLiteral("Мобильный сайт (без входа)");
inline const QString Api = QStringLiteral("VK API (ключ доступа)");
inline const QString KeyLabel = QStringLiteral("Ключ доступа:");
inline const QString HelpLink = QStringLiteral("Как получить ключ доступа");
inline const QString Check = QStringLiteral("Проверить");
// Beside the key: which keys keep working and how to get each.
inline const QString KeyKinds = QStringLiteral(
    "Нужен ключ, который не истекает:\n"
    "• ключ сообщества — создаёт администратор: «Управление» → «Работа с API» → «Создать ключ»;\n"
    "• сервисный ключ своего приложения — создайте приложение (dev.vk.com → «Мои приложения») и "
    "скопируйте его «Сервисный ключ доступа».\n"
    "Ключ пользователя истекает через час: тогда проверки остановятся.");
// Where the key is pasted once the program watches a community.
inline const QString KeyMenuPath = QStringLiteral("«Настройки» → «Источник списка участников…»");
} // namespace sourcetext

// The steps to each kind of key that keeps working, with the address of the
// documentation page, for where the page cannot be opened.
QString accessKeyStepsText();

// The page of the network's documentation for developers that explains the
// access keys and how to get one.
QUrl accessKeyHelpUrl();

// The key in what the user pasted: without the blanks and line breaks around
// it; from the address that the network's authorization page ends on
// (".../blank.html#access_token=KEY&expires_in=0&user_id=...") the key alone.
QByteArray accessKeyFromInput(const QString &input);

// The key's lifetime in seconds that such an address gives ("expires_in=3600");
// 0 when it gives none or 0 (a key that does not expire).
qint64 accessKeyLifetimeFromInput(const QString &input);

// A key typed or pasted, checked with the API together with a community's
// address: what the user is told.
struct ApiSourceCheck
{
    bool passed = false;
    CommunityLookup lookup;
    // What the API said of the key (asked once the community was found).
    ApiKeyProfile profile;
    qint64 lifetimeSec = 0; // what the pasted sign-in address said; 0: nothing
    // When it did not pass: the error box's caption and text (Russian). The
    // key itself is never part of them.
    QString caption;
    QString text;

    // When it passed: the community's name and member count, as the dialogs
    // show them, with the key's kind when known.
    QString summary() const;

    // The key expires: its address said so, or it is a user's key.
    bool expires() const { return passed && (lifetimeSec > 0 || profile.kind == ApiKeyKind::User); }
    // The warning shown before such a key is saved.
    QString expiryWarning() const;
};

// Where the key to check was given.
enum class KeyOrigin {
    Typed,   // in the dialog's key field: a refused key is to be pasted there; its kind is asked too
    InForce, // the key in force (another community looked up with it)
};

// Checks the key as typed (`input`) and the address: a key that is missing or
// cannot be a key is refused at once; otherwise the community is looked up
// with the API (groups.getById, then one member), on a worker thread while
// the windows keep repainting. Blocks its caller (user input waits) until the
// answer is in.
ApiSourceCheck checkApiSource(AppContext &context, const QString &input, const QByteArray &address,
                              KeyOrigin origin = KeyOrigin::Typed);

// The link that opens the documentation page with the desktop's browser;
// where none can be started, a box gives the page's address to copy and the
// steps (accessKeyStepsText).
void setUpHelpLink(QLabel *label);

// The label beside the key with sourcetext::KeyKinds.
QLabel *makeKeyKindsLabel(QWidget *parent, const char *name);

} // namespace kessamont
