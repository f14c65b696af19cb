// The cutting of member-list pages: names member block by member block,
// links as they always were, pages cut short recognised, and the same
// results as the cutter before on the pages it read soundly.
#include "MemberPages.h"
#include "PageCutter.h"
#include "PageRenderer.h"
#include "ReferenceCutter.h"
#include "TextPrimitives.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace kessamont;

namespace {

using Members = QList<Member>;

const QByteArray Invitation = "<div class=\"ii_body\"><b class=\"ii_invite\">Пригласить друзей</b></div>\n";
const QByteArray EndText = "<div class=\"empty\">Ни одного участника не найдено.</div>\n";

QByteArray block(const QByteArray &link, const QByteArray &name)
{
    return "<a href=\"" + link + "\" class=\"inline_item\"><div class=\"ii_img\"></div>"
           "<div class=\"ii_body\"><span class=\"ii_owner\">" + name
           + "</span><div class=\"ii_sub\">онлайн</div></div></a>\n";
}

// A whole page of the fake site's layout around the given member list markup.
QByteArray wholePage(const QByteArray &list, bool end = true)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n"
           "<div class=\"basis\"><h4 class=\"slim_header\">Участники сообщества</h4>\n"
           "<div class=\"upanel\">\n" + list + (end ? EndText : QByteArray())
           + "</div></div></body></html>\n";
}

QByteArray blocks(const Members &members)
{
    QByteArray out;
    for (const Member &m : members)
        out += block(m.link, m.name);
    return out;
}

Members numbered(int n, const QByteArray &prefix)
{
    Members out;
    for (int i = 1; i <= n; ++i)
        out.append({"/id" + QByteArray::number(i), prefix + ' ' + QByteArray::number(i)});
    return out;
}

QByteArrayList linksOf(const Members &members)
{
    QByteArrayList out;
    for (const Member &m : members)
        out.append(m.link);
    return out;
}

struct Reading
{
    QByteArrayList names;
    QByteArrayList links;
    QList<QByteArray> previousLinks; // the carried link after each page
    bool lastPage = false;
    bool hasMemberBlock = false;
    bool tooLong = false;
};

void add(Reading &reading, const PageCut &cut, const QByteArray &previousLink)
{
    reading.names += cut.names.toList();
    reading.links += cut.links.toList();
    reading.previousLinks.append(previousLink);
    reading.lastPage = cut.lastPage;
    reading.hasMemberBlock = reading.hasMemberBlock || cut.hasMemberBlock;
    reading.tooLong = reading.tooLong || cut.pieceTooLong;
}

Reading cutPages(const QList<QByteArray> &pages, qsizetype maxPieceBytes = DefaultMaxPieceBytes)
{
    Reading reading;
    CutState state;
    for (const QByteArray &page : pages)
        add(reading, cutMemberPage(page, state, maxPieceBytes), state.previousLink);
    return reading;
}

Reading cutPagesAsBefore(const QList<QByteArray> &pages, qsizetype maxPieceBytes = DefaultMaxPieceBytes)
{
    Reading reading;
    reference::ReferenceState state;
    for (const QByteArray &page : pages)
        add(reading, reference::cutMemberPage(page, state, maxPieceBytes), state.previousLink);
    return reading;
}

// A name's bytes with every line break as CR LF, as the cutter before compared them.
QByteArray folded(const QByteArray &name)
{
    return text::singleLine(name, "\r\n");
}

qsizetype totalBytes(const QByteArrayList &list)
{
    qsizetype total = 0;
    for (const QByteArray &item : list)
        total += item.size();
    return total;
}

} // namespace

TEST(PageCutter, NamesAreReadMemberBlockByMemberBlock)
{
    Members fiftyOne = numbered(51, "Участник");
    fiftyOne[1].name = "   ";
    QByteArrayList fiftyOneNames;
    for (int i = 0; i < 50; ++i)
        if (i != 1)
            fiftyOneNames.append(fiftyOne[i].name);

    Members lastIsSame = numbered(50, "Участник");
    lastIsSame.last().name = "Одинаковое Имя";
    QByteArrayList lastIsSameNames;
    for (const Member &m : lastIsSame)
        lastIsSameNames.append(m.name);

    struct Case
    {
        const char *what;
        QList<QByteArray> pages;
        QByteArrayList names;
        QByteArrayList links;
    };
    const Case cases[] = {
        {"namesakes side by side are all read",
         {wholePage(blocks({{"/id1", "Анна"}, {"/id2", "Анна"}, {"/id3", "Борис"}}) + Invitation)},
         {"Анна", "Анна", "Борис"},
         {"/id1", "/id2", "/id3"}},
        {"namesakes across a page border are both read",
         {wholePage(blocks(lastIsSame) + Invitation, false),
          wholePage(blocks({{"/same2", "Одинаковое Имя"}, {"/id99", "Вера"}}) + Invitation)},
         lastIsSameNames + QByteArrayList{"Одинаковое Имя", "Вера"},
         linksOf(lastIsSame) + QByteArrayList{"/same2", "/id99"}},
        {"a member named noneprev is a member",
         {wholePage(blocks({{"/id1", "noneprev"}, {"/id2", "Борис"}}) + Invitation)},
         {"noneprev", "Борис"},
         {"/id1", "/id2"}},
        {"the last member without a block behind it keeps its name whole",
         {"<html><body><h4>Участники</h4><a href=\"/id1\" class=\"inline_item\"><div class=\"ii_body\">"
          "<span class=\"ii_owner\">Участник 130</span></div></a><div>Ни одного участника</div></body></html>\n"},
         {"Участник 130"},
         {"/id1"}},
        {"a block without a name between members gives no name and stops nothing",
         {wholePage(block("/id1", "Анна") + "<div class=\"ii_body\"><b>Реклама</b></div>\n"
                    + block("/id2", "Борис") + Invitation)},
         {"Анна", "Борис"},
         {"/id1", "/id2"}},
        {"an owner span before the first block is nobody's name",
         {wholePage("<span class=\"ii_owner\">Шапка</span>\n" + blocks({{"/id1", "Анна"}}) + Invitation)},
         {"Анна"},
         {"/id1"}},
        {"blank and empty names give no name, also side by side; their links stay",
         {wholePage(blocks({{"/id1", "Анна"}, {"/id2", ""}, {"/id3", ""}, {"/id4", "  "}, {"/id5", "  "},
                            {"/id6", "Борис"}}) + Invitation)},
         {"Анна", "Борис"},
         {"/id1", "/id2", "/id3", "/id4", "/id5", "/id6"}},
        {"an owner span that is never closed gives no name",
         {wholePage(block("/id1", "Анна") + "<div class=\"ii_body\"><b class=\"ii_owner\">Без конца</b></div>\n")},
         {"Анна"},
         {"/id1"}},
        {"only the first fifty blocks of a page are read, blank ones included",
         {wholePage(blocks(fiftyOne) + Invitation)},
         fiftyOneNames,
         linksOf(fiftyOne)},
        {"line breaks in names are one space each, whatever they are; blanks around stay",
         {wholePage(blocks({{"/id1", "Иван\nПетров"}, {"/id2", "Иван\r\nПетров"}, {"/id3", "Анна\rМария"},
                            {"/id4", " Борис \r\n"}, {"/id5", "Вера\n\r"}}) + Invitation)},
         {"Иван Петров", "Иван Петров", "Анна Мария", " Борис  ", "Вера  "},
         {"/id1", "/id2", "/id3", "/id4", "/id5"}},
    };
    for (const Case &c : cases) {
        const Reading reading = cutPages(c.pages);
        EXPECT_EQ(reading.names, c.names) << c.what;
        EXPECT_EQ(reading.links, c.links) << c.what;
        EXPECT_FALSE(reading.tooLong) << c.what;
        // The link pass is the one it always was.
        EXPECT_EQ(reading.links, cutPagesAsBefore(c.pages).links) << c.what;
    }
}

// Which member each name and link belongs to: the anchor it stands in. A
// member without a name, or without a link, leaves a gap in one list only;
// the anchors keep names and links of one member together.
TEST(PageCutter, NamesAndLinksKnowTheirMembersAnchor)
{
    const QByteArray unlinked = "<div class=\"inline_item\"><div class=\"ii_body\"><span class=\"ii_owner\">Без Ссылки"
                                "</span></div></div>\n";
    struct Case
    {
        const char *what;
        QByteArray page;
        QList<int> nameAnchors;
        QList<int> linkAnchors;
        int memberAnchors;
        QList<bool> nameInAnchor;
        int memberBlocks;
    };
    const Case cases[] = {
        {"one member, one anchor each",
         wholePage(blocks({{"/id1", "Анна"}, {"/id2", "Борис"}, {"/id3", "Вера"}}) + Invitation),
         {0, 1, 2}, {0, 1, 2}, 3, {true, true, true}, 3},
        {"a blank name leaves its anchor without a name",
         wholePage(blocks({{"/id1", "Анна"}, {"/id2", "  "}, {"/id3", "Вера"}}) + Invitation),
         {0, 2}, {0, 1, 2}, 3, {true, true}, 3},
        {"an empty link leaves its anchor without a link",
         wholePage(blocks({{"/id1", "Анна"}, {"", "Борис"}, {"/id3", "Вера"}}) + Invitation),
         {0, 1, 2}, {0, 2}, 3, {true, true, true}, 3},
        {"namesakes and a link twice are members each",
         wholePage(blocks({{"/id1", "Анна"}, {"/id2", "Анна"}, {"/id1", "Вера"}}) + Invitation),
         {0, 1, 2}, {0, 1, 2}, 3, {true, true, true}, 3},
        {"a name block behind the last anchor is in none (the link pass's last step, past the links, counts too)",
         wholePage(blocks({{"/id1", "Анна"}}) + "<div class=\"ii_body\"><span class=\"ii_owner\">Гость</span></div>\n"),
         {0, 2}, {0}, 1, {true, false}, 2},
        {"a member block outside every anchor stands before the next anchor, not in it",
         wholePage(block("/id1", "Анна") + unlinked + block("/id3", "Вера") + Invitation),
         {0, 1, 1}, {0, 1}, 2, {true, false, true}, 3},
        {"no members", wholePage({}), {}, {}, 0, {}, 0},
    };
    for (const Case &c : cases) {
        CutState state;
        const PageCut cut = cutMemberPage(c.page, state);
        EXPECT_EQ(cut.nameAnchors, c.nameAnchors) << c.what;
        EXPECT_EQ(cut.linkAnchors, c.linkAnchors) << c.what;
        EXPECT_EQ(cut.memberAnchors, c.memberAnchors) << c.what;
        EXPECT_EQ(cut.nameInAnchor, c.nameInAnchor) << c.what;
        EXPECT_EQ(cut.memberBlocks, c.memberBlocks) << c.what;
        EXPECT_EQ(cut.nameAnchors.size(), cut.names.size()) << c.what;
        EXPECT_EQ(cut.linkAnchors.size(), cut.links.size()) << c.what;
    }
}

// Odd pages on which the link pass must do exactly what it always did,
// including where its cuts count bytes behind no marker.
TEST(PageCutter, LinksAreCutAsBeforeOnOddPages)
{
    const QByteArray a = block("/id1", "Анна");
    const QByteArray b = block("/id2", "Борис");
    const QList<QList<QByteArray>> readings = {
        {""},
        {"\r"},
        {"\n\r\n\r"},
        {"</h4>"},
        {"</h4><a href=\"/id1\" class=\"inline_item\">x</a>"},
        {"<a href=\"/id1\" class=\"inline_item\">no heading</a><a href=\"/id2\" class=\"inline_item\"></a>"},
        {"</h4>0123456789/id7\" class=\"inline_item\"></a><a href=\"/id8\" class=\"inline_item\"></a>"},
        {"</h4>\r\n\r\n\r\n\r\n\r/id7\" class=\"inline_item\"></a>tail\r\n"},
        {"</h4>\n\n\n\n\n\n/id7\" class=\"inline_item\">"},
        {"</h4><a href=\"/id1\" class=\"inline_item\">\r\n\r\nx\r\n<a href=\"/id2\" class=\"inline_item\">"},
        {"</h4><a href=\"/id1\" class=\"inline_item\">\r\r\r<a href=\"/id2\" class=\"inline_item\">\n\n\n"},
        {"</h4><a href=\"/id1\" class=\"inline_item\"></a></a><a href=\"/i\r\nd2\" class=\"inline_item\"></a>"},
        {"</h4><a href=\"/id1</a>\" class=\"inline_item\"><a href=\"/id2\" class=\"inline_item\"></a>"},
        {"</h4><a href=\"\" class=\"inline_item\"></a><a href=\"/id2\" class=\"inline_item\"></a>"},
        {"</h4>\" class=\"inline_item\"><a href=\"/id2\" class=\"inline_item\"></a>"},
        {wholePage(a + a + b)},
        {wholePage(a + b, false), wholePage(b + a)},
        {wholePage(a, false), "</h4>\r\n\r\n\r\n\r\n/id1\" class=\"inline_item\">"},
        {wholePage(blocks({{"/i\nd1", "А"}, {"/i\r\nd1", "Б"}, {"/i\rd1", "В"}, {"/id1\r", "Г"}}))},
        {pages::withLineEnds(wholePage(a + b), pages::LineEnds::Cr)},
        // Line breaks at the page's end: none, a lone CR, a CR LF cut in two
        // by the end, a lone LF behind CR LFs.
        {"</h4>\r\n<a href=\"/id1\" class=\"inline_item\">x</a>\r\n<a href=\"/id2\" class=\"inline_item\">"},
        {"</h4>\r\n<a href=\"/id1\" class=\"inline_item\">x</a>\r\n<a href=\"/id2\" class=\"inline_item\">\r"},
        {"</h4>\r\n<a href=\"/id1\" class=\"inline_item\"></a>\r\n\r"},
        {"</h4>\r\n<a href=\"/id1\" class=\"inline_item\"></a>\r\n\n"},
        {"</h4>\r\n<a href=\"/id1\" class=\"inline_item\"></a>\n\r\n", "\r\n\r\n\r\n\r\n\r\n/id1\" class=\"inline_item\">\r"},
        {pages::withLineEnds(wholePage(a + b), pages::LineEnds::CrLf).chopped(1)},
        {pages::withLineEnds(wholePage(a + b), pages::LineEnds::CrLf).chopped(2)},
    };
    for (const QList<QByteArray> &pages : readings) {
        const Reading now = cutPages(pages);
        const Reading before = cutPagesAsBefore(pages);
        EXPECT_EQ(now.links, before.links) << pages.first().toStdString();
        EXPECT_EQ(now.previousLinks, before.previousLinks) << pages.first().toStdString();
        EXPECT_EQ(now.tooLong, before.tooLong) << pages.first().toStdString();
    }
}

// Members without a link side by side, or one link twice in a row, are
// members each: the link pass reads the page to its end (before, it ended at
// the second of them, and the page after could never join). A step that finds
// the same anchor again (its anchor close missing) ends it as before: the
// differential tests below hold the rest of the pass to the cutter before.
TEST(PageCutter, EqualNeighboursNeverEndTheLinkPass)
{
    struct Case
    {
        const char *what;
        QList<QByteArray> pages; // cut one after another, the link carried
        QByteArrayList links;
        int memberAnchors; // of the last page
    };
    const Case cases[] = {
        {"two empty links side by side",
         {wholePage(blocks({{"/id1", "Анна"}, {"", "Борис"}, {"", "Вера"}, {"/id4", "Глеб"}}) + Invitation)},
         {"/id1", "/id4"},
         4},
        {"one link twice in a row",
         {wholePage(blocks({{"/id1", "Анна"}, {"/id2", "Борис"}, {"/id2", "Борис"}, {"/id4", "Глеб"}}) + Invitation)},
         {"/id1", "/id2", "/id2", "/id4"},
         4},
        {"a page whose first link is empty",
         {wholePage(blocks({{"", "Анна"}, {"/id2", "Борис"}}) + Invitation)},
         {"/id2"},
         2},
        {"a page whose first link is the last one of the page before",
         {wholePage(blocks({{"/id1", "Анна"}, {"/id2", "Борис"}}) + Invitation, false),
          wholePage(blocks({{"/id2", "Борис"}, {"/id3", "Вера"}}) + Invitation)},
         {"/id1", "/id2", "/id2", "/id3"},
         2},
    };
    for (const Case &c : cases) {
        CutState state;
        QByteArrayList links;
        PageCut cut;
        for (const QByteArray &page : c.pages) {
            cut = cutMemberPage(page, state);
            links += cut.links.toList();
        }
        EXPECT_EQ(links, c.links) << c.what;
        EXPECT_EQ(cut.memberAnchors, c.memberAnchors) << c.what;
        EXPECT_FALSE(cut.pieceTooLong) << c.what;
    }
}

// Whatever its line breaks are (CR LF, lone CRs, lone LFs, a mix of them,
// none at its end, a CR LF pair cut in two by its end), a page cuts as the
// same page with every line break as CR LF and one at its end: the same
// names, links, flags and carried link, page after page.
TEST(PageCutter, APageCutsAsItsCrLfForm)
{
    std::mt19937 random(31);
    Members members = pages::russianMembers(70, random);
    members[3].name = "Иван\nПетров";
    members[4].name = "\nОльга\n";
    members[51].name = "Лев\n\nТолстой";
    members[52].link = "/i\nd52";
    QList<QList<QByteArray>> readings;
    for (const pages::LineEnds ends : {pages::LineEnds::Lf, pages::LineEnds::CrLf, pages::LineEnds::Cr})
        readings.append(pages::memberListPages(members, ends));
    // Every line break one of LF, CR, CR LF, or LF CR (two line breaks), at random.
    const char *const breaks[] = {"\n", "\r", "\r\n", "\n\r"};
    QList<QByteArray> mixed;
    for (const QByteArray &page : readings.first()) {
        QByteArray out;
        for (const char c : page)
            out += c == '\n' ? QByteArray(breaks[random() % 4]) : QByteArray(1, c);
        mixed.append(out);
    }
    readings.append(mixed);
    // The same readings with every page cut short: at random, or just behind a CR.
    for (qsizetype r = 0, n = readings.size(); r < n; ++r) {
        QList<QByteArray> short1, short2;
        for (const QByteArray &page : readings.at(r)) {
            short1.append(page.left(qsizetype(random() % quint32(page.size() + 1))));
            const qsizetype cr = page.indexOf('\r', qsizetype(random() % quint32(page.size() + 1)));
            short2.append(cr < 0 ? page.chopped(1) : page.left(cr + 1));
        }
        readings.append(short1);
        readings.append(short2);
    }

    int readingIndex = 0;
    for (const QList<QByteArray> &reading : readings) {
        CutState state, stateCrLf;
        for (const QByteArray &page : reading) {
            const PageCut cut = cutMemberPage(page, state);
            const PageCut crLf = cutMemberPage(text::normalized(page), stateCrLf);
            const std::string what = "reading " + std::to_string(readingIndex) + ", " + std::to_string(page.size()) + " bytes";
            EXPECT_EQ(cut.names, crLf.names) << what;
            EXPECT_EQ(cut.links, crLf.links) << what;
            EXPECT_EQ(state.previousLink, stateCrLf.previousLink) << what;
            EXPECT_EQ(cut.lastPage, crLf.lastPage) << what;
            EXPECT_EQ(cut.hasMemberBlock, crLf.hasMemberBlock) << what;
            EXPECT_EQ(cut.complete, crLf.complete) << what;
            EXPECT_EQ(cut.pieceTooLong, crLf.pieceTooLong) << what;
        }
        ++readingIndex;
    }
    // The line breaks in names and links were read, not lost with their pages.
    const Reading lf = cutPages(readings.first());
    EXPECT_TRUE(lf.names.contains("Иван Петров"));
    EXPECT_TRUE(lf.names.contains("Лев  Толстой"));
    EXPECT_TRUE(lf.links.contains("/id52"));
}

// Links that overlap stop the cut once they hold more than twice the page as
// it was downloaded, plus two bytes. Line breaks elsewhere on the page do not
// raise that limit, though the cuts count each of them as CR LF.
TEST(PageCutter, OverlappingLinksStopAtTwiceThePageAsDownloaded)
{
    // No link open and no anchor close: the cuts slide three bytes at a time
    // over the x's, every piece the x's up to the link close.
    const QByteArray overlapping = "</h4>" + QByteArray(60, 'x') + "\" class=\"inline_item\">";
    struct Case
    {
        const char *what;
        QByteArray page;
        int links;
        bool tooLong;
    };
    const Case cases[] = {
        {"no line breaks", overlapping, 3, true},
        {"LFs before the heading", QByteArray(100, '\n') + overlapping, 9, true},
        {"lone CRs before the heading", QByteArray(100, '\r') + overlapping, 9, true},
        {"CR LFs before the heading", QByteArray("\r\n").repeated(50) + overlapping, 9, true},
        {"LFs behind the link close", overlapping + QByteArray(100, '\n'), 9, true},
        {"room for every piece", QByteArray(200, ' ') + overlapping, 18, false},
    };
    for (const Case &c : cases) {
        const Reading now = cutPages({c.page});
        EXPECT_EQ(now.tooLong, c.tooLong) << c.what;
        ASSERT_EQ(now.links.size(), c.links) << c.what;
        // The same pieces as the cutter before, which knew no such limit.
        const QByteArrayList before = cutPagesAsBefore({c.page}).links;
        EXPECT_EQ(now.links, before.mid(0, c.links)) << c.what;
        EXPECT_LE(totalBytes(now.links), 2 * c.page.size() + 2) << c.what;
        if (c.tooLong)
            EXPECT_GT(totalBytes(before.mid(0, c.links + 1)), 2 * c.page.size() + 2) << c.what;
        else
            EXPECT_EQ(now.links, before) << c.what;
    }
}

// A link of nothing but line breaks would be an empty line in the links file
// and put every later link beside the wrong name: it is no link, wherever it
// comes from (a damaged anchor or the cuts' own arithmetic on a page without
// a heading).
TEST(PageCutter, ALinkOfLineBreaksOnlyIsNoLink)
{
    const struct
    {
        QByteArray page;
        QByteArrayList links;
    } cases[] = {
        {"</h4><a href=\"\r\n\" class=\"inline_item\"></a><a href=\"/id2\" class=\"inline_item\"></a>", {"/id2"}},
        {"</h4><a href=\"\n\r\r\" class=\"inline_item\"></a><a href=\"/id2\" class=\"inline_item\"></a>", {"/id2"}},
        {"</h4><a href=\"/id1\" class=\"inline_item\"></a><a href=\"\n\" class=\"inline_item\"></a>"
         "<a href=\"/id3\" class=\"inline_item\"></a>",
         {"/id1", "/id3"}},
        // No heading: the pieces slide over the first line break by the cut's
        // own arithmetic until one of them is that line break alone.
        {"\xff<!DOCTYPE html>\n\" class=\"inline_item\">x", {"tml>", ">"}},
    };
    for (const auto &c : cases) {
        const Reading now = cutPages({c.page});
        EXPECT_EQ(now.links, c.links) << c.page.toStdString();
        EXPECT_EQ(now.links, cutPagesAsBefore({c.page}).links) << c.page.toStdString();
    }
}

// Names and links longer than the limit mean the page is not the member list;
// a line break counts as two bytes, as CR LF.
TEST(PageCutter, PieceLimitCountsEveryLineBreakAsTwoBytes)
{
    struct Case
    {
        QByteArray name, link;
        bool tooLong;
    };
    const Case cases[] = {
        {"ААААА", "/id123456", false},       // 10 and 9 bytes
        {"АААААБ", "/id1", true},            // 12 bytes of name
        {"Анна", "/id12345678", true},       // 11 bytes of link
        {"abcd\nefgh", "/id1", false},       // 10 as CR LF
        {"abcde\nefgh", "/id1", true},       // 11 as CR LF
        {"abcd\r\nefg", "/id1", false},      // 10
        {"abcd\refgh", "/id1", false},       // 10
        {"abc\r\r\refg", "/id1", true},      // 12
        {"   \n     ", "/id1", false},       // blank, 10
        {"    \n     ", "/id1", true},       // blank, 11: too long all the same
        {"Анна", "/id1\n2345", false},       // 10
        {"Анна", "/id1\n23456", true},       // 11
    };
    for (const Case &c : cases) {
        const QList<QByteArray> pages = {wholePage(blocks({{c.link, c.name}}) + Invitation)};
        const Reading now = cutPages(pages, 10);
        EXPECT_EQ(now.tooLong, c.tooLong) << c.name.toStdString() << " " << c.link.toStdString();
        const Reading before = cutPagesAsBefore(pages, 10);
        EXPECT_EQ(now.tooLong, before.tooLong) << c.name.toStdString();
        EXPECT_EQ(now.names, before.names) << c.name.toStdString();
        EXPECT_EQ(now.links, before.links) << c.name.toStdString();
    }
}

// A page is complete when it ends with its closing markup and leaves no
// member's name or anchor open. Every shorter piece of a real page fails.
// The end text ends the list only where the site puts it, outside the
// members' names: a member who calls himself so cannot end anybody's list.
TEST(PageCutter, TheEndTextInsideANameIsAName)
{
    const Members members = {{"/id1", "Анна"}, {"/id2", "Ни одного"}, {"/id3", "Ни одного дня без спорта"},
                             {"/id4", "Борис"}};
    struct Case
    {
        const char *what;
        QByteArray page;
        bool lastPage;
        QByteArrayList names;
    };
    const Case cases[] = {
        {"names that are or hold the end text", wholePage(blocks(members) + Invitation, false), false,
         {"Анна", "Ни одного", "Ни одного дня без спорта", "Борис"}},
        {"the same names with the end text behind them", wholePage(blocks(members) + Invitation, true), true,
         {"Анна", "Ни одного", "Ни одного дня без спорта", "Борис"}},
        {"the end page alone", wholePage({}, true), true, {}},
        {"the end text before the first member", wholePage(EndText + blocks({{"/id1", "Анна"}}) + Invitation, false),
         true, {"Анна"}},
        {"the end text between two members", wholePage(blocks({{"/id1", "Анна"}}) + EndText + blocks({{"/id2", "Вера"}}),
                                                        false),
         true, {"Анна", "Вера"}},
        {"a name that is never closed runs to the end", "<h4></h4><div class=\"ii_body\"><span class=\"ii_owner\">Ни одного",
         false, {}},
        {"an owner marker with its name closed, then the end text",
         "<span class=\"ii_owner\">Анна</span> Ни одного участника", true, {}},
    };
    for (const Case &c : cases) {
        CutState state;
        const PageCut cut = cutMemberPage(c.page, state);
        EXPECT_EQ(cut.lastPage, c.lastPage) << c.what;
        EXPECT_EQ(cut.names.toList(), c.names) << c.what;
        reference::ReferenceState before;
        EXPECT_EQ(reference::cutMemberPage(c.page, before).lastPage, c.lastPage) << c.what;
    }
}

TEST(PageCutter, APageCutShortIsNeverComplete)
{
    std::mt19937 random(7);
    const Members members = pages::russianMembers(60, random);
    for (const pages::LineEnds ends : {pages::LineEnds::Lf, pages::LineEnds::CrLf}) {
        for (const QByteArray &page : pages::memberListPages(members, ends)) {
            CutState state;
            const qsizetype closing = page.lastIndexOf("</html>") + 7;
            for (qsizetype size = 0; size <= page.size(); ++size) {
                const bool complete = cutMemberPage(page.left(size), state).complete;
                ASSERT_EQ(complete, size >= closing) << pages::lineEndsName(ends) << ", " << size << " bytes";
            }
        }
    }

    const QByteArray name = "Анна</html>Мария";
    const QByteArray nameCut = wholePage(blocks({{"/id1", name}}) + Invitation);
    const QByteArray link = "/id1</html>2";
    const QByteArray linkCut = wholePage(blocks({{link, "Анна"}}) + Invitation);
    struct Case
    {
        const char *what;
        QByteArray page;
        bool complete;
    };
    const Case cases[] = {
        {"an empty page", "", false},
        {"closing markup in capitals, blanks behind", "<HTML><BODY>x</BODY></HTML>\r\n\t \n", true},
        {"a page that is not a member list", PageRenderer::loginPage(), true},
        {"cut behind a stray closing tag in a name", nameCut.left(nameCut.indexOf("</html>") + 7), false},
        {"cut behind a stray closing tag in a link", linkCut.left(linkCut.indexOf("</html>") + 7), false},
        {"the stray closing tags in a whole page", nameCut, true},
        {"closing markup that is not at the end", "<html></html>x", false},
    };
    for (const Case &c : cases) {
        CutState state;
        EXPECT_EQ(cutMemberPage(c.page, state).complete, c.complete) << c.what;
    }
}

// Readings of generated pages of the fake site's layout, with random names
// (Russian, blank, empty, with line breaks of every kind, namesakes, a
// member named noneprev), random line ends and pages with and without a
// block behind their last member. The cutter reads every name of the first
// fifty blocks; the cutter before read the same wherever no name equalled
// the one before (the chain runs across pages, the closing row counting as
// an empty name), no first name was "noneprev" and every page had its
// closing row. Elsewhere the two differ, and this shows where.
TEST(PageCutter, NamesAsBeforeWhereverTheReadingBeforeWasSound)
{
    std::mt19937 random(20261216);
    const QList<QByteArray> pool = {
        "Александр Иванов", "Мария Смирнова", "Анна", " Анна ", "", " ", "  \t", "Иван\nПетров",
        "Иван\r\nПетров", "Иван\rПетров", "Ольга\n", "\r\nОльга", "noneprev", "Пётр (Петя) Орлов",
        "Ёлка &amp; Ко", "Зоя", "Z", "Лев\n\nТолстой",
    };
    std::uniform_int_distribution<int> pick(0, int(pool.size()) - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    int sameAsBefore = 0;
    int unsoundBefore = 0;
    int differing = 0;
    for (int round = 0; round < 400; ++round) {
        const int repeatPercent = round % 2 ? 0 : 15;
        const int namelessTailPercent = round % 3 ? 0 : 20;
        const auto ends = pages::LineEnds(round % 3);
        const int count = std::uniform_int_distribution<int>(0, 130)(random);
        Members members;
        for (int i = 0; i < count; ++i) {
            QByteArray name = pool.at(pick(random));
            if (!members.isEmpty() && percent(random) < repeatPercent)
                name = members.last().name;
            else
                while (!members.isEmpty() && folded(name) == folded(members.last().name))
                    name = pool.at(pick(random));
            if (name == "noneprev" && percent(random) < 70)
                name = "Не noneprev";
            QByteArray link = "/id" + QByteArray::number(i + 1);
            if (percent(random) < 5)
                link.insert(2, "\r\n");
            members.append({link, name});
        }

        QList<QByteArray> pagesOfReading;
        QByteArrayList expectedNames, expectedLinks;
        bool soundBefore = true;
        QByteArray previous = "noneprev";
        const auto piece = [&](const QByteArray &name) {
            if (folded(name) == folded(previous))
                soundBefore = false;
            previous = name;
        };
        for (qint64 k = 0; k < (count + 49) / 50 + 1; ++k) {
            QByteArray page = PageRenderer::memberListPage("club1", members, 50 * k, true);
            const int onPage = int(std::min<qint64>(50, count - 50 * k));
            if (onPage > 0 && percent(random) < namelessTailPercent) {
                page.replace(Invitation, "");
                soundBefore = false;
            }
            for (int i = 0; i < onPage; ++i) {
                const Member &m = members.at(50 * k + i);
                const QByteArray name = pages::withLineEnds(m.name, ends);
                piece(name);
                if (!text::isBlank(name))
                    expectedNames.append(text::singleLine(name, " "));
                expectedLinks.append(text::singleLine(pages::withLineEnds(m.link, ends), ""));
            }
            if (onPage > 0 && onPage < 50)
                piece(""); // the closing row
            pagesOfReading.append(pages::withLineEnds(page, ends));
        }

        const Reading now = cutPages(pagesOfReading);
        const Reading before = cutPagesAsBefore(pagesOfReading);
        ASSERT_EQ(now.names, expectedNames) << "round " << round;
        ASSERT_EQ(now.links, expectedLinks) << "round " << round;
        ASSERT_EQ(now.links, before.links) << "round " << round;
        ASSERT_EQ(now.previousLinks, before.previousLinks) << "round " << round;
        ASSERT_TRUE(now.lastPage);
        ASSERT_FALSE(now.tooLong);
        if (soundBefore) {
            ++sameAsBefore;
            ASSERT_EQ(now.names, before.names) << "round " << round;
        } else {
            ++unsoundBefore;
            differing += now.names != before.names;
        }
    }
    // Both kinds of reading were made, and the unsound ones mostly lost names.
    EXPECT_GT(sameAsBefore, 100);
    EXPECT_GT(differing, unsoundBefore / 2);
    RecordProperty("same_as_before", sameAsBefore);
    RecordProperty("unsound_before", unsoundBefore);
    RecordProperty("differing", differing);
    std::cout << "readings equal to the cutter before: " << sameAsBefore << "; unsound before: "
              << unsoundBefore << ", of which differing: " << differing << '\n';
}

// Pages damaged at random (markers and line breaks put in, bytes cut out,
// pieces repeated, pages cut short): the links, the carried link and the
// page flags are those of the cutter before, byte for byte.
TEST(PageCutter, DamagedPagesGiveTheLinksOfBefore)
{
    std::mt19937 random(1216);
    const QList<QByteArray> bits = {
        "<a href=\"", "\" class=\"inline_item\">", "</a>", "</h4>", "<div class=\"ii_body\">",
        "class=\"ii_owner\">", "</span>", "\r", "\n", "\r\n", "Ни одного", "/id", "x",
    };
    auto below = [&](qsizetype n) { return qsizetype(std::uniform_int_distribution<qint64>(0, std::max<qint64>(0, n - 1))(random)); };
    int guarded = 0;
    for (int round = 0; round < 1500; ++round) {
        const Members members = pages::russianMembers(int(below(70)), random);
        QList<QByteArray> pagesOfReading = pages::memberListPages(members, pages::LineEnds(round % 3));
        for (QByteArray &page : pagesOfReading) {
            const int edits = int(below(6));
            for (int e = 0; e < edits; ++e) {
                switch (below(4)) {
                case 0:
                    page.insert(below(page.size() + 1), bits.at(below(bits.size())));
                    break;
                case 1:
                    page.remove(below(page.size()), below(40) + 1);
                    break;
                case 2: {
                    const qsizetype from = below(page.size());
                    page.insert(below(page.size() + 1), page.mid(from, below(60) + 1));
                    break;
                }
                default:
                    page.truncate(below(page.size() + 1));
                }
            }
        }
        CutState state;
        reference::ReferenceState stateBefore;
        for (const QByteArray &page : pagesOfReading) {
            const PageCut now = cutMemberPage(page, state, 64);
            const PageCut before = reference::cutMemberPage(page, stateBefore, 64);
            ASSERT_EQ(now.lastPage, before.lastPage) << "round " << round;
            ASSERT_EQ(now.hasMemberBlock, before.hasMemberBlock) << "round " << round;
            if (now.pieceTooLong || before.pieceTooLong) {
                // The reading ends here. A name too long ends either cutter at
                // its own names; links overlapping beyond the page's size stop
                // the cutter where the one before went on cutting the same bytes.
                if (now.pieceTooLong && !before.pieceTooLong) {
                    ++guarded;
                    ASSERT_EQ(now.links, before.links.toList().mid(0, now.links.size())) << "round " << round;
                }
                break;
            }
            ASSERT_EQ(now.links, before.links) << "round " << round;
            ASSERT_EQ(state.previousLink, stateBefore.previousLink) << "round " << round;
        }
    }
    RecordProperty("guarded", guarded);
}

// Inputs made to hurt: every one ends, with at most fifty names and links
// that together are no bigger than twice the page.
TEST(PageCutter, HostilePagesEndWithBoundedResults)
{
    const QByteArray openEnded = "</h4>" + QByteArray(100000, 'x') + "\" class=\"inline_item\">";
    // The end text over and over in one member's name.
    const QByteArray endTexts = "<span class=\"ii_owner\">" + QByteArray("Ни одного ").repeated(20000);
    const QList<QByteArray> hostile = {
        openEnded,
        endTexts,
        endTexts + "</span>",
        QByteArray(200000, '\r'),
        QByteArray("\r\n").repeated(100000),
        QByteArray("<div class=\"ii_body\">").repeated(20000),
        QByteArray("<div class=\"ii_body\"><span class=\"ii_owner\">").repeated(2000) + "</span>",
        QByteArray("class=\"ii_owner\">").repeated(10000),
        "</h4>" + QByteArray("<a href=\"").repeated(20000) + QByteArray("\" class=\"inline_item\">").repeated(5000),
        "</h4>" + QByteArray("\n\" class=\"inline_item\"></a>").repeated(20000),
        "</h4>" + QByteArray("<a href=\"/id1\" class=\"inline_item\">\r</a>").repeated(5000),
        "</h4>" + QByteArray("<a href=\"\" class=\"inline_item\">\r").repeated(5000),
    };
    for (const QByteArray &page : hostile) {
        for (const qsizetype limit : {qsizetype(16 * 1024), qsizetype(1 << 20)}) {
            CutState state;
            const PageCut cut = cutMemberPage(page, state, limit);
            EXPECT_LE(cut.names.size(), 50);
            EXPECT_LE(totalBytes(cut.links.toList()), 2 * page.size() + 2);
            EXPECT_LE(state.previousLink.size(), limit);
        }
    }
    CutState state;
    EXPECT_TRUE(cutMemberPage(openEnded, state, 1 << 20).pieceTooLong);
    // All of it inside the name, whether or not the name is ever closed.
    EXPECT_FALSE(cutMemberPage(endTexts, state).lastPage);
    EXPECT_FALSE(cutMemberPage(endTexts + "</span>", state).lastPage);
    EXPECT_TRUE(cutMemberPage(endTexts + "</span> Ни одного", state).lastPage);
}
