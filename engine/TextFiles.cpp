#include "TextFiles.h"

#include "TextPrimitives.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

namespace kessamont::files {

std::optional<QByteArray> readAll(const QString &path, QString *error)
{
    QFile file(path);
    const auto fail = [&](const QString &why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const qint64 size = file.size();
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    // A file cut short while it was read is not what it held.
    if (content.size() < size)
        return fail(QStringLiteral("прочитано %1 байт из %2").arg(content.size()).arg(size));
    return content;
}

std::optional<QByteArrayList> readLines(const QString &path)
{
    const auto content = readAll(path);
    if (!content)
        return std::nullopt;
    return text::splitLines(*content);
}

QByteArrayList readLinesOrEmpty(const QString &path)
{
    return readLines(path).value_or(QByteArrayList{});
}

std::optional<LineList> readLineList(const QString &path, QString *error)
{
    std::optional<QByteArray> content = readAll(path, error);
    if (!content)
        return std::nullopt;
    LineList lines = LineList::fromText(*content);
    // A file that needed new line breaks is held only in its new form.
    content.reset();
    lines.squeeze();
    return lines;
}

LineList readLineListOrEmpty(const QString &path)
{
    return readLineList(path).value_or(LineList());
}

bool holdsExactly(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != content.size())
        return false;
    constexpr qsizetype Piece = 256 * 1024;
    QByteArray piece(Piece, Qt::Uninitialized);
    for (qsizetype at = 0;;) {
        const qint64 got = file.read(piece.data(), Piece);
        if (got < 0)
            return false;
        if (got == 0)
            return at == content.size();
        if (at + got > content.size()
            || std::memcmp(piece.constData(), content.constData() + at, size_t(got)) != 0)
            return false;
        at += got;
    }
}

bool writeLines(const QString &path, const QByteArrayList &lines, QString *error)
{
    QSaveFile file(path);
    const QByteArray content = text::joinLines(lines);
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(content) == content.size()
        && file.commit();
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

bool isFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

void remove(const QString &path)
{
    QFile::remove(path);
}

} // namespace kessamont::files
