#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kessamont::settings {

inline const QString FileName = QStringLiteral("settings.isf");
inline constexpr int DefaultCheckInterval = 3600000; // one hour, in milliseconds
inline const QByteArray DefaultCheckIntervalText = QByteArrayLiteral("3600000");
// Shorter intervals would hammer the site and pile up checks: read as invalid.
inline constexpr int MinimumCheckInterval = 60000; // one minute

struct Values
{
    QByteArray communityAddress; // line 1, as stored (not trimmed); empty when the file has no line 1
    int checkInterval = DefaultCheckInterval;
};

// Line 2 as an interval: a positive whole number of milliseconds in decimal
// digits, at least one minute, that fits a timer; anything else (missing,
// empty, signed, not a number, below a minute, too large) gives the default
// of one hour.
int parseCheckInterval(const std::optional<QByteArray> &line);

// The values that a file with this content holds.
Values parse(const QByteArray &content);

// The values of the file at `path`; nothing when the file does not exist.
std::optional<Values> read(const QString &path);

// Creates the file anew with exactly two lines: the address and "3600000".
bool create(const QString &path, const QByteArray &communityAddress, QString *error = nullptr);

// Replaces line 1 and/or line 2 and writes every line back with CR LF; lines
// after the second are kept. A file with fewer lines is padded with empty
// ones. Returns false, writing nothing, when the file does not exist.
bool rewrite(const QString &path, const std::optional<QByteArray> &line1,
             const std::optional<QByteArray> &line2, QString *error = nullptr);

inline bool rewriteCheckInterval(const QString &path, int interval, QString *error = nullptr)
{
    return rewrite(path, std::nullopt, QByteArray::number(interval), error);
}

inline bool rewriteCommunity(const QString &path, const QByteArray &address, int interval,
                             QString *error = nullptr)
{
    return rewrite(path, address, QByteArray::number(interval), error);
}

} // namespace kessamont::settings
