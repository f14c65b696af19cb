#include "PageCutter.h"

#include "TextPrimitives.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kessamont {

namespace {

// The cuts work on the page with its line breaks made uniform: every line
// break (CR LF, a lone CR or a lone LF) is CR LF. None of the markers holds a
// CR or an LF, so they stand in the same order as on the page; a piece's
// size counts each of its line breaks as CR LF, and a name's line breaks
// become one space each all the same.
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

bool hasBreak(View bytes)
{
    return !bytes.empty()
           && (memchr(bytes.data(), '\n', bytes.size()) || memchr(bytes.data(), '\r', bytes.size()));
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
            m_at = m_text.find(m_marker, from);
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

// The page with every line break (CR LF, a lone CR or a lone LF) as CR LF:
// the page itself when it has no lone CR and no lone LF, else a copy made
// in `copy`. Unlike text::normalized, it adds no line break behind a last
// line that has none: the cuts never reach past the page's last marker, so
// such a line break could change none of them.
View withCrLfBreaks(View page, QByteArray &copy)
{
    const char *const bytes = page.data();
    const size_t size = page.size();
    const auto nextOf = [&](char c, size_t from) {
        const void *at = memchr(bytes + from, c, size - from);
        return at ? size_t(static_cast<const char *>(at) - bytes) : None;
    };
    // The next CR and the next LF, each searched again only once passed.
    size_t cr = nextOf('\r', 0);
    size_t lf = nextOf('\n', 0);
    char *out = nullptr; // where the copy goes on, once it has begun
    size_t lineStart = 0;
    for (;;) {
        if (cr < lineStart)
            cr = nextOf('\r', lineStart);
        if (lf < lineStart)
            lf = nextOf('\n', lineStart);
        const size_t lineEnd = std::min(cr, lf);
        if (lineEnd == None)
            break;
        const bool crLf = lineEnd == cr && lf == cr + 1;
        const size_t next = lineEnd + (crLf ? 2 : 1);
        if (!out) {
            if (crLf) {
                lineStart = next;
                continue;
            }
            copy.resize(qsizetype(2 * size)); // a lone line break doubles at most
            out = copy.data();
            std::memcpy(out, bytes, lineStart);
            out += lineStart;
        }
        std::memcpy(out, bytes + lineStart, lineEnd - lineStart);
        out += lineEnd - lineStart;
        *out++ = '\r';
        *out++ = '\n';
        lineStart = next;
    }
    if (!out)
        return page;
    std::memcpy(out, bytes + lineStart, size - lineStart);
    out += size - lineStart;
    copy.truncate(qsizetype(out - copy.constData()));
    return viewOf(copy);
}

// Straight into the list, copied only when a line break has to go.
void appendOneLine(LineList &list, View piece, const QByteArray &replacement)
{
    if (!hasBreak(piece))
        list.append(QByteArrayView(piece.data(), qsizetype(piece.size())));
    else
        list.append(text::singleLine(bytesOf(piece), replacement));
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
// a name that is never closed runs to the end of the page. Each occurrence
// of the end text is held against the last owner marker before it.
bool endsTheList(View page)
{
    Finder owners(page, OwnerMarker);
    Finder spanCloses(page, SpanClose);
    size_t owner = None;
    size_t nextOwner = owners.next(0);
    for (size_t at = page.find(EndMarker); at != None; at = page.find(EndMarker, at + EndMarker.size())) {
        while (nextOwner != None && nextOwner + OwnerMarker.size() <= at) {
            owner = nextOwner;
            nextOwner = owners.next(owner + 1);
        }
        if (owner == None)
            return true;
        const size_t nameEnd = spanCloses.next(owner + OwnerMarker.size());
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
    if (lastOwner != None && page.find(SpanClose, lastOwner + OwnerMarker.size()) == None)
        return false;
    const size_t lastLink = searchBackwards(page, LinkClose, LinkClose.find('m'));
    if (lastLink != None && page.find(AnchorClose, lastLink + LinkClose.size()) == None)
        return false;
    const size_t lastHref = searchBackwards(page, LinkOpen, LinkOpen.find('f'));
    if (lastHref != None && !memchr(page.data() + lastHref + LinkOpen.size(), '"',
                                    page.size() - lastHref - LinkOpen.size()))
        return false;
    return true;
}

// Member block by member block; false when a name is too long. Where each
// name stands goes to `namesAt`.
bool cutNames(View page, size_t firstBlock, qsizetype maxPieceBytes, PageCut &cut, QList<size_t> &namesAt)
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
        ++cut.memberBlocks;
        const size_t nameStart = owner + OwnerMarker.size();
        const size_t nameEnd = spanCloses.next(nameStart);
        if (nameEnd == None)
            continue;
        const View name = page.substr(nameStart, nameEnd - nameStart);
        if (qsizetype(name.size()) > maxPieceBytes) {
            cut.pieceTooLong = true;
            return false;
        }
        if (!isBlank(name)) {
            appendOneLine(cut.names, name, QByteArrayLiteral(" "));
            namesAt.append(nameStart);
        }
    }
    return true;
}

// The remaining text of the page, with the find, substring and cut of the
// link pass's own arithmetic, 1-based: a marker that is not there is found
// at 0, and the cuts go on counting bytes from there.
class Cursor
{
public:
    explicit Cursor(View text)
        : m_text(text)
    {
    }

    qsizetype size() const { return qsizetype(m_text.size() - m_pos); }
    // Where the remaining text begins in the whole text.
    size_t position() const { return m_pos; }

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

// The link paths: behind the heading, the piece between a link open and a
// link close, then a cut behind the next anchor close, again and again until
// a piece equals the one before (also across pages). A member's anchor of its
// own (a link open of its own with a link close behind it) never ends the
// pass, whatever its link: two members without a link side by side, or one
// link twice in a row, are members each, and the links behind them are read.
class LinkPass
{
public:
    LinkPass(View text, qsizetype pageSize, CutState &state, qsizetype maxPieceBytes, PageCut &cut)
        : m_text(text)
        , m_state(state)
        , m_previous(viewOf(state.previousLink))
        , m_maxPieceBytes(maxPieceBytes)
        , m_maxTotalBytes(2 * pageSize + 2)
        , m_cut(cut)
    {
    }

    void run()
    {
        Cursor rest(m_text);
        Finder heading(m_text, HeadingClose);
        rest.cutAfter(heading, qsizetype(HeadingClose.size()));
        Finder opens(m_text, LinkOpen);
        Finder closes(m_text, LinkClose);
        Finder anchorCloses(m_text, AnchorClose);
        const qsizetype linkOpen = qsizetype(LinkOpen.size());
        for (int i = 0; i < MaxLinkIterations; ++i) {
            const qsizetype open = rest.find(opens);
            const qsizetype close = rest.find(closes);
            const qsizetype links = m_cut.links.size();
            // Where this step's anchor opens, when it is a member's anchor.
            const size_t anchorAt = open > 0 && close > open ? rest.position() + size_t(open) - 1 : None;
            const bool newAnchor = anchorAt != None && anchorAt != m_lastAnchorAt;
            if (!take(rest.substring(open + linkOpen, close - open - linkOpen), newAnchor))
                break;
            m_lastAnchorAt = anchorAt;
            anchorOpens.append(anchorAt);
            rest.cutAfter(anchorCloses, qsizetype(AnchorClose.size()));
            // One step, one anchor: it ends where the rest now begins.
            if (m_cut.links.size() > links)
                m_cut.linkAnchors.append(m_cut.anchors);
            if (open > 0 && close > open)
                ++m_cut.memberAnchors;
            ++m_cut.anchors;
            anchorEnds.append(rest.position());
        }
        m_state.previousLink = bytesOf(m_previous);
    }

    QList<size_t> anchorEnds; // where each anchor's step left the rest
    QList<size_t> anchorOpens; // where each step's member anchor opened; None: no member anchor

private:
    // One iteration's piece; false when the pass ends with it.
    bool take(View piece, bool newAnchor)
    {
        if (piece == m_previous && !newAnchor)
            return false;
        m_totalBytes += qsizetype(piece.size());
        if (qsizetype(piece.size()) > m_maxPieceBytes || m_totalBytes > m_maxTotalBytes) {
            m_cut.pieceTooLong = true;
            return false;
        }
        // A piece of nothing but line breaks would be an empty line among
        // the links: it is no link.
        if (!onlyLineBreaks(piece))
            appendOneLine(m_cut.links, piece, QByteArray());
        m_previous = piece;
        return true;
    }

    View m_text;
    CutState &m_state;
    View m_previous; // in the text, or the carried link until the first piece is taken
    const qsizetype m_maxPieceBytes;
    const qsizetype m_maxTotalBytes;
    PageCut &m_cut;
    qsizetype m_totalBytes = 0;
    size_t m_lastAnchorAt = None; // where the last step's member anchor opened
};

} // namespace

PageCut cutMemberPage(const QByteArray &page, CutState &state, qsizetype maxPieceBytes)
{
    PageCut cut;
    QByteArray copy;
    const View text = withCrLfBreaks(viewOf(page), copy);
    const size_t firstBlock = text.find(BodyMarker);
    cut.lastPage = endsTheList(text);
    cut.hasMemberBlock = firstBlock != None;
    cut.complete = isComplete(text);
    if (cut.hasMemberBlock) {
        cut.names.reserve(NamesPerPage, 32 * NamesPerPage);
        cut.links.reserve(NamesPerPage, 16 * NamesPerPage);
    }
    QList<size_t> namesAt;
    if (!cutNames(text, firstBlock, maxPieceBytes, cut, namesAt))
        return cut;
    // The links together may hold no more than twice the page as it was
    // downloaded, whatever its line breaks have become.
    LinkPass links(text, page.size(), state, maxPieceBytes, cut);
    links.run();
    // A name belongs to the first anchor that ends behind it.
    cut.nameAnchors.reserve(namesAt.size());
    cut.nameInAnchor.reserve(namesAt.size());
    int anchor = 0;
    for (const size_t at : namesAt) {
        while (anchor < links.anchorEnds.size() && links.anchorEnds[anchor] <= at)
            ++anchor;
        cut.nameAnchors.append(anchor);
        cut.nameInAnchor.append(anchor < links.anchorOpens.size() && links.anchorOpens[anchor] != None
                                && links.anchorOpens[anchor] < at);
    }
    return cut;
}

} // namespace kessamont
