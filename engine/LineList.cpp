#include "LineList.h"

#include <algorithm>
#include <cstring>

namespace kessamont {

LineList::LineList(std::initializer_list<QByteArrayView> lines)
{
    qsizetype bytes = 0;
    for (const QByteArrayView line : lines)
        bytes += line.size();
    reserve(qsizetype(lines.size()), bytes);
    for (const QByteArrayView line : lines)
        append(line);
}

LineList::LineList(const QByteArrayList &lines)
{
    qsizetype bytes = 0;
    for (const QByteArray &line : lines)
        bytes += line.size();
    reserve(lines.size(), bytes);
    for (const QByteArray &line : lines)
        append(line);
}

LineList LineList::fromText(const QByteArray &text)
{
    const char *const data = text.constData();
    const qsizetype n = text.size();

    // First pass: how many lines, and whether every one already ends in CR LF.
    qsizetype lines = 0;
    bool crlfForm = true;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        ++lines;
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        else
            crlfForm = false;
        lineStart = i + 1;
    }
    if (lineStart < n) {
        ++lines;
        crlfForm = false;
    }

    LineList list;
    list.m_ends.reserve(lines);
    if (crlfForm) {
        list.m_text = text; // shared, not copied
        for (const char *at = data, *const stop = data + n; at < stop;) {
            at = static_cast<const char *>(std::memchr(at, '\n', size_t(stop - at))) + 1;
            list.m_ends.append(at - data);
        }
        return list;
    }

    // Every line break becomes CR LF: the bytes that are no line break, plus two per line.
    list.m_text.reserve(n + lines * 2);
    lineStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        list.append(QByteArrayView(data + lineStart, i - lineStart));
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < n)
        list.append(QByteArrayView(data + lineStart, n - lineStart));
    return list;
}

QByteArrayList LineList::toList() const
{
    QByteArrayList out;
    out.reserve(size());
    for (const QByteArrayView line : *this)
        out.append(line.toByteArray());
    return out;
}

void LineList::append(QByteArrayView line)
{
    m_text.append(line);
    m_text.append("\r\n", 2);
    m_ends.append(m_text.size());
}

void LineList::append(const LineList &lines)
{
    if (lines.isEmpty())
        return;
    if (isEmpty()) {
        *this = lines;
        return;
    }
    const qsizetype shift = m_text.size();
    reserve(lines.size(), lines.m_text.size() - 2 * lines.size());
    m_text.append(lines.m_text);
    for (const qsizetype end : lines.m_ends)
        m_ends.append(end + shift);
}

namespace {

// Room for `needed` in all. Exactly that much for a container that has none
// yet; otherwise at least twice what it has, so that a list grown a page at
// a time is moved a few times in all, not once per page.
template <typename Container>
void makeRoom(Container &container, qsizetype needed)
{
    const qsizetype capacity = container.capacity();
    if (needed <= capacity)
        return;
    container.reserve(capacity == 0 ? needed : std::max(needed, 2 * capacity));
}

} // namespace

void LineList::reserve(qsizetype lines, qsizetype bytes)
{
    makeRoom(m_ends, m_ends.size() + lines);
    makeRoom(m_text, m_text.size() + bytes + 2 * lines);
}

void LineList::removeAndInsert(const std::vector<qsizetype> &removed,
                               const std::vector<std::pair<qsizetype, QByteArrayView>> &inserted)
{
    if (removed.empty() && inserted.empty())
        return;
    const qsizetype lines = size();
    char *text = m_text.data();
    qsizetype *ends = m_ends.data();

    // The removed lines go, front to back: each kept line moves down.
    // `kept[i]`: the lines kept before line i, where the insertions of
    // index i go now.
    std::vector<qsizetype> target;
    target.reserve(inserted.size());
    size_t r = 0;
    size_t q = 0;
    qsizetype write = 0;
    qsizetype out = 0;
    qsizetype begin = 0; // where line i begins, as the list stood
    for (qsizetype i = 0; i < lines; ++i) {
        for (; q < inserted.size() && inserted[q].first <= i; ++q)
            target.push_back(out);
        const qsizetype end = ends[i];
        if (r < removed.size() && removed[r] == i) {
            ++r;
        } else {
            if (write != begin)
                std::memmove(text + write, text + begin, size_t(end - begin));
            write += end - begin;
            ends[out++] = write;
        }
        begin = end;
    }
    for (; q < inserted.size(); ++q)
        target.push_back(out);

    // The inserted lines come in, back to front: each line behind one moves up.
    qsizetype extra = 0;
    for (const auto &[at, line] : inserted)
        extra += line.size() + 2;
    m_text.resize(write + extra);
    m_ends.resize(out + qsizetype(inserted.size()));
    text = m_text.data();
    ends = m_ends.data();
    qsizetype writeEnd = write + extra;
    qsizetype slot = out + qsizetype(inserted.size());
    q = inserted.size();
    for (qsizetype j = out; q > 0; --j) {
        // The insertions before line j (after line j - 1), the last first.
        for (; q > 0 && target[q - 1] == j; --q) {
            const QByteArrayView line = inserted[q - 1].second;
            ends[--slot] = writeEnd;
            writeEnd -= line.size() + 2;
            std::memcpy(text + writeEnd, line.data(), size_t(line.size()));
            text[writeEnd + line.size()] = '\r';
            text[writeEnd + line.size() + 1] = '\n';
        }
        if (q == 0 || j == 0)
            break; // the lines before stand where they stood
        const qsizetype end = ends[j - 1];
        const qsizetype start = j >= 2 ? ends[j - 2] : 0;
        ends[--slot] = writeEnd;
        writeEnd -= end - start;
        std::memmove(text + writeEnd, text + start, size_t(end - start));
    }
}

void LineList::squeeze()
{
    m_text.squeeze();
    m_ends.squeeze();
}

void LineList::clear()
{
    m_text.clear();
    m_ends.clear();
}

bool LineList::linesSplitBack() const
{
    // Each entry brings exactly one CR and one LF of its own; a break inside
    // an entry brings one more of either.
    const char *const data = m_text.constData();
    qsizetype breaks = 0;
    for (qsizetype i = 0, n = m_text.size(); i < n; ++i)
        breaks += (data[i] == '\r') + (data[i] == '\n');
    return breaks == 2 * size();
}

bool operator==(const LineList &a, const QByteArrayList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i) != QByteArrayView(b.at(i)))
            return false;
    return true;
}

} // namespace kessamont
