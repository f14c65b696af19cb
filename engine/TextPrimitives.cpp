#include "TextPrimitives.h"

#include <cstring>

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

bool isBlank(QByteArrayView text)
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

namespace {

// Calls f(begin, size) for each line of the text, in order (see splitLines).
template <typename F>
void forEachLine(const QByteArray &text, F &&f)
{
    const char *const data = text.constData();
    const qsizetype n = text.size();
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        if (!f(data + lineStart, i - lineStart))
            return;
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < n)
        f(data + lineStart, n - lineStart);
}

} // namespace

QByteArrayList splitLines(const QByteArray &text)
{
    qsizetype count = 0;
    forEachLine(text, [&count](const char *, qsizetype) { ++count; return true; });
    QByteArrayList lines;
    lines.reserve(count);
    forEachLine(text, [&lines](const char *begin, qsizetype size) {
        lines.emplace_back(begin, size);
        return true;
    });
    return lines;
}

bool sameLines(const QByteArray &text, const QByteArrayList &lines)
{
    qsizetype index = 0;
    bool same = true;
    forEachLine(text, [&](const char *begin, qsizetype size) {
        same = index < lines.size() && lines.at(index).size() == size
            && std::memcmp(lines.at(index).constData(), begin, size_t(size)) == 0;
        ++index;
        return same;
    });
    return same && index == lines.size();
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
