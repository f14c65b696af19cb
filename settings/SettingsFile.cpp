#include "SettingsFile.h"

#include "TextFiles.h"
#include "TextPrimitives.h"

#include <limits>

namespace kessamont::settings {

int parseCheckInterval(const std::optional<QByteArray> &line)
{
    if (!line)
        return DefaultCheckInterval;
    const QByteArray digits = text::trimmed(*line);
    if (digits.isEmpty() || digits.size() > 10)
        return DefaultCheckInterval;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return DefaultCheckInterval;
        value = value * 10 + (c - '0');
    }
    if (value < MinimumCheckInterval || value > std::numeric_limits<int>::max())
        return DefaultCheckInterval;
    return int(value);
}

Values parse(const QByteArray &content)
{
    const QByteArrayList lines = text::splitLines(content);
    Values values;
    if (!lines.isEmpty())
        values.communityAddress = lines.at(0);
    values.checkInterval =
        parseCheckInterval(lines.size() > 1 ? std::optional<QByteArray>(lines.at(1)) : std::nullopt);
    return values;
}

std::optional<Values> read(const QString &path)
{
    if (!files::isFile(path))
        return std::nullopt;
    return parse(files::readAll(path).value_or(QByteArray()));
}

bool create(const QString &path, const QByteArray &communityAddress, QString *error)
{
    return files::writeLines(path, {communityAddress, DefaultCheckIntervalText}, error);
}

bool rewrite(const QString &path, const std::optional<QByteArray> &line1,
             const std::optional<QByteArray> &line2, QString *error)
{
    auto lines = files::readLines(path);
    if (!lines || !files::isFile(path)) {
        if (error)
            *error = QStringLiteral("файл %1 не найден").arg(path);
        return false;
    }
    while (lines->size() < 2)
        lines->append(QByteArray());
    if (line1)
        (*lines)[0] = *line1;
    if (line2)
        (*lines)[1] = *line2;
    return files::writeLines(path, *lines, error);
}

} // namespace kessamont::settings
