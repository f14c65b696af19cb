#include "TextFiles.h"

#include "TextPrimitives.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kessamont::files {

std::optional<QByteArray> readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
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

std::optional<LineList> readLineList(const QString &path)
{
    std::optional<QByteArray> content = readAll(path);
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
