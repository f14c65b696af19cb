// The check's comparison against the rule written plainly: a name is present
// when it occurs in the other list's entries joined with CR LF; an empty name
// never is. Generated lists with a fixed seed, plus hand-made cases where
// several names end inside one another, where a name is found only in an
// entry one of the lists has on its own, and where many names end alike.
// Last, the hash of the comparison's table.
#include "MemberCheck.h"
#include "NameHash.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <utility>

using namespace kessamont;

namespace {

struct Lists
{
    QByteArrayList snapshot, previousLinks, current, currentLinks;
};

QByteArrayList plainLines(const QByteArray &prefix, const QByteArrayList &names, const QByteArrayList &links,
                          const QByteArrayList &other)
{
    QByteArray joined;
    for (const QByteArray &entry : other)
        joined += entry + "\r\n";
    QByteArrayList lines;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!names[i].isEmpty() && joined.indexOf(names[i]) >= 0)
            continue;
        lines.append(prefix + names[i] + " (" + (i < links.size() ? links[i] : QByteArray()) + ")");
    }
    return lines;
}

void expectSameAsPlainRule(const Lists &l, const std::string &what)
{
    const MemberChanges changes = compareMembers(l.snapshot, l.previousLinks, l.current, l.currentLinks);
    QByteArrayList left, joined;
    for (const EventLine &line : changes.left)
        left.append(line.text);
    for (const EventLine &line : changes.joined)
        joined.append(line.text);
    EXPECT_EQ(left, plainLines("---вышел ", l.snapshot, l.previousLinks, l.current)) << what;
    EXPECT_EQ(joined, plainLines("---вошел ", l.current, l.currentLinks, l.snapshot)) << what;
}

// Names built from pieces that make namesakes, names inside longer names,
// short names, bytes that are no valid UTF-8 and, now and then, a line break
// inside a name (which then may only be found across two entries).
class NameMaker
{
public:
    explicit NameMaker(std::mt19937 &random)
        : m_random(random)
    {
    }

    QByteArray name()
    {
        const int pieces = pick(5); // 0 .. 4 pieces; 0 gives the empty name
        QByteArray out;
        for (int i = 0; i < pieces; ++i)
            out += piece();
        return out;
    }

    QByteArray link() { return "/id" + QByteArray::number(pick(1000)); }

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_random); }

private:
    QByteArray piece()
    {
        static const QByteArrayList pieces = {
            "Иван", "Петров", "Петрова", " ", "Ян", "а", "Анна", "Ивановна", "ан", "Ив",
            "A", "AB", "B", "\xd0", "\x80", "\xff\xfe", "\xd0\x98", " Константиновна", "-Петрова",
            "\r", "\n", "\r\n",
        };
        if (pick(12) == 0) // any single byte, 0x00 too: many children under one node
            return QByteArray(1, char(pick(256)));
        const int at = pick(int(pieces.size()));
        // Line breaks are rare in names; keep them rare here too.
        if (at >= pieces.size() - 3 && pick(4) != 0)
            return "Ян";
        return pieces[at];
    }

    std::mt19937 &m_random;
};

Lists generate(NameMaker &make, int size)
{
    Lists l;
    for (int i = 0; i < size; ++i) {
        l.snapshot.append(make.name());
        l.previousLinks.append(make.link());
    }
    // The current list: most members stay, some leave, some are renamed by a
    // piece more or less, some are namesakes of others, some are new.
    for (qsizetype i = 0; i < l.snapshot.size(); ++i) {
        const QByteArray &name = l.snapshot[i];
        switch (make.pick(8)) {
        case 0:
            break; // left
        case 1:
            l.current.append(name + make.name());
            break;
        case 2:
            l.current.append(name.left(make.pick(int(name.size()) + 1)));
            break;
        case 3:
            l.current.append(name.mid(make.pick(int(name.size()) + 1)));
            break;
        case 4:
            l.current.append(make.name());
            break;
        default:
            l.current.append(name);
        }
        if (make.pick(10) == 0)
            l.current.append(l.snapshot[make.pick(int(l.snapshot.size()))]);
    }
    for (qsizetype i = 0; i < l.current.size(); ++i)
        l.currentLinks.append(make.link());
    // Links lists that fall short of their names lists.
    if (make.pick(4) == 0)
        l.previousLinks = l.previousLinks.mid(0, make.pick(int(l.previousLinks.size()) + 1));
    if (make.pick(4) == 0)
        l.currentLinks = l.currentLinks.mid(0, make.pick(int(l.currentLinks.size()) + 1));
    if (make.pick(3) == 0)
        std::swap(l.snapshot, l.current), std::swap(l.previousLinks, l.currentLinks);
    return l;
}

} // namespace

TEST(CompareMembersAgainstThePlainRule, ManySmallGeneratedLists)
{
    std::mt19937 random(20261216);
    NameMaker make(random);
    for (int round = 0; round < 3000; ++round)
        expectSameAsPlainRule(generate(make, make.pick(30)), "small round " + std::to_string(round));
}

TEST(CompareMembersAgainstThePlainRule, LargeGeneratedLists)
{
    std::mt19937 random(7);
    NameMaker make(random);
    for (int round = 0; round < 6; ++round)
        expectSameAsPlainRule(generate(make, 3000), "large round " + std::to_string(round));
}

TEST(CompareMembersAgainstThePlainRule, NamesEndingInsideOneAnother)
{
    struct Case {
        const char *what;
        QByteArrayList snapshot, current;
        QByteArrayList left;
    };
    const Case cases[] = {
        {"several names end at one place of an entry",
         {"he", "she", "his", "hers", "sh", "x", "ushers"}, {"ushers"}, {"---вышел his ()", "---вышел x ()"}},
        {"a name found only after a false start",
         {"aab", "abab", "abc"}, {"aaab", "ababab"}, {"---вышел abc ()"}},
        {"a short name inside a Cyrillic letter is found by its bytes",
         {"\xd0", "\x98", "И"}, {"Иван"}, {}},
        {"names across the line break between entries",
         {"\r\n", "н\r\nП", "ан\rП", "\r\n\r\n"}, {"Иван", "Петров"}, {"---вышел ан\rП ()", "---вышел \r\n\r\n ()"}},
        {"no entries at all", {"Ян", ""}, {}, {"---вышел Ян ()", "---вышел  ()"}},
    };
    for (const Case &c : cases) {
        const MemberChanges changes = compareMembers(c.snapshot, {}, c.current, {});
        QByteArrayList left;
        for (const EventLine &line : changes.left)
            left.append(line.text);
        EXPECT_EQ(left, c.left) << c.what;
        expectSameAsPlainRule({c.snapshot, {}, c.current, {}}, c.what);
    }
}

TEST(CompareMembersAgainstThePlainRule, NamesFoundOnlyWhereOneListHasThem)
{
    struct Case {
        const char *what;
        QByteArrayList snapshot, current;
        QByteArrayList left, joined;
    };
    const Case cases[] = {
        {"a name found only in an entry the other list has on its own",
         {"Анна Петрова", "Иван"}, {"Анна Петров", "Иван"}, {"---вышел Анна Петрова ()"}, {}},
        {"a name found only in an entry of its own list is absent",
         {"Петрова", "Анна Петрова"}, {"Иван Иванов"}, {"---вышел Петрова ()", "---вышел Анна Петрова ()"},
         {"---вошел Иван Иванов ()"}},
        {"names of both lists found in an entry they share",
         {"Анна Петрова-Смирнова", "Петрова"}, {"Смирнова", "Анна Петрова-Смирнова"}, {}, {}},
        {"namesakes: one of two equal names stays, the other is absent with it",
         {"Анна Петрова", "Анна Петрова", "Ян Жук"}, {"Ян Жук"},
         {"---вышел Анна Петрова ()", "---вышел Анна Петрова ()"}, {}},
    };
    for (const Case &c : cases) {
        const MemberChanges changes = compareMembers(c.snapshot, {}, c.current, {});
        QByteArrayList left, joined;
        for (const EventLine &line : changes.left)
            left.append(line.text);
        for (const EventLine &line : changes.joined)
            joined.append(line.text);
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(joined, c.joined) << c.what;
    }
}

// Every piece of the other list's joined text up to 40 bytes long, from
// every place (so across CR LF and at both ends of the text too), as it is
// and with its first or last byte changed: names of every length around the
// widths the search reads at a time (4, 8 and 16 bytes).
TEST(CompareMembersAgainstThePlainRule, EveryPieceOfTheJoinedText)
{
    const QByteArrayList lists[] = {
        {"Ян", "Иван Петров Константинович", "\xff\x00\xfe" + QByteArray(1, '\0'), "Ия", "A"},
        {"Константиновна-Петрова", "", "Анна Петрова (Кира)", "Ян"},
    };
    for (const QByteArrayList &current : lists) {
        QByteArray joined;
        for (const QByteArray &entry : current)
            joined += entry + "\r\n";
        Lists l;
        l.current = current;
        for (qsizetype start = 0; start < joined.size(); ++start) {
            for (qsizetype length = 1; length <= 40 && start + length <= joined.size(); ++length) {
                const QByteArray piece = joined.mid(start, length);
                l.snapshot.append(piece);
                QByteArray changed = piece;
                changed[changed.size() - 1] = char(changed.back() ^ 0x01);
                l.snapshot.append(changed);
                changed = piece;
                changed[0] = char(changed.front() ^ 0x20);
                l.snapshot.append(changed);
            }
        }
        expectSameAsPlainRule(l, "pieces of " + joined.toStdString());
    }
}

// Many names that end in the same 16 bytes and more, some present, some not:
// more than the search compares at one place, so it has to fall back.
TEST(CompareMembersAgainstThePlainRule, ManyNamesEndingAlike)
{
    const QByteArray ending = " Константиновна-Петрова";
    Lists l;
    for (int i = 0; i < 100; ++i) {
        const QByteArray name = QByteArray::number(i) + ending;
        l.snapshot.append(name);
        if (i % 3 == 0)
            l.current.append("(" + name + ")"); // present inside a longer entry
        else if (i % 3 == 1)
            l.current.append(QByteArray::number(i + 1000) + ending); // absent, ends alike
    }
    l.current.append(ending.mid(1));
    l.snapshot.append(ending.mid(2));
    expectSameAsPlainRule(l, "names ending alike");
}

// For each length, every piece of that length of the other list's joined
// text (as it is and with its last byte changed): a set of names all alike
// in length, from every place of the text, its ends and its CR LFs included.
TEST(CompareMembersAgainstThePlainRule, PiecesOfOneLengthFromEveryPlace)
{
    const QByteArrayList current = {"Ян", "Ия", "Иван Петров", "A", "Анна\r\nКира", "Зоя"};
    QByteArray joined;
    for (const QByteArray &entry : current)
        joined += entry + "\r\n";
    for (qsizetype length = 1; length <= joined.size(); ++length) {
        Lists l;
        l.current = current;
        for (qsizetype start = 0; start + length <= joined.size(); ++start) {
            const QByteArray piece = joined.mid(start, length);
            l.snapshot.append(piece);
            QByteArray changed = piece;
            changed[changed.size() - 1] = char(changed.back() ^ 0x01);
            l.snapshot.append(changed);
        }
        expectSameAsPlainRule(l, "pieces of " + std::to_string(length) + " bytes");
    }
}

// The comparison's table hashes names with SipHash under the run's key: the
// reference's vectors (key 00..0f, messages 00, 01, ... of every length the
// tail handling tells apart) for 2-4, and for the 1-3 that it uses; the run's
// key is drawn once and is no fixed one.
TEST(NameHash, IsSipHashUnderTheRunsKey)
{
    const NameHashKey reference{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    char message[64];
    for (int i = 0; i < 64; ++i)
        message[i] = char(i);
    const std::pair<std::size_t, std::uint64_t> vectors[] = {
        {0, 0x726fdb47dd0e0e31ull}, {7, 0xab0200f58b01d137ull}, {8, 0x93f5f5799a932462ull},
        {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull},
    };
    for (const auto &[length, expected] : vectors)
        EXPECT_EQ((sipHash<2, 4>(reference, std::string_view(message, length))), expected) << length;
    const NameHashKey zero;
    EXPECT_EQ((sipHash<1, 3>(zero, "")), 0xd1fba762150c532cull);
    EXPECT_EQ((sipHash<1, 3>(zero, "siphash")), 0x8264ceeccb16bcbeull);

    const NameHashKey key = runNameHashKey();
    EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
    EXPECT_EQ(runNameHashKey().k0, key.k0);
    EXPECT_EQ(runNameHashKey().k1, key.k1);
    EXPECT_EQ(nameHash(key, "Иван Петров"), (sipHash<1, 3>(key, "Иван Петров")));
}
