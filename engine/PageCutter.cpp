#include "PageCutter.h"

#include "MarkerSearch.h"
#include "TextPrimitives.h"

#include <cstring>
#include <string_view>

namespace kessamont {

namespace {

// The cuts work on the raw bytes of the page. None of the markers holds a CR
// or an LF, so they lie where they would lie in the page with its line breaks
// made uniform; only the pieces between them need their line breaks folded.
using View = std::string_view;
constexpr size_t None = View::npos;

constexpr View EndMarker = "Ни одного";
constexpr View BodyMarker = "<div class=\"ii_body\">";
constexpr View OwnerMarker = "class=\"ii_owner\">";
constexpr View SpanClose = "</span>";
constexpr View HeadingClose = "</h4>";
constexpr View LinkOpen = "<a href=\"";
constexpr View LinkClose = "\" class=\"inline_item\">";
constexpr View AnchorClose = "</a>";
constexpr View PageClose = "</html>";
constexpr int NamesPerPage = 50;
constexpr int MaxLinkIterations = 11000001;

View viewOf(const QByteArray &bytes)
{
    return View(bytes.constData(), size_t(bytes.size()));
}

QByteArray bytesOf(View view)
{
    return QByteArray(view.data(), qsizetype(view.size()));
}

bool isBreak(char c)
{
    return c == '\r' || c == '\n';
}

size_t search(View text, size_t from, View marker)
{
    return markers::find(text, marker, from);
}

// The last byte `c` among the first `size` bytes of `data`.
const char *lastByte(const char *data, char c, size_t size)
{
#ifdef __GLIBC__
    return static_cast<const char *>(memrchr(data, c, size));
#else
    for (size_t i = size; i-- > 0;)
        if (data[i] == c)
            return data + i;
    return nullptr;
#endif
}

// The start of the last occurrence of marker, found backwards from the end
// through one of its bytes (key), which should be rare in HTML.
size_t searchBackwards(View text, View marker, size_t key)
{
    size_t limit = text.size();
    while (limit > 0) {
        const char *hit = lastByte(text.data(), marker[key], limit);
        if (!hit)
            return None;
        const size_t at = size_t(hit - text.data());
        if (at >= key && at - key + marker.size() <= text.size()
            && text.compare(at - key, marker.size(), marker) == 0)
            return at - key;
        limit = at;
    }
    return None;
}

// The next occurrence of one marker in one text, for searches whose starts
// only grow: a search that starts within the bytes the last one passed over
// has its answer already, so every byte is scanned once per marker.
class Finder
{
public:
    Finder(View text, View marker)
        : m_text(text)
        , m_marker(marker)
    {
    }

    size_t next(size_t from)
    {
        if (!m_searched || from < m_from || from > m_at) {
            m_from = from;
            m_at = search(m_text, from, m_marker);
            m_searched = true;
        }
        return m_at;
    }

private:
    View m_text;
    View m_marker;
    bool m_searched = false;
    size_t m_from = 0;
    size_t m_at = None;
};

// A name or a link path cut out of a text. Raw pieces come from the page as it
// was downloaded: their line breaks still count as CR LF each, whatever they are.
struct Piece
{
    View bytes;
    bool raw = false;
    bool hasBreak = false;
    qsizetype loneBreaks = 0; // lone CRs and lone LFs, raw pieces only

    // The piece's size with every line break as CR LF.
    qsizetype foldedSize() const { return qsizetype(bytes.size()) + loneBreaks; }
    bool needsFolding() const { return raw && hasBreak; }
};

Piece rawPiece(View bytes)
{
    Piece piece{bytes, true};
    if (bytes.empty() || (!memchr(bytes.data(), '\n', bytes.size()) && !memchr(bytes.data(), '\r', bytes.size())))
        return piece;
    piece.hasBreak = true;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        else if (isBreak(bytes[i]))
            ++piece.loneBreaks;
    }
    return piece;
}

// A piece of a text whose line breaks are CR LF already (or that is compared as it is).
Piece plainPiece(View bytes)
{
    Piece piece{bytes, false};
    piece.hasBreak = !bytes.empty()
                     && (memchr(bytes.data(), '\n', bytes.size()) || memchr(bytes.data(), '\r', bytes.size()));
    return piece;
}

// The bytes of a piece one by one, every line break of a raw piece as CR LF.
class FoldedBytes
{
public:
    explicit FoldedBytes(const Piece &piece)
        : m_bytes(piece.bytes)
        , m_fold(piece.needsFolding())
    {
    }

    int next()
    {
        if (m_pendingLf) {
            m_pendingLf = false;
            return '\n';
        }
        if (m_at == m_bytes.size())
            return -1;
        const char c = m_bytes[m_at++];
        if (!m_fold || !isBreak(c))
            return static_cast<unsigned char>(c);
        if (c == '\r' && m_at < m_bytes.size() && m_bytes[m_at] == '\n')
            ++m_at;
        m_pendingLf = true;
        return '\r';
    }

private:
    View m_bytes;
    bool m_fold;
    size_t m_at = 0;
    bool m_pendingLf = false;
};

bool sameFolded(const Piece &a, const Piece &b)
{
    if (!a.needsFolding() && !b.needsFolding())
        return a.bytes == b.bytes;
    if (a.foldedSize() != b.foldedSize())
        return false;
    FoldedBytes x(a), y(b);
    for (;;) {
        const int c = x.next();
        if (c != y.next())
            return false;
        if (c < 0)
            return true;
    }
}

QByteArray folded(const Piece &piece)
{
    if (!piece.needsFolding())
        return bytesOf(piece.bytes);
    QByteArray out;
    out.reserve(piece.foldedSize());
    FoldedBytes bytes(piece);
    for (int c = bytes.next(); c >= 0; c = bytes.next())
        out.append(char(c));
    return out;
}

QByteArray oneLine(const Piece &piece, const QByteArray &replacement)
{
    if (!piece.hasBreak)
        return bytesOf(piece.bytes);
    return text::singleLine(bytesOf(piece.bytes), replacement);
}

// Straight into the list, copied only when a line break has to go.
void appendOneLine(LineList &list, const Piece &piece, const QByteArray &replacement)
{
    if (!piece.hasBreak)
        list.append(QByteArrayView(piece.bytes.data(), qsizetype(piece.bytes.size())));
    else
        list.append(oneLine(piece, replacement));
}

bool isBlank(View bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 32)
            return false;
    return true;
}

bool onlyLineBreaks(View bytes)
{
    for (const char c : bytes)
        if (!isBreak(c))
            return false;
    return true;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether the end text stands outside every member's name: text between an
// owner marker and the `</span>` behind it is a name, whatever it says, and
// a name that is never closed runs to the end of the page.
bool endsTheList(View page)
{
    for (size_t at = search(page, 0, EndMarker); at != None; at = search(page, at + EndMarker.size(), EndMarker)) {
        const size_t owner = searchBackwards(page.substr(0, at), OwnerMarker, OwnerMarker.find('w'));
        if (owner == None)
            return true;
        const size_t nameEnd = search(page, owner + OwnerMarker.size(), SpanClose);
        if (nameEnd != None && nameEnd < at)
            return true;
    }
    return false;
}

bool isComplete(View page)
{
    size_t end = page.size();
    while (end > 0 && static_cast<unsigned char>(page[end - 1]) <= 32)
        --end;
    if (end < PageClose.size())
        return false;
    for (size_t i = 0; i < PageClose.size(); ++i)
        if (asciiLower(page[end - PageClose.size() + i]) != PageClose[i])
            return false;
    // A page cut short just behind a stray "</html>" in the member list still
    // has the last member's name, anchor or link open.
    const size_t lastOwner = searchBackwards(page, OwnerMarker, OwnerMarker.find('w'));
    if (lastOwner != None && search(page, lastOwner + OwnerMarker.size(), SpanClose) == None)
        return false;
    const size_t lastLink = searchBackwards(page, LinkClose, LinkClose.find('m'));
    if (lastLink != None && search(page, lastLink + LinkClose.size(), AnchorClose) == None)
        return false;
    const size_t lastHref = searchBackwards(page, LinkOpen, LinkOpen.find('f'));
    if (lastHref != None && !memchr(page.data() + lastHref + LinkOpen.size(), '"',
                                    page.size() - lastHref - LinkOpen.size()))
        return false;
    return true;
}

// Member block by member block; false when a name is too long.
bool cutNames(View page, size_t firstBlock, qsizetype maxPieceBytes, PageCut &cut)
{
    Finder blocks(page, BodyMarker);
    Finder owners(page, OwnerMarker);
    Finder spanCloses(page, SpanClose);
    size_t block = firstBlock;
    for (int i = 0; i < NamesPerPage && block != None; ++i) {
        const size_t inside = block + BodyMarker.size();
        const size_t nextBlock = blocks.next(inside);
        const size_t owner = owners.next(inside);
        block = nextBlock;
        if (owner == None || owner > nextBlock)
            continue;
        const size_t nameStart = owner + OwnerMarker.size();
        const size_t nameEnd = spanCloses.next(nameStart);
        if (nameEnd == None)
            continue;
        const Piece name = rawPiece(page.substr(nameStart, nameEnd - nameStart));
        if (name.foldedSize() > maxPieceBytes) {
            cut.pieceTooLong = true;
            return false;
        }
        if (!isBlank(name.bytes))
            appendOneLine(cut.names, name, QByteArrayLiteral(" "));
    }
    return true;
}

// The remaining text of a page whose line breaks are all CR LF, with the
// find, substring and cut of the link pass's own arithmetic, 1-based.
class Cursor
{
public:
    explicit Cursor(View text)
        : m_text(text)
    {
    }

    View text() const { return m_text; }
    qsizetype size() const { return qsizetype(m_text.size() - m_pos); }

    qsizetype find(Finder &marker) const
    {
        const size_t at = marker.next(m_pos);
        return at == None ? 0 : qsizetype(at - m_pos) + 1;
    }

    View substring(qsizetype start, qsizetype count) const
    {
        if (start < 1)
            start = 1;
        if (count <= 0 || start > size())
            return {};
        return m_text.substr(m_pos + size_t(start) - 1, size_t(std::min(count, size() - start + 1)));
    }

    void cutAfter(Finder &marker, qsizetype markerSize)
    {
        const qsizetype start = find(marker) + markerSize;
        if (start > size()) {
            m_pos = m_text.size();
            return;
        }
        m_pos += size_t(start) - 1;
        // The rest, split into lines again, turns an LF whose CR was cut off
        // into CR LF: that is the CR just before it.
        if (m_text[m_pos] == '\n')
            --m_pos;
    }

private:
    View m_text;
    size_t m_pos = 0;
};

// The link paths: the first link between a link open and a link close behind
// each cut, until a link equals the one before (also across pages).
class LinkPass
{
public:
    LinkPass(View page, CutState &state, qsizetype maxPieceBytes, PageCut &cut)
        : m_page(page)
        , m_state(state)
        , m_startLink(state.previousLink)
        , m_previous(plainPiece(viewOf(m_startLink)))
        , m_maxPieceBytes(maxPieceBytes)
        , m_maxTotalBytes(2 * qsizetype(page.size()) + 2)
        , m_cut(cut)
    {
    }

    void run()
    {
        Finder heading(m_page, HeadingClose);
        const size_t headingAt = heading.next(0);
        if (headingAt == None) {
            runOnFoldedText(text::normalized(bytesOf(m_page)), true);
            return;
        }
        Finder opens(m_page, LinkOpen);
        Finder closes(m_page, LinkClose);
        Finder anchorCloses(m_page, AnchorClose);
        size_t at = headingAt + HeadingClose.size();
        for (; m_iteration < MaxLinkIterations; ++m_iteration) {
            const size_t close = closes.next(at);
            if (close == None) {
                // Every further piece is empty: an empty one either equals the
                // previous link or becomes it and stops the next iteration.
                m_previous = Piece{};
                break;
            }
            const size_t open = opens.next(at);
            const size_t anchorClose = anchorCloses.next(at);
            if (open == None || anchorClose == None) {
                // Where the pieces and cuts no longer start behind a marker,
                // they count bytes with every line break as CR LF.
                runOnFoldedText(foldedRest(at), false);
                return;
            }
            const Piece piece = close >= open + LinkOpen.size()
                                    ? rawPiece(m_page.substr(open + LinkOpen.size(),
                                                             close - open - LinkOpen.size()))
                                    : Piece{};
            if (!take(piece))
                break;
            at = anchorClose + AnchorClose.size();
        }
        keepPrevious();
    }

private:
    // The rest of the page from a position just behind a marker, with its
    // line breaks as CR LF; the same bytes as the end of the whole page so made.
    QByteArray foldedRest(size_t at) const
    {
        if (at < m_page.size())
            return text::normalized(bytesOf(m_page.substr(at)));
        return QByteArrayLiteral("\r\n"); // a page that ends on a marker gets its final line break
    }

    void runOnFoldedText(const QByteArray &folded, bool cutHeadingFirst)
    {
        Cursor rest(viewOf(folded));
        if (cutHeadingFirst) {
            Finder heading(rest.text(), HeadingClose);
            rest.cutAfter(heading, qsizetype(HeadingClose.size()));
        }
        Finder opens(rest.text(), LinkOpen);
        Finder closes(rest.text(), LinkClose);
        Finder anchorCloses(rest.text(), AnchorClose);
        for (; m_iteration < MaxLinkIterations; ++m_iteration) {
            const qsizetype open = rest.find(opens);
            const qsizetype close = rest.find(closes);
            const qsizetype linkOpen = qsizetype(LinkOpen.size());
            if (!take(plainPiece(rest.substring(open + linkOpen, close - open - linkOpen))))
                break;
            rest.cutAfter(anchorCloses, qsizetype(AnchorClose.size()));
        }
        keepPrevious(); // while the folded text is still there
    }

    // One iteration's piece; false when the pass ends with it.
    bool take(const Piece &piece)
    {
        if (sameFolded(piece, m_previous))
            return false;
        m_totalBytes += piece.foldedSize();
        if (piece.foldedSize() > m_maxPieceBytes || m_totalBytes > m_maxTotalBytes) {
            m_cut.pieceTooLong = true;
            return false;
        }
        // A piece of nothing but line breaks would be an empty line among
        // the links: it is no link.
        if (!onlyLineBreaks(piece.bytes))
            appendOneLine(m_cut.links, piece, QByteArray());
        m_previous = piece;
        return true;
    }

    void keepPrevious() { m_state.previousLink = folded(m_previous); }

    View m_page;
    CutState &m_state;
    const QByteArray m_startLink;
    Piece m_previous;
    const qsizetype m_maxPieceBytes;
    const qsizetype m_maxTotalBytes;
    PageCut &m_cut;
    int m_iteration = 0;
    qsizetype m_totalBytes = 0;
};

} // namespace

PageCut cutMemberPage(const QByteArray &page, CutState &state, qsizetype maxPieceBytes)
{
    PageCut cut;
    const View bytes = viewOf(page);
    const size_t firstBlock = search(bytes, 0, BodyMarker);
    cut.lastPage = endsTheList(bytes);
    cut.hasMemberBlock = firstBlock != None;
    cut.complete = isComplete(bytes);
    if (cut.hasMemberBlock) {
        cut.names.reserve(NamesPerPage, 32 * NamesPerPage);
        cut.links.reserve(NamesPerPage, 16 * NamesPerPage);
    }
    if (!cutNames(bytes, firstBlock, maxPieceBytes, cut))
        return cut;
    LinkPass(bytes, state, maxPieceBytes, cut).run();
    return cut;
}

} // namespace kessamont
