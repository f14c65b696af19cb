#include "ApiSourceCheck.h"

#include "ApiKeyProfile.h"
#include "AppContext.h"
#include "EngineError.h"
#include "OffThread.h"
#include "ServiceConfig.h"
#include "UiServices.h"
#include "VkApiClient.h"

#include <QLabel>
#include <QLocale>
#include <QRegularExpression>

#include <tuple>
#include <utility>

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

QString accessKeyStepsText()
{
    return QStringLiteral(
               "Адрес страницы о ключах доступа VK API (скопируйте его в браузер):\n%1\n\n"
               "Ключи, которые не истекают:\n"
               "1. Ключ сообщества. Его создаёт администратор сообщества: в сообществе «Управление» → "
               "«Работа с API» → «Создать ключ», затем скопируйте ключ.\n"
               "2. Сервисный ключ своего приложения. Создайте приложение (dev.vk.com → «Мои приложения» → "
               "«Создать»), откройте его настройки и скопируйте «Сервисный ключ доступа».\n\n"
               "Ключ пользователя действует около часа: когда он истечёт, проверки остановятся. "
               "Закрытое сообщество прочитает ключ самого сообщества.")
        .arg(accessKeyHelpUrl().toString());
}

qint64 accessKeyLifetimeFromInput(const QString &input)
{
    static const QRegularExpression lifetime(QStringLiteral("[#&?]expires_in=([0-9]{1,12})(?:[&#\\s]|$)"));
    const QRegularExpressionMatch match = lifetime.match(input.trimmed());
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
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
    QString text = lookup.memberCount < 0
                       ? QStringLiteral("Сообщество «%1»").arg(lookup.name)
                       : QStringLiteral("Сообщество «%1», участников: %2")
                             .arg(lookup.name, QLocale(QLocale::Russian, QLocale::Russia).toString(lookup.memberCount));
    const QString kind = keyKindName(profile.kind);
    if (expires())
        text += QStringLiteral(" (%1: истекает)").arg(kind.isEmpty() ? QStringLiteral("ключ") : kind);
    else if (!kind.isEmpty())
        text += QStringLiteral(" (%1)").arg(kind);
    return text;
}

QString ApiSourceCheck::expiryWarning() const
{
    const QString when = lifetimeSec > 0 ? QStringLiteral(" через %1 мин").arg((lifetimeSec + 59) / 60)
                                         : QStringLiteral(" примерно через час");
    return QStringLiteral("Это %1, он истекает%2. Когда он истечёт, проверки остановятся, пока вы не вставите "
                          "новый ключ: %3.\n\n"
                          "Ключ, который не истекает, — ключ сообщества или сервисный ключ своего приложения; "
                          "как их получить, сказано рядом с полем «Ключ доступа».")
        .arg(profile.kind == ApiKeyKind::User ? keyKindName(profile.kind) : QStringLiteral("ключ с ограниченным сроком"),
             when, sourcetext::KeyMenuPath);
}

ApiSourceCheck checkApiSource(AppContext &context, const QString &input, const QByteArray &address,
                              KeyOrigin origin)
{
    ApiSourceCheck check;
    const QByteArray key = accessKeyFromInput(input);
    check.lifetimeSec = accessKeyLifetimeFromInput(input);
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
        std::tie(check.lookup, check.profile) = runOffThread([&context, key, address, origin] {
            VkApiClient client(context.downloader, context.folder, key);
            CommunityLookup lookup = lookUpCommunity(client, QString::fromUtf8(address));
            // What the key is, for the user and the warning of a key that expires.
            ApiKeyProfile profile;
            if (lookup.found() && origin == KeyOrigin::Typed)
                profile = askKeyProfile(client);
            return std::pair{std::move(lookup), profile};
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
        if (check.lookup.outcome == Outcome::KeyRefused && origin == KeyOrigin::Typed) {
            // Here, where the key is pasted: not the menu's path to this very field.
            const ApiError &error = check.lookup.error;
            check.text = (error.keyExpired ? QStringLiteral("Ключ доступа истёк (ошибка %1).")
                                           : QStringLiteral("VK API не принял ключ доступа (ошибка %1): ключ неверен, "
                                                            "отозван или истёк."))
                             .arg(error.code)
                         + QStringLiteral(" Вставьте в поле «Ключ доступа» ключ целиком — лучше такой, который не "
                                          "истекает: ключ сообщества или сервисный ключ своего приложения (как их "
                                          "получить, сказано рядом с полем).");
        }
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
    QObject::connect(label, &QLabel::linkActivated, label, [label](const QString &) {
        UiServices &ui = UiServices::instance();
        if (!ui.openUrl(accessKeyHelpUrl()))
            ui.showMessage(label->window(), QStringLiteral("Браузер открыть не удалось.\n\n") + accessKeyStepsText());
    });
}

QLabel *makeKeyKindsLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(sourcetext::KeyKinds, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace kessamont
