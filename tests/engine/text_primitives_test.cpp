#include "TextFiles.h"
#include "TextPrimitives.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

using namespace kessamont;

TEST(TextPrimitives, FindIsOneBasedAndZeroWhenAbsent)
{
    struct Case { QByteArray marker, text; qsizetype expected; };
    const Case cases[] = {
        {"abc", "abc", 1},
        {"b", "abcb", 2},
        {"x", "abc", 0},
        {"abc", "ab", 0},
        {"", "abc", 0},
        {"B", "abc", 0}, // case-sensitive
        {"Ни", "ещё Ни одного", 8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text::find(c.marker, c.text), c.expected) << c.marker.constData() << " in " << c.text.constData();
}

TEST(TextPrimitives, SubstringClampsStartAndCount)
{
    struct Case { QByteArray text; qsizetype start, count; QByteArray expected; };
    const Case cases[] = {
        {"abcdef", 2, 3, "bcd"},
        {"abcdef", 0, 2, "ab"},
        {"abcdef", -5, 2, "ab"},
        {"abcdef", 5, 10, "ef"},
        {"abcdef", 7, 1, ""},
        {"abcdef", 2, 0, ""},
        {"abcdef", 2, -4, ""},
        {"", 1, 1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text::substring(c.text, c.start, c.count), c.expected) << c.start << "," << c.count;
}

TEST(TextPrimitives, CutAfterKeepsTheRestNormalised)
{
    struct Case { QByteArray text, marker, expected; };
    const Case cases[] = {
        {"one<b>two\r\n", "<b>", "two\r\n"},
        {"<b>a<b>b\r\n", "<b>", "a<b>b\r\n"},
        // Absent marker: the first (length - 1) bytes go.
        {"abcdef\r\n", "<b>", "cdef\r\n"},
        // A cut between CR and LF leaves a lone LF, which becomes CR LF again.
        {"ab\r\ncd\r\n", "ab\r", "\r\ncd\r\n"},
        {"<b>", "<b>", ""},
        {"", "<b>", ""},
    };
    for (const Case &c : cases) {
        QByteArray t = c.text;
        text::cutAfter(t, c.marker);
        EXPECT_EQ(t, c.expected) << c.text.constData();
    }
}

TEST(TextPrimitives, BlankAndTrimUseBytesUpTo32)
{
    EXPECT_TRUE(text::isBlank(""));
    EXPECT_TRUE(text::isBlank(" \t\r\n\x01"));
    EXPECT_FALSE(text::isBlank(" a "));
    EXPECT_FALSE(text::isBlank("\xC2\xA0")); // a no-break space is not blank
    EXPECT_EQ(text::trimmed("\t a b \r\n"), "a b");
    EXPECT_EQ(text::trimmed("   "), "");
}

TEST(TextPrimitives, LinesSplitAtEveryKindOfBreakAndJoinWithCrLf)
{
    struct Case { QByteArray text; QByteArrayList lines; };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc\r\n", {"a", "b", "c"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\r\r\n", {"a", ""}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text::splitLines(c.text), c.lines) << c.text.toPercentEncoding().constData();
        EXPECT_EQ(text::splitLines(text::normalized(c.text)), c.lines);
    }
    EXPECT_EQ(text::joinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(text::normalized("a\nb"), "a\r\nb\r\n");
}

TEST(TextPrimitives, SameLinesTellsWhetherATextSplitsIntoTheList)
{
    struct Case { QByteArray text; QByteArrayList lines; bool same; };
    const Case cases[] = {
        {"", {}, true},
        {"", {""}, false},
        {"\r\n", {""}, true},
        {"a\r\nb\r\n", {"a", "b"}, true},
        {"a\nb\rc", {"a", "b", "c"}, true},
        {"a\r\nb\r\n", {"a"}, false},           // the text goes on
        {"a\r\n", {"a", "b"}, false},             // the list goes on
        {"a\r\nb\r\n", {"a", "c"}, false},
        {"a\r\nb\r\n", {"a", "bb"}, false},
        {"a\r\nb\r\n", {"a\r\nb"}, false},     // a list entry with a break in it
        {"a\r\r\n", {"a", ""}, true},
        {"a\n\nb", {"a", "", "b"}, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text::sameLines(c.text, c.lines), c.same) << c.text.toPercentEncoding().constData();
        EXPECT_EQ(text::splitLines(c.text) == c.lines, c.same); // the same answer as splitting
    }
}

TEST(TextPrimitives, SingleLineReplacesEveryBreak)
{
    EXPECT_EQ(text::singleLine("Иван\r\nПетров", " "), "Иван Петров");
    EXPECT_EQ(text::singleLine("a\nb\rc", "_"), "a_b_c");
    EXPECT_EQ(text::singleLine("/id1\r\n", ""), "/id1");
    EXPECT_EQ(text::singleLine("plain", " "), "plain");
}

TEST(TextPrimitives, AsciiCaseInsensitiveReplacement)
{
    struct Case { QByteArray text, expected; };
    const Case cases[] = {
        {"vk.com/club1", "m.vk.com/club1"},
        {"http://VK.Com/club1", "http://m.vk.com/club1"},
        {"m.vk.com/club1", "m.m.vk.com/club1"},
        {"vkontakte.ru/club1", "vkontakte.ru/club1"},
        {"vk.com/vk.com", "m.vk.com/m.vk.com"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text::replaceAllIgnoringAsciiCase(c.text, "vk.com", "m.vk.com"), c.expected);
}

TEST(TextFiles, WriteLinesReplacesWholeFileWithCrLfAndLeavesNoTemporaryFile)
{
    TestFolder folder;
    folder.write("last.txt", "old content that is longer than the new one\n");
    ASSERT_TRUE(files::writeLines(folder.path("last.txt"), {"Анна", "", "Иван"}));
    EXPECT_EQ(folder.read("last.txt"), QByteArray("Анна\r\n\r\nИван\r\n"));
    EXPECT_EQ(folder.entries(), QStringList{"last.txt"});

    ASSERT_TRUE(files::writeLines(folder.path("last.txt"), {}));
    EXPECT_EQ(folder.read("last.txt"), QByteArray());
}

TEST(TextFiles, FailedWriteKeepsTheOldFile)
{
    TestFolder folder;
    folder.write("last.txt", "keep\r\n");
    QString error;
    // The new content cannot be written beside a path whose folder does not exist.
    EXPECT_FALSE(files::writeLines(folder.path("missing/last.txt"), {"x"}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(folder.read("last.txt"), QByteArray("keep\r\n"));
}
