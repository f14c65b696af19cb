// The member search without its window: the block scan for a search text in
// a buffer of keys, and the filtering passes over whole and narrowed lists,
// on one thread and in two halves, against a plain substring test per name.

#include "CaseFolding.h"
#include "KeyScan.h"
#include "MemberSearch.h"

#include <QRandomGenerator>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <optional>

using namespace kessamont;

namespace {

// Every test runs with the 16-byte and, where the processor has it, the
// 32-byte scan.
class BlockWidth : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { allowWideKeyScan(GetParam()); }
    void TearDown() override { allowWideKeyScan(true); }
};

// A buffer with the padding that scans may read.
QByteArray padded(const QByteArray &text)
{
    return text + QByteArray(KeyScanPadding, '\0');
}

// The rows whose key holds the key of `text`, one name at a time.
MemberRows plainFilter(const QByteArrayList &names, const MemberRows *rows, const QByteArray &key)
{
    MemberRows out;
    const size_t count = rows ? rows->size() : size_t(names.size());
    for (size_t i = 0; i < count; ++i) {
        const quint32 entry = rows ? (*rows)[i] : quint32(i);
        if (SearchKey(names.at(entry)).contains(key))
            out.push_back(entry);
    }
    return out;
}

// The pass on one thread and in two halves; both must give the same rows.
MemberRows filterBothWays(const MemberSnapshot &snapshot, const MemberRows *rows, const QByteArray &key)
{
    static QThreadPool helper;
    const MemberRows alone = filterRows(snapshot, rows, key);
    const MemberRows halves = filterRows(snapshot, rows, key, nullptr, &helper);
    EXPECT_EQ(alone, halves) << "split in two: " << key.constData();
    return alone;
}

} // namespace

TEST_P(BlockWidth, FindsTheFirstWholeTextInsideTheWindow)
{
    // 70 bytes: hits in the first, second and third block of 32 and of 16.
    QByteArray text(70, '.');
    text.replace(0, 2, "ab");
    text.replace(15, 3, "abc");
    text.replace(31, 3, "abc");
    text.replace(66, 4, "xabc");
    const QByteArray buffer = padded(text);
    const char *base = buffer.constData();

    struct Case
    {
        const char *name;
        QByteArray query;
        qsizetype from, to;
        qsizetype expected; // -1: none
    };
    const Case cases[] = {
        {"at the very start", "ab", 0, 70, 0},
        {"behind the start", "abc", 1, 70, 15},
        {"across the border of 16-byte blocks", "abc", 16, 70, 31},
        {"ending exactly at the window's end", "abc", 32, 70, 67},
        {"one byte short of the window's end", "abc", 32, 69, -1},
        {"window ends before a whole hit", "abc", 0, 17, -1},
        {"window is exactly the hit", "abc", 15, 18, 15},
        {"window shorter than the text", "abc", 15, 17, -1},
        {"empty window", "a", 20, 20, -1},
        {"one byte", "x", 0, 70, 66},
        {"the probe bytes match, a byte between them does not", "a.c", 0, 70, -1},
        {"the empty text is found where the window begins", "", 5, 70, 5},
    };
    for (const Case &c : cases) {
        const KeyPattern pattern(c.query.constData(), c.query.size(), sampleByteCounts(base, text.size()));
        const char *hit = pattern.find(base + c.from, base + c.to);
        EXPECT_EQ(hit ? hit - base : -1, c.expected) << c.name;
    }
}

TEST_P(BlockWidth, LongTextsAndRepeatedBytes)
{
    // A text longer than a block, and runs of one letter, where the two
    // probe bytes match at almost every place.
    const QByteArray name = SearchKey("Константин Константинопольский");
    const QByteArray text = QByteArray(40, 'x') + name + "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab";
    const QByteArray buffer = padded(text);
    const ByteCounts counts = sampleByteCounts(buffer.constData(), text.size());
    const QByteArray queries[] = {name, name.left(name.size() - 1), name.mid(2), "aaab", "aaaaaaaaaaaaaaaaaaaaab",
                                  "ab", "ba"};
    for (const QByteArray &query : queries) {
        const KeyPattern pattern(query.constData(), query.size(), counts);
        EXPECT_LT(pattern.firstProbe(), query.size());
        EXPECT_LE(pattern.firstProbe(), pattern.secondProbe());
        const char *hit = pattern.find(buffer.constData(), buffer.constData() + text.size());
        EXPECT_EQ(hit ? hit - buffer.constData() : -1, text.indexOf(query)) << query.constData();
    }
}

TEST_P(BlockWidth, RowsAtKeyBordersAndInNarrowedLists)
{
    struct Case
    {
        const char *name;
        QByteArrayList names;
        std::optional<MemberRows> rows; // none: the whole list
        QByteArray text;                // as typed; searched for by its key
        MemberRows expected;
    };
    const QByteArrayList neighbours{"Ан", "на", "Иван", "ван", "", "Нина"};
    const Case cases[] = {
        {"a text that spans two keys matches neither", {"ab", "cd"}, {}, "bc", {}},
        {"spanning two Cyrillic keys", {"Ив", "ан", "Иван"}, {}, "ва", {2}},
        {"hits at the first and last byte of keys", {"ab", "cab", "abc", "ca"}, {}, "ab", {0, 1, 2}},
        {"a hit across a border, then one inside the next key", {"a", "bxab"}, {}, "ab", {1}},
        {"a key with two hits is kept once", {"abab", "x"}, {}, "ab", {0}},
        {"empty keys match nothing", {"", "a", "", ""}, {}, "a", {1}},
        {"a text longer than every key", {"ab", "cd"}, {}, "abcd", {}},
        {"capitals of both alphabets fold", {"ИВАН", "Ivan", "иван", "IVAN"}, {}, "Иван", {0, 2}},
        {"Latin capitals fold too", {"ИВАН", "Ivan", "иван", "IVAN"}, {}, "ivan", {1, 3}},
        {"Ё is not Е", {"Ёлка", "Елка", "ёлка"}, {}, "ЁЛ", {0, 2}},
        {"a letter never forms across two names", {QByteArray("x\xD0"), QByteArray("\x90y")}, {},
         QByteArray("\xD0\x90"), {}},
        {"only the rows shown count", neighbours, MemberRows{0, 2, 5}, "н", {0, 2, 5}},
        {"keys between the rows shown are not searched", neighbours, MemberRows{0, 3, 5}, "ан", {0, 3}},
        {"a run of neighbours and single rows", neighbours, MemberRows{1, 2, 3, 5}, "на", {1, 5}},
        {"a hit across the end of a run", neighbours, MemberRows{0, 1}, "нн", {}},
        {"nothing shown", neighbours, MemberRows{}, "а", {}},
    };
    for (const Case &c : cases) {
        const MemberSnapshot snapshot(c.names, {});
        const MemberRows *rows = c.rows ? &*c.rows : nullptr;
        const QByteArray key = SearchKey(c.text);
        EXPECT_EQ(filterBothWays(snapshot, rows, key), c.expected) << c.name;
        EXPECT_EQ(plainFilter(c.names, rows, key), c.expected) << c.name << " (the plain search)";
    }
}

TEST_P(BlockWidth, RandomListsAsThePlainSearch)
{
    // Names made of pieces whose bytes meet at every border: Cyrillic
    // capitals and smalls, lone lead and continuation bytes, Latin, spaces,
    // and now and then a long name that fills several blocks.
    const QByteArrayList pieces{"Ан", "ан", "на", "Ё", "ё", "е", "И", "в", " ", "a", "A", "b",
                                "\xD0", "\x90", "\xD1", "\x91", "Ив", "Иван", "ва"};
    QRandomGenerator random(20261216);
    auto piece = [&] { return pieces.at(random.bounded(pieces.size())); };
    for (int round = 0; round < 300; ++round) {
        QByteArrayList names;
        const int count = random.bounded(1, 300);
        for (int i = 0; i < count; ++i) {
            QByteArray name;
            const int length = random.bounded(20) == 0 ? random.bounded(20, 80) : random.bounded(0, 6);
            for (int k = 0; k < length; ++k)
                name += piece();
            names.append(name);
        }
        const MemberSnapshot snapshot(names, {});

        // A narrowed list: runs of neighbours and gaps.
        MemberRows rows;
        const int keep = random.bounded(1, 100);
        for (int i = 0; i < count; ++i)
            if (random.bounded(100) < keep)
                rows.push_back(quint32(i));

        for (int query = 0; query < 6; ++query) {
            QByteArray text;
            if (query % 2 == 0) {
                const QByteArray &name = names.at(random.bounded(count));
                const int from = name.isEmpty() ? 0 : random.bounded(name.size());
                text = name.mid(from, random.bounded(1, 12));
            }
            while (text.isEmpty() || random.bounded(3) == 0)
                text += piece();
            const QByteArray key = SearchKey(text);
            ASSERT_EQ(filterBothWays(snapshot, nullptr, key), plainFilter(names, nullptr, key))
                << "round " << round << ", whole list, text " << text.toHex().constData();
            ASSERT_EQ(filterBothWays(snapshot, &rows, key), plainFilter(names, &rows, key))
                << "round " << round << ", narrowed list, text " << text.toHex().constData();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MemberSearch, BlockWidth, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Wide" : "Narrow"; });
