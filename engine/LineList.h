#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace kessamont {

// A list of lines held in one buffer exactly as a snapshot file holds it:
// every line followed by CR LF. Besides the buffer it keeps where each line
// ends. Both are implicitly shared, so copies are cheap and the program's
// state, a check's outcome and the member browser hold one list between them.
//
// A line is handed out as a view into the buffer; the view stays valid while
// this list, or a copy of it that still shares the buffer, lives unchanged.
// An entry may itself hold a line break: it is still one entry, and text()
// is still every entry followed by CR LF.
class LineList
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = QByteArrayView;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QByteArrayView;

        const_iterator() = default;
        const_iterator(const LineList *list, qsizetype index)
            : m_list(list)
            , m_index(index)
        {
        }
        QByteArrayView operator*() const { return m_list->at(m_index); }
        QByteArrayView operator[](qsizetype n) const { return m_list->at(m_index + n); }
        const_iterator &operator++() { ++m_index; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++m_index; return old; }
        const_iterator &operator--() { --m_index; return *this; }
        const_iterator operator--(int) { const_iterator old = *this; --m_index; return old; }
        const_iterator &operator+=(qsizetype n) { m_index += n; return *this; }
        const_iterator &operator-=(qsizetype n) { m_index -= n; return *this; }
        friend const_iterator operator+(const_iterator it, qsizetype n) { return it += n; }
        friend const_iterator operator+(qsizetype n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, qsizetype n) { return it -= n; }
        friend qsizetype operator-(const const_iterator &a, const const_iterator &b) { return a.m_index - b.m_index; }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_index == b.m_index; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a.m_index <=> b.m_index; }

    private:
        const LineList *m_list = nullptr;
        qsizetype m_index = 0;
    };
    using iterator = const_iterator;
    using value_type = QByteArrayView;
    using size_type = qsizetype;

    LineList() = default;
    LineList(std::initializer_list<QByteArrayView> lines);
    // A copy of the lines into one buffer; for tests and callers that still
    // hold a QByteArrayList.
    LineList(const QByteArrayList &lines); // NOLINT: implicit, so that tests can write plain lists

    // The lines of a text as text::splitLines cuts them: a line ends at CR LF,
    // a lone CR or a lone LF; a last line without an ending counts; an empty
    // text has no lines. A text already in CR LF form is kept, not copied.
    static LineList fromText(const QByteArray &text);
    static LineList fromList(const QByteArrayList &lines) { return LineList(lines); }
    QByteArrayList toList() const;

    qsizetype size() const { return m_ends.size(); }
    qsizetype count() const { return m_ends.size(); }
    bool isEmpty() const { return m_ends.isEmpty(); }

    // Line i, without its CR LF; i must be in range.
    QByteArrayView at(qsizetype i) const
    {
        const qsizetype begin = i == 0 ? 0 : m_ends.at(i - 1);
        return QByteArrayView(m_text.constData() + begin, m_ends.at(i) - begin - 2);
    }
    // const, so that an assignment to a line does not compile: lines are only appended.
    const QByteArrayView operator[](qsizetype i) const { return at(i); }
    // Line i, or an empty view past either end.
    QByteArrayView value(qsizetype i) const { return i >= 0 && i < size() ? at(i) : QByteArrayView(); }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    void append(QByteArrayView line);
    void append(const LineList &lines);
    // Room for this many more lines of this many bytes in all (CR LF not counted).
    // A list that has room already grows at least twofold, so that growing it
    // a piece at a time stays linear.
    void reserve(qsizetype lines, qsizetype bytes = 0);
    // Removes the lines at `removed` (indexes of the list, ascending) and puts
    // each of `inserted` before the line that stood at its index (ascending;
    // size() for the end; lines of the same index in their order), within the
    // list's own buffers: the lines move inside them, no second copy of the
    // list is made. Lines of another list may be inserted, not of this one.
    void removeAndInsert(const std::vector<qsizetype> &removed,
                         const std::vector<std::pair<qsizetype, QByteArrayView>> &inserted);
    // Gives back the room that was reserved or grown but not used.
    void squeeze();
    void clear();

    // Every line followed by CR LF: the content of the file that holds the list.
    const QByteArray &text() const { return m_text; }

    // True when fromText(text()) gives this list back: no entry holds a line break.
    bool linesSplitBack() const;

    // True when both hold the very same buffer of lines (or both are empty).
    bool isSharedWith(const LineList &other) const
    {
        return m_text.isSharedWith(other.m_text) && m_ends.isSharedWith(other.m_ends);
    }

    // Where line i ends, behind its CR LF, in text(); for the hot loops of
    // the comparison.
    const qsizetype *lineEnds() const { return m_ends.constData(); }

    friend bool operator==(const LineList &a, const LineList &b)
    {
        if (a.m_ends.size() != b.m_ends.size() || a.m_text.size() != b.m_text.size())
            return false;
        if (a.m_ends.isEmpty())
            return true; // and no text either; an empty list may hold no buffer at all
        const bool sameText = a.m_text.constData() == b.m_text.constData() || a.m_text == b.m_text;
        return sameText && (a.m_ends.constData() == b.m_ends.constData() || a.m_ends == b.m_ends);
    }
    friend bool operator==(const LineList &a, const QByteArrayList &b);

private:
    QByteArray m_text;
    QList<qsizetype> m_ends; // line i is m_text[m_ends[i - 1] .. m_ends[i] - 2), then CR LF
};

} // namespace kessamont
