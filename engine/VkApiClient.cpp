#include "VkApiClient.h"

#include "ApiRateLimiter.h"
#include "CancellablePause.h"
#include "DownloadFaults.h"
#include "Downloader.h"
#include "PlatformFiles.h"
#include "ServiceConfig.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace kessamont {

namespace {

using Kind = ApiError::Kind;

// A size in a reason's words.
QString megabytes(qint64 bytes)
{
    return QStringLiteral("%1 МБ").arg(bytes / (1024 * 1024));
}

bool isInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0;
}

// A new file name pair in the folder: api-XXXXXX with six random letters or digits.
QString randomName()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = QStringLiteral("api-");
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
    return name;
}

// Removes the request's files however the request ends.
class FilesGone
{
public:
    explicit FilesGone(QStringList paths)
        : m_paths(std::move(paths))
    {
    }
    ~FilesGone()
    {
        for (const QString &path : m_paths)
            platform::removeFile(path);
    }
    FilesGone(const FilesGone &) = delete;
    FilesGone &operator=(const FilesGone &) = delete;

private:
    QStringList m_paths;
};

// Where the user pastes a new key.
const QString KeyMenuPath = QStringLiteral("«Настройки» → «Источник списка участников…»");

ApiError failure(Kind kind, bool passing = false)
{
    ApiError error;
    error.kind = kind;
    error.passing = passing;
    return error;
}

} // namespace

ApiError::Kind ApiError::kindOf(int code, const QByteArray &method)
{
    const bool execute = method == "execute";
    switch (code) {
    case 6: case 9: case 10:
        return Kind::Busy;
    case 29:
        return Kind::RateLimit;
    case 5: case 27:
        return Kind::KeyRefused;
    case 28: // "method is unavailable with service token" for execute
        return execute ? Kind::MethodUnavailable : Kind::KeyRefused;
    case 3:
        return execute ? Kind::MethodUnavailable : Kind::OtherApiError;
    case 15: case 203: case 30:
        return Kind::AccessDenied;
    case 100: case 125:
        return Kind::NotFound;
    case 14:
        return Kind::Captcha;
    case 17:
        return Kind::Validation;
    case 13:
        return Kind::TooBig;
    default:
        return Kind::OtherApiError;
    }
}

ApiError ApiError::fromCode(int code, const QByteArray &method)
{
    ApiError error;
    error.kind = kindOf(code, method);
    error.code = code;
    error.method = method;
    error.passing = error.kind == Kind::Busy;
    error.reason = VkApiClient::reasonFor(error);
    return error;
}

QString VkApiClient::reasonFor(const ApiError &error, int tries)
{
    const QString triesNote = tries > 1 ? QStringLiteral(", попыток: %1").arg(tries) : QString();
    const QString method = QString::fromUtf8(error.method);
    switch (error.kind) {
    case Kind::None:
        return QString();
    case Kind::Busy:
        if (error.code == 0)
            return QStringLiteral("сервер VK API ответил кодом %1 (%2%3): повторите проверку позже")
                .arg(error.httpStatus)
                .arg(error.httpStatus == 429 ? QStringLiteral("слишком много запросов") : QStringLiteral("сбой сервера"))
                .arg(triesNote);
        return QStringLiteral("VK API перегружен (ошибка %1%2): повторите проверку позже").arg(error.code).arg(triesNote);
    case Kind::RateLimit:
        return QStringLiteral("исчерпан суточный предел запросов VK API для этого ключа (ошибка 29): "
                              "повторите проверку через сутки");
    case Kind::KeyRefused:
        if (error.keyExpired)
            return QStringLiteral("ключ доступа истёк (ошибка %1): вставьте новый ключ — %2")
                .arg(error.code)
                .arg(KeyMenuPath);
        return QStringLiteral("VK API не принял ключ доступа (ошибка %1): ключ неверен, отозван или истёк — "
                              "вставьте новый ключ: %2")
            .arg(error.code)
            .arg(KeyMenuPath);
    case Kind::AccessDenied:
        return QStringLiteral("VK API не даёт прочитать участников сообщества (ошибка %1): сообщество закрыто "
                              "или скрывает список участников — нужен ключ, которому этот список виден: ключ "
                              "самого сообщества (его создают администраторы) или ключ того, кто в нём состоит")
            .arg(error.code);
    case Kind::NotFound:
        return QStringLiteral("VK API не нашёл сообщество (ошибка %1): проверьте адрес сообщества в настройках")
            .arg(error.code);
    case Kind::Captcha:
        return QStringLiteral("VK API требует ввести код с картинки (ошибка 14): откройте vk.com в браузере, "
                              "войдите и повторите проверку через несколько минут");
    case Kind::Validation:
        return QStringLiteral("VK API требует подтвердить вход (ошибка 17): откройте vk.com в браузере, "
                              "пройдите проверку и получите новый ключ доступа");
    case Kind::TooBig:
        return QStringLiteral("VK API прервал выполнение запроса (ошибка 13): ответ слишком велик или "
                              "выполнялся слишком долго");
    case Kind::MethodUnavailable:
        return QStringLiteral("VK API не выполняет метод execute с этим ключом (ошибка %1)").arg(error.code);
    case Kind::OtherApiError:
        return QStringLiteral("VK API ответил ошибкой %1 на метод %2").arg(error.code).arg(method);
    case Kind::HttpError:
        return QStringLiteral("сервер VK API ответил кодом %1 на метод %2").arg(error.httpStatus).arg(method);
    case Kind::NotJson:
        return QStringLiteral("VK API прислал на метод %1 ответ не в формате JSON%2").arg(method, triesNote);
    case Kind::Truncated:
        return QStringLiteral("ответ VK API на метод %1 пришёл не целиком%2").arg(method, triesNote);
    case Kind::WrongShape:
        if (!error.detail.isEmpty())
            return QStringLiteral("ответ VK API на метод %1 %2").arg(method, error.detail);
        return QStringLiteral("ответ VK API на метод %1 неожиданного вида").arg(method);
    case Kind::Network:
        return QStringLiteral("не удалось связаться с VK API (%1%2)").arg(error.detail, triesNote);
    case Kind::LocalFailure:
        return QStringLiteral("не удалось записать файл запроса к VK API в папку программы (%1)").arg(error.detail);
    case Kind::Cancelled:
        return QStringLiteral("запрос к VK API прерван");
    }
    return QString();
}

VkApiClient::VkApiClient(Downloader &downloader, const QDir &folder, QByteArray accessKey, ApiLimits limits,
                         ApiRateLimiter *limiter)
    : m_downloader(downloader)
    , m_folder(folder)
    , m_key(std::move(accessKey))
    , m_limits(std::move(limits))
    , m_limiter(limiter ? *limiter : ApiRateLimiter::shared())
    , m_ownLimiter(limiter != nullptr)
{
}

QByteArray VkApiClient::methodUrl(const QByteArray &method)
{
    return "https://" + config::ApiHost + "/method/" + method;
}

bool VkApiClient::isWellFormedKey(const QByteArray &key)
{
    if (key.isEmpty() || key.size() > 4096)
        return false;
    for (const char c : key) {
        if (quint8(c) <= 0x20 || quint8(c) >= 0x7f)
            return false;
    }
    return true;
}

QByteArray VkApiClient::executeCode(const QList<QPair<QByteArray, QJsonObject>> &calls)
{
    QByteArray code = "return [";
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (i > 0)
            code += ',';
        code += "API." + calls[i].first + '(' + QJsonDocument(calls[i].second).toJson(QJsonDocument::Compact) + ')';
    }
    return code + "];";
}

ApiAnswer VkApiClient::call(const QByteArray &method, const ApiParams &params)
{
    ApiAnswer answer;
    if (!isWellFormedKey(m_key)) {
        // Nothing is sent.
        answer.error = failure(Kind::KeyRefused);
        answer.error.method = method;
        answer.error.reason = m_key.isEmpty()
                                  ? QStringLiteral("не указан ключ доступа к VK API: вставьте ключ — %1").arg(KeyMenuPath)
                                  : QStringLiteral("ключ доступа к VK API содержит пробелы или недопустимые "
                                                   "символы: вставьте ключ заново");
        return answer;
    }
    // The body: the parameters, the version and the key, form-encoded.
    QByteArray body = "v=" + config::ApiVersion;
    for (const auto &[name, value] : params)
        body += '&' + name.toPercentEncoding() + '=' + value.toPercentEncoding();
    body += "&access_token=" + m_key.toPercentEncoding();

    for (int attempt = 0;; ++attempt) {
        if (attempt > 0 && !pauseUnlessCancelled(m_limits.retryPausesMs[size_t(attempt - 1)], m_cancel)) {
            answer = ApiAnswer{};
            answer.error = failure(Kind::Cancelled);
            answer.error.method = method;
            answer.error.reason = reasonFor(answer.error);
            answer.tries = attempt;
            return answer;
        }
        answer = once(method, body);
        answer.tries = attempt + 1;
        const bool again = !answer.ok() && answer.error.passing && attempt < int(m_limits.retryPausesMs.size());
        if (!again) {
            if (!answer.ok())
                answer.error.reason = reasonFor(answer.error, answer.tries);
            return answer;
        }
    }
}

ApiAnswer VkApiClient::once(const QByteArray &method, const QByteArray &body)
{
    ApiAnswer answer;
    auto fail = [&](ApiError error) {
        error.method = method;
        ApiAnswer failed;
        failed.error = std::move(error);
        return failed;
    };

    // The body's file: made for this user alone in the one call that creates it.
    QString name;
    int made = EEXIST;
    platform::File bodyOut;
    for (int i = 0; i < 20 && made == EEXIST; ++i) {
        name = randomName();
        made = bodyOut.createPrivate(m_folder.filePath(name + QStringLiteral(".body")));
    }
    const QString bodyFile = name + QStringLiteral(".body");
    const QString answerFile = name + QStringLiteral(".answer");
    const FilesGone gone({m_folder.filePath(bodyFile), m_folder.filePath(answerFile)});
    if (made == 0) {
        made = bodyOut.writeAll(body.constData(), body.size());
        const int closed = bodyOut.close();
        if (made == 0)
            made = closed;
    }
    if (made != 0) {
        ApiError error = failure(Kind::LocalFailure);
        error.detail = QString::fromLocal8Bit(std::strerror(made));
        return fail(error);
    }

    if (cancelled() || !m_limiter.acquire(m_cancel, m_requestsPerSecond))
        return fail(failure(Kind::Cancelled));
    DownloadRequest request{answerFile, QString(), methodUrl(method)};
    request.postFile = bodyFile;
    request.verifiedHttpsOnly = true; // the body holds the key
    request.stop = m_cancel;
    request.maxFileBytes = m_limits.maxAnswerBytes;
    DownloadOutcome outcome = m_downloader.download(request);
    m_limiter.release();
    // The key leaves the disk as soon as the tool is done with it.
    platform::removeFile(m_folder.filePath(bodyFile));
    // The tool's words are not kept; should they ever hold the key, not even for the judgement.
    outcome.messages.replace(m_key, "***");

    using Status = DownloadOutcome::Status;
    if (outcome.status == Status::Cancelled || cancelled())
        return fail(failure(Kind::Cancelled));
    if (outcome.status == Status::TooLarge) {
        ApiError error = failure(Kind::WrongShape);
        error.detail = QStringLiteral("слишком велик (больше %1)").arg(megabytes(m_limits.maxAnswerBytes));
        return fail(error);
    }
    if (!outcome.succeeded()) {
        const DownloadFault fault = downloadFault(outcome, m_folder, answerFile);
        ApiError error;
        error.httpStatus = fault.httpStatus;
        if (fault.httpStatus >= 500 || fault.httpStatus == 429) {
            error.kind = Kind::Busy;
            error.passing = true;
        } else if (fault.httpStatus > 0) {
            error.kind = Kind::HttpError;
        } else {
            error.kind = Kind::Network;
            error.passing = fault.passing;
            error.detail = fault.cause;
        }
        return fail(error);
    }

    QFile in(m_folder.filePath(answerFile));
    QByteArray text;
    // As long as the file is: a read of the largest size allowed would hold
    // that much memory for every answer.
    if (in.open(QIODevice::ReadOnly) && in.size() <= m_limits.maxAnswerBytes)
        text = in.readAll();
    in.close();
    platform::removeFile(m_folder.filePath(answerFile));

    if (text.trimmed().isEmpty())
        return fail(failure(Kind::Truncated, true));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // JSON that began as an object and broke off at its end: cut short.
        const bool cut = text.trimmed().startsWith('{') && parseError.offset >= text.trimmed().size() - 1;
        return fail(failure(cut ? Kind::Truncated : Kind::NotJson, true));
    }
    if (!document.isObject())
        return fail(failure(Kind::WrongShape));
    const QJsonObject envelope = document.object();
    if (envelope.contains(QLatin1String("error"))) {
        const QJsonValue code = envelope.value(QLatin1String("error")).toObject().value(QLatin1String("error_code"));
        if (!isInteger(code) || code.toInteger() <= 0)
            return fail(failure(Kind::WrongShape));
        ApiError error = ApiError::fromCode(int(code.toInteger()), method);
        // The message only chooses the words: "access_token has expired".
        const QString message =
            envelope.value(QLatin1String("error")).toObject().value(QLatin1String("error_msg")).toString();
        error.keyExpired = error.kind == Kind::KeyRefused && error.code == 5
                           && message.contains(QLatin1String("expired"), Qt::CaseInsensitive);
        error.reason = reasonFor(error);
        return fail(error);
    }
    if (!envelope.contains(QLatin1String("response")))
        return fail(failure(Kind::WrongShape));
    answer.response = envelope.value(QLatin1String("response"));
    if (method == "execute") {
        if (!answer.response.isArray())
            return fail(failure(Kind::WrongShape));
        const QJsonValue errors = envelope.value(QLatin1String("execute_errors"));
        if (!errors.isUndefined() && !errors.isArray())
            return fail(failure(Kind::WrongShape));
        for (const QJsonValue &entry : errors.toArray()) {
            const QJsonValue code = entry.toObject().value(QLatin1String("error_code"));
            const QJsonValue called = entry.toObject().value(QLatin1String("method"));
            if (!isInteger(code) || code.toInteger() <= 0 || !called.isString())
                return fail(failure(Kind::WrongShape));
            answer.executeErrors.append(ApiError::fromCode(int(code.toInteger()), called.toString().toUtf8()));
        }
    }
    return answer;
}

} // namespace kessamont
