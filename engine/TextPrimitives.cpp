#include "TextPrimitives.h"

namespace kessamont::text {

qsizetype find(const QByteArray &marker, const QByteArray &text)
{
    if (marker.isEmpty())
        return 0;
    return text.indexOf(marker) + 1;
}

QByteArray substring(const QByteArray &text, qsizetype start, qsizetype count)
{
    if (start < 1)
        start = 1;
    if (count <= 0 || start > text.size())
        return {};
    return text.mid(start - 1, count);
}

void cutAfter(QByteArray &text, const QByteArray &marker)
{
    const qsizetype start = find(marker, text) + marker.size();
    // The text was normalised before, so the only place where a line break can
    // now be split is the very beginning: a lone LF left behind by its CR.
    QByteArray rest = substring(text, start, text.size());
    if (rest.startsWith('\n'))
        rest.prepend('\r');
    text = std::move(rest);
}

bool isBlank(const QByteArray &text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 32)
            return false;
    return true;
}

QByteArray trimmed(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.mid(begin, end - begin);
}

QByteArrayList splitLines(const QByteArray &text)
{
    QByteArrayList lines;
    qsizetype lineStart = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(text.mid(lineStart, i - lineStart));
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < n)
        lines.append(text.mid(lineStart));
    return lines;
}

QByteArray joinLines(const QByteArrayList &lines)
{
    qsizetype total = 0;
    for (const QByteArray &line : lines)
        total += line.size() + 2;
    QByteArray out;
    out.reserve(total);
    for (const QByteArray &line : lines) {
        out.append(line);
        out.append("\r\n", 2);
    }
    return out;
}

QByteArray normalized(const QByteArray &text)
{
    return joinLines(splitLines(text));
}

QByteArray singleLine(const QByteArray &text, const QByteArray &replacement)
{
    if (!text.contains('\r') && !text.contains('\n'))
        return text;
    const QByteArrayList parts = splitLines(text);
    QByteArray out = parts.join(replacement);
    // A trailing line break leaves no last part behind; keep its replacement.
    if (text.endsWith('\r') || text.endsWith('\n'))
        out.append(replacement);
    return out;
}

QByteArray replaceAllIgnoringAsciiCase(const QByteArray &text, const QByteArray &what,
                                       const QByteArray &with)
{
    if (what.isEmpty())
        return text;
    const QByteArray lowerText = text.toLower(); // QByteArray::toLower folds A-Z only
    const QByteArray lowerWhat = what.toLower();
    QByteArray out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = lowerText.indexOf(lowerWhat, from);
        if (at < 0)
            break;
        out.append(text.mid(from, at - from));
        out.append(with);
        from = at + what.size();
    }
    out.append(text.mid(from));
    return out;
}

} // namespace kessamont::text
