#include "ApiSourceCheck.h"

#include "AppContext.h"
#include "EngineError.h"
#include "OffThread.h"
#include "ServiceConfig.h"
#include "UiServices.h"
#include "VkApiClient.h"

#include <QLabel>
#include <QLocale>

namespace kessamont {

namespace {

using Outcome = CommunityLookup::Outcome;

// A reason of the engine ("сообщество «X» закрыто: ...") as a sentence of its own.
QString sentence(QString reason)
{
    reason = reason.trimmed();
    if (reason.isEmpty())
        return reason;
    reason[0] = reason[0].toUpper();
    if (!reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!')) && !reason.endsWith(QLatin1Char('?')))
        reason += QLatin1Char('.');
    return reason;
}

QString captionFor(Outcome outcome)
{
    switch (outcome) {
    case Outcome::BadAddress:
    case Outcome::NoSuchCommunity:
        return QStringLiteral("Не удалось найти сообщество");
    case Outcome::KeyRefused:
        return QStringLiteral("Ключ доступа не принят");
    case Outcome::Closed:
        return QStringLiteral("Сообщество закрыто");
    case Outcome::MembersHidden:
        return QStringLiteral("Список участников скрыт");
    default:
        return QStringLiteral("Не удалось проверить сообщество");
    }
}

} // namespace

QUrl accessKeyHelpUrl()
{
    return QUrl(QString::fromLatin1(config::AccessKeyHelpUrl));
}

QByteArray accessKeyFromInput(const QString &input)
{
    QString text = input.trimmed();
    static const QString Marker = QStringLiteral("access_token=");
    const qsizetype at = text.indexOf(Marker);
    if (at >= 0) {
        text = text.mid(at + Marker.size());
        qsizetype end = 0;
        while (end < text.size() && text[end] != QLatin1Char('&') && text[end] != QLatin1Char('#') && !text[end].isSpace())
            ++end;
        text.truncate(end);
    }
    return text.toUtf8();
}

QString ApiSourceCheck::summary() const
{
    if (!passed)
        return QString();
    if (lookup.memberCount < 0)
        return QStringLiteral("Сообщество «%1»").arg(lookup.name);
    return QStringLiteral("Сообщество «%1», участников: %2")
        .arg(lookup.name, QLocale(QLocale::Russian, QLocale::Russia).toString(lookup.memberCount));
}

ApiSourceCheck checkApiSource(AppContext &context, const QString &input, const QByteArray &address)
{
    ApiSourceCheck check;
    const QByteArray key = accessKeyFromInput(input);
    if (key.isEmpty()) {
        check.caption = QStringLiteral("Ключ доступа не указан");
        check.text = QStringLiteral("Вставьте ключ доступа VK API в поле «Ключ доступа». Как его получить, "
                                    "объясняет страница по ссылке «Как получить ключ доступа».");
        return check;
    }
    if (!VkApiClient::isWellFormedKey(key)) {
        check.caption = QStringLiteral("Ключ доступа указан неверно");
        check.text = QStringLiteral("В ключе доступа есть пробелы или знаки, которых в ключах не бывает. "
                                    "Скопируйте ключ целиком ещё раз.");
        return check;
    }

    try {
        // The lookup downloads (two requests, with their retries); the windows
        // keep repainting meanwhile.
        check.lookup = runOffThread([&context, key, address] {
            VkApiClient client(context.downloader, context.folder, key);
            return lookUpCommunity(client, QString::fromUtf8(address));
        });
    } catch (const EngineError &error) {
        check.caption = captionFor(Outcome::Failed);
        check.text = sentence(error.message());
        return check;
    }
    check.passed = check.lookup.found();
    if (!check.passed) {
        check.caption = captionFor(check.lookup.outcome);
        check.text = sentence(check.lookup.reason);
    }
    return check;
}

void setUpHelpLink(QLabel *label)
{
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(accessKeyHelpUrl().toString(QUrl::FullyEncoded), sourcetext::HelpLink.toHtmlEscaped()));
    label->setToolTip(accessKeyHelpUrl().toString());
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setFocusPolicy(Qt::TabFocus);
    label->setOpenExternalLinks(false);
    // Opened as the program opens a member's page: the desktop's browser.
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &) {
        UiServices::instance().openUrl(accessKeyHelpUrl());
    });
}

} // namespace kessamont
