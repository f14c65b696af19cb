#include "ReferenceCutter.h"

#include "EndText.h"
#include "TextPrimitives.h"

namespace kessamont::reference {

namespace {

const QByteArray BodyMarker = QByteArrayLiteral("<div class=\"ii_body\">");
const QByteArray OwnerMarker = QByteArrayLiteral("class=\"ii_owner\">");
const QByteArray SpanClose = QByteArrayLiteral("</span>");
const QByteArray HeadingClose = QByteArrayLiteral("</h4>");
const QByteArray LinkOpen = QByteArrayLiteral("<a href=\"");
const QByteArray LinkClose = QByteArrayLiteral("\" class=\"inline_item\">");
const QByteArray AnchorClose = QByteArrayLiteral("</a>");
const QByteArray PageClose = QByteArrayLiteral("</html>");
constexpr int NamesPerPage = 50;
constexpr int MaxLinkIterations = 11000001;

class PageCursor
{
public:
    explicit PageCursor(const QByteArray &normalizedPage)
        : m_text(normalizedPage)
    {
    }

    qsizetype size() const { return m_text.size() - m_pos; }
    qsizetype position() const { return m_pos; }

    qsizetype find(const QByteArray &marker) const
    {
        const qsizetype at = m_text.indexOf(marker, m_pos);
        return at < 0 ? 0 : at - m_pos + 1;
    }

    QByteArray substring(qsizetype start, qsizetype count) const
    {
        if (start < 1)
            start = 1;
        if (count <= 0 || start > size())
            return {};
        return m_text.mid(m_pos + start - 1, std::min(count, size() - start + 1));
    }

    void cutAfter(const QByteArray &marker)
    {
        const qsizetype start = find(marker) + marker.size();
        if (start > size()) {
            m_pos = m_text.size();
            return;
        }
        m_pos += start - 1;
        if (m_text.at(m_pos) == '\n')
            --m_pos;
    }

private:
    const QByteArray &m_text;
    qsizetype m_pos = 0;
};

} // namespace

PageCut cutMemberPage(const QByteArray &page, ReferenceState &state, qsizetype maxPieceBytes)
{
    PageCut cut;
    const QByteArray pageText = text::normalized(page);
    cut.lastPage = endTextOutsideNames(pageText);
    cut.hasMemberBlock = text::find(BodyMarker, pageText) > 0;
    cut.complete = text::trimmed(page).endsWith(PageClose);

    PageCursor names(pageText);
    names.cutAfter(BodyMarker);
    for (int i = 0; i < NamesPerPage; ++i) {
        const qsizetype s = names.find(OwnerMarker);
        const qsizetype e = names.find(SpanClose);
        const QByteArray piece = names.substring(s + OwnerMarker.size(), e - s - OwnerMarker.size());
        if (piece == state.previousName)
            break;
        if (piece.size() > maxPieceBytes) {
            cut.pieceTooLong = true;
            return cut;
        }
        if (!text::isBlank(piece))
            cut.names.append(text::singleLine(piece, QByteArrayLiteral(" ")));
        names.cutAfter(BodyMarker);
        state.previousName = piece;
    }

    PageCursor links(pageText);
    links.cutAfter(HeadingClose);
    qsizetype lastAnchorAt = -1;
    for (int i = 0; i < MaxLinkIterations; ++i) {
        const qsizetype o = links.find(LinkOpen);
        const qsizetype c = links.find(LinkClose);
        const QByteArray piece = links.substring(o + LinkOpen.size(), c - o - LinkOpen.size());
        const qsizetype anchorAt = o > 0 && c > o ? links.position() + o - 1 : -1;
        if (piece == state.previousLink && (anchorAt < 0 || anchorAt == lastAnchorAt))
            break;
        lastAnchorAt = anchorAt;
        if (piece.size() > maxPieceBytes) {
            cut.pieceTooLong = true;
            return cut;
        }
        const QByteArray link = text::singleLine(piece, QByteArray());
        if (!link.isEmpty())
            cut.links.append(link);
        links.cutAfter(AnchorClose);
        state.previousLink = piece;
    }
    return cut;
}

} // namespace kessamont::reference
