#pragma once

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
} // namespace sourcetext

// The page of the network's documentation for developers that explains the
// access keys and how to get one.
QUrl accessKeyHelpUrl();

// The key in what the user pasted: without the blanks and line breaks around
// it; from the address that the network's authorization page ends on
// (".../blank.html#access_token=KEY&expires_in=0&user_id=...") the key alone.
QByteArray accessKeyFromInput(const QString &input);

// A key typed or pasted, checked with the API together with a community's
// address: what the user is told.
struct ApiSourceCheck
{
    bool passed = false;
    CommunityLookup lookup;
    // When it did not pass: the error box's caption and text (Russian). The
    // key itself is never part of them.
    QString caption;
    QString text;

    // When it passed: the community's name and member count, as the dialogs show them.
    QString summary() const;
};

// Checks the key as typed (`input`) and the address: a key that is missing or
// cannot be a key is refused at once; otherwise the community is looked up
// with the API (groups.getById, then one member), on a worker thread while
// the windows keep repainting. Blocks its caller (user input waits) until the
// answer is in.
ApiSourceCheck checkApiSource(AppContext &context, const QString &input, const QByteArray &address);

// The link that opens the documentation page with the desktop's browser.
void setUpHelpLink(QLabel *label);

} // namespace kessamont
