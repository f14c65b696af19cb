#include "DownloadFaults.h"

#include "Downloader.h"
#include "WgetDownloader.h"

#include <QRegularExpression>

namespace kessamont {

DownloadFault httpFault(int code)
{
    DownloadFault fault{QStringLiteral("сайт ответил кодом %1").arg(code)};
    fault.httpStatus = code;
    // Busy or a gateway in trouble: worth another try. Any other answer
    // (a missing community, a refusal, an error of the site) would repeat.
    fault.busy = code == 429 || code == 503;
    fault.passing = fault.busy || code == 408 || code == 502 || code == 504;
    return fault;
}

DownloadFault downloadFault(const DownloadOutcome &outcome, const QDir &folder, const QString &pageFile)
{
    using Status = DownloadOutcome::Status;
    switch (outcome.status) {
    case Status::NotStarted:
        return {QStringLiteral("не удалось запустить wget")};
    case Status::TimedOut:
        return {QStringLiteral("сайт не отвечает: загрузка не уложилась в отведённое время"), true};
    case Status::Stalled:
        return {QStringLiteral("сайт не отвечает: время ожидания истекло"), true};
    case Status::Cancelled:
        return {QStringLiteral("загрузка прервана")};
    case Status::TooLarge: // taken by the reading first, with the page and the limit in its words
        return {QStringLiteral("страница слишком велика")};
    case Status::Finished:
        break;
    }
    static const QRegularExpression serverError(QStringLiteral("ERROR (\\d{3})"));
    const auto match = serverError.match(QString::fromLatin1(outcome.messages));
    if (match.hasMatch())
        return httpFault(match.captured(1).toInt());
    const QByteArray &words = outcome.messages; // wget's, in the C locale
    // The page file could not be made (wget says "<file>: <why>" and gives
    // up, code 1) or written (code 3).
    if (outcome.exitCode == 3 || (outcome.exitCode == 1 && words.contains(pageFile.toUtf8() + ": ")))
        return {writeFailureCause(words, folder, pageFile)};
    switch (outcome.exitCode) {
    case 4:
        if (words.contains("Connection refused"))
            return {QStringLiteral("сайт не отвечает: соединение отклонено"), true};
        if (words.contains("timed out"))
            return {QStringLiteral("сайт не отвечает: время ожидания истекло"), true};
        // wget for Windows often has no words of the system's for the cause:
        // where it failed still tells.
        if (words.contains("... failed: "))
            return {QStringLiteral("сайт не отвечает: соединение не установлено"), true};
        if (words.contains(") in headers."))
            return {QStringLiteral("сайт не отвечает: ответ не получен"), true};
        if (words.contains("Connection closed at byte") || words.contains("Read error"))
            return {QStringLiteral("сбой сети: соединение прервано посреди страницы"), true};
        if (words.contains("unable to resolve host address"))
            return {QStringLiteral("сайт не найден: имя узла не разрешается"), true};
        return {QStringLiteral("сбой сети: соединение не установлено или прервано"), true};
    case 5:
        return {QStringLiteral("ошибка проверки сертификата")};
    case 8:
        return {QStringLiteral("сайт ответил ошибкой")};
    default:
        return {QStringLiteral("wget завершился с кодом %1").arg(outcome.exitCode)};
    }
}

} // namespace kessamont
