#include "LineList.h"
#include "TestFolder.h"
#include "TextFiles.h"
#include "TextPrimitives.h"

#include <QFile>

#include <gtest/gtest.h>

#include <random>

using namespace kessamont;

namespace {

QByteArrayList entries(const LineList &list)
{
    QByteArrayList out;
    for (const QByteArrayView line : list)
        out.append(line.toByteArray());
    return out;
}

std::string printable(const QByteArray &text)
{
    return text.toPercentEncoding(" ").toStdString();
}

} // namespace

TEST(LineList, FromTextCutsLinesLikeSplitLines)
{
    const QByteArray texts[] = {
        "",
        "a",
        "a\r\n",
        "a\r\nb\r\n",
        "a\nb\n",
        "a\rb\r",
        "a\r\nb\nc\rd",
        "a\n\rb",        // LF, then a lone CR: an empty line between
        "\r\n\r\n",      // two empty lines
        "\n",
        "\r",
        "a\r\r\nb",      // a lone CR, then CR LF
        "Анна\r\nБорис", // no break at the end
        "a\r\n\r\nb\r\n",
    };
    for (const QByteArray &text : texts) {
        const LineList list = LineList::fromText(text);
        const QByteArrayList expected = text::splitLines(text);
        EXPECT_EQ(entries(list), expected) << printable(text);
        EXPECT_EQ(list.size(), expected.size()) << printable(text);
        EXPECT_EQ(list.isEmpty(), expected.isEmpty()) << printable(text);
        // The text is what the file of the list holds.
        EXPECT_EQ(list.text(), text::joinLines(expected)) << printable(text);
        EXPECT_TRUE(list.linesSplitBack()) << printable(text);
        EXPECT_EQ(list, LineList::fromList(expected)) << printable(text);
    }
}

TEST(LineList, FromTextAgreesWithSplitLinesOnRandomBreaks)
{
    std::mt19937 random(7);
    const char alphabet[] = {'a', 'b', '\r', '\n', ' '};
    for (int round = 0; round < 2000; ++round) {
        QByteArray text;
        const int size = std::uniform_int_distribution<int>(0, 12)(random);
        for (int i = 0; i < size; ++i)
            text.append(alphabet[std::uniform_int_distribution<int>(0, 4)(random)]);
        const LineList list = LineList::fromText(text);
        ASSERT_EQ(entries(list), text::splitLines(text)) << printable(text);
        ASSERT_EQ(list.text(), text::normalized(text)) << printable(text);
    }
}

TEST(LineList, TextInCrLfFormIsKeptNotCopied)
{
    const QByteArray text = "Анна\r\nБорис\r\n\r\n";
    const LineList list = LineList::fromText(text);
    EXPECT_EQ(list.text().constData(), text.constData());
    EXPECT_EQ(list.at(1), QByteArrayView("Борис"));
    EXPECT_TRUE(list.at(2).isEmpty());

    // Any other form is made over into CR LF.
    const QByteArray lf = "Анна\nБорис\n";
    EXPECT_NE(LineList::fromText(lf).text().constData(), lf.constData());
    EXPECT_EQ(LineList::fromText(lf).text(), QByteArray("Анна\r\nБорис\r\n"));
}

TEST(LineList, AnEntryWithALineBreakStaysOneEntry)
{
    LineList list;
    list.append("a\r\nb");
    list.append("c\n");
    list.append("");
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0), QByteArrayView("a\r\nb"));
    EXPECT_EQ(list.at(1), QByteArrayView("c\n"));
    EXPECT_TRUE(list.at(2).isEmpty());
    EXPECT_EQ(list.text(), text::joinLines({"a\r\nb", "c\n", ""}));
    EXPECT_EQ(list, (QByteArrayList{"a\r\nb", "c\n", ""}));
    // Read back from its file it has other lines.
    EXPECT_FALSE(list.linesSplitBack());
    EXPECT_NE(LineList::fromText(list.text()), list);
    EXPECT_TRUE(LineList({"a", "b"}).linesSplitBack());
}

TEST(LineList, ValueIsEmptyOutsideTheList)
{
    const LineList list{"a", "b"};
    EXPECT_EQ(list.value(0), QByteArrayView("a"));
    EXPECT_EQ(list.value(1), QByteArrayView("b"));
    EXPECT_TRUE(list.value(2).isEmpty());
    EXPECT_TRUE(list.value(-1).isEmpty());
    EXPECT_TRUE(LineList().value(0).isEmpty());
}

TEST(LineList, CopiesShareUntilOneOfThemChanges)
{
    LineList original{"Анна", "Борис"};
    const LineList copy = original;
    EXPECT_TRUE(copy.isSharedWith(original));
    const QByteArrayView before = copy.at(1);

    original.append("Вера");
    EXPECT_FALSE(copy.isSharedWith(original));
    EXPECT_EQ(copy, (QByteArrayList{"Анна", "Борис"}));
    EXPECT_EQ(original, (QByteArrayList{"Анна", "Борис", "Вера"}));
    // The copy's views still read its own, unchanged buffer.
    EXPECT_EQ(before, QByteArrayView("Борис"));

    original.clear();
    EXPECT_TRUE(original.isEmpty());
    EXPECT_EQ(original.text(), QByteArray());
    EXPECT_EQ(copy.size(), 2);
}

TEST(LineList, AppendingAListMovesItsLineEnds)
{
    LineList list{"a", "bc"};
    list.append(LineList{"", "def"});
    list.append(LineList());
    EXPECT_EQ(list, (QByteArrayList{"a", "bc", "", "def"}));
    EXPECT_EQ(list.text(), QByteArray("a\r\nbc\r\n\r\ndef\r\n"));

    // Appended to an empty list, the other list is shared, and stays unchanged
    // when the first one grows.
    const LineList page{"x", "y"};
    LineList reading;
    reading.append(page);
    EXPECT_TRUE(reading.isSharedWith(page));
    reading.append(LineList{"z"});
    EXPECT_EQ(page, (QByteArrayList{"x", "y"}));
    EXPECT_EQ(reading, (QByteArrayList{"x", "y", "z"}));
}

// Lines removed and others put in between, inside the list's own buffers:
// the same entries and text as a list built afresh, lines of any length
// (empty ones too), at the front, the end and next to removed lines; a list
// shared before stays as it was.
TEST(LineList, RemovesAndInsertsLinesInPlace)
{
    struct Case
    {
        const char *what;
        QByteArrayList lines;
        std::vector<qsizetype> removed;
        std::vector<std::pair<qsizetype, QByteArray>> inserted;
        QByteArrayList expected;
    };
    const Case cases[] = {
        {"nothing", {"a", "b"}, {}, {}, {"a", "b"}},
        {"removed only", {"a", "bb", "ccc", "d"}, {0, 2}, {}, {"bb", "d"}},
        {"inserted only", {"a", "b"}, {}, {{0, "x"}, {1, "yy"}, {2, "z"}}, {"x", "a", "yy", "b", "z"}},
        {"two at one place, in their order", {"a", "b"}, {}, {{1, "x"}, {1, "y"}}, {"a", "x", "y", "b"}},
        {"in place of a removed line", {"a", "b", "c"}, {1}, {{1, "longer line"}}, {"a", "longer line", "c"}},
        {"everything removed, something inserted", {"a", "b"}, {0, 1}, {{2, "x"}}, {"x"}},
        {"into an empty list", {}, {}, {{0, "x"}, {0, ""}}, {"x", ""}},
        {"empty lines", {"", "a", ""}, {1}, {{0, ""}, {3, ""}}, {"", "", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LineList list(c.lines);
        const LineList before = list;
        std::vector<std::pair<qsizetype, QByteArrayView>> inserted;
        for (const auto &[at, line] : c.inserted)
            inserted.push_back({at, line});
        list.removeAndInsert(c.removed, inserted);
        EXPECT_EQ(entries(list), c.expected);
        EXPECT_EQ(list.text(), LineList(c.expected).text());
        EXPECT_EQ(entries(before), c.lines) << "a copy made before is not changed";
    }

    // Random edits of random lists against the lists built afresh.
    std::mt19937 random(23);
    for (int round = 0; round < 300; ++round) {
        const int n = int(random() % 40);
        QByteArrayList lines;
        for (int i = 0; i < n; ++i)
            lines.append(QByteArray(int(random() % 12), char('a' + i % 26)));
        std::vector<qsizetype> removed;
        std::vector<std::pair<qsizetype, QByteArray>> inserting;
        for (int i = 0; i <= n; ++i) {
            if (i < n && random() % 4 == 0)
                removed.push_back(i);
            while (random() % 5 == 0)
                inserting.push_back({i, QByteArray(int(random() % 30), char('A' + random() % 26))});
        }
        QByteArrayList expected;
        size_t r = 0, q = 0;
        for (int i = 0; i <= n; ++i) {
            for (; q < inserting.size() && inserting[q].first == i; ++q)
                expected.append(inserting[q].second);
            if (i < n && !(r < removed.size() && removed[r] == i))
                expected.append(lines[i]);
            if (r < removed.size() && removed[r] == i)
                ++r;
        }
        LineList list(lines);
        list.squeeze();
        std::vector<std::pair<qsizetype, QByteArrayView>> inserted;
        for (const auto &[at, line] : inserting)
            inserted.push_back({at, line});
        list.removeAndInsert(removed, inserted);
        ASSERT_EQ(entries(list), expected) << "round " << round;
        ASSERT_EQ(list.text(), LineList(expected).text()) << "round " << round;
    }
}

TEST(LineList, EqualityIsThatOfTheEntries)
{
    struct Case { LineList a, b; bool equal; };
    const Case cases[] = {
        {LineList(), LineList(), true},
        {LineList(), LineList{""}, false},          // no line against one empty line
        {LineList{"ab"}, LineList{"a", "b"}, false},
        {LineList{"a", "b"}, LineList{"a", "b"}, true},
        {LineList{"a\r\nb"}, LineList{"a", "b"}, false}, // same text, other entries
        {LineList{"a", "b"}, LineList{"a", "c"}, false},
        {LineList::fromText("a\nb"), LineList{"a", "b"}, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << printable(c.a.text()) << " / " << printable(c.b.text());
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a == c.b.toList(), c.equal);
    }
}

TEST(LineList, IteratesInOrderAndConvertsBothWays)
{
    const QByteArrayList lines{"one", "", "three"};
    const LineList list = LineList::fromList(lines);
    QByteArrayList seen;
    for (auto it = list.begin(); it != list.end(); ++it)
        seen.append((*it).toByteArray());
    EXPECT_EQ(seen, lines);
    EXPECT_EQ(list.toList(), lines);
    EXPECT_EQ(list.end() - list.begin(), 3);

    LineList reserved;
    reserved.reserve(3, 8);
    for (const QByteArray &line : lines)
        reserved.append(line);
    reserved.squeeze();
    EXPECT_EQ(reserved, list);
}

TEST(LineList, FileReadsKeepTheirBytesAndCompareOnTheDisk)
{
    TestFolder folder;
    const QString path = folder.dir().filePath(QStringLiteral("last.txt"));
    struct Case { QByteArray content; QByteArrayList lines; };
    const Case cases[] = {
        {"Анна\r\nБорис\r\n", {"Анна", "Борис"}},
        {"Анна\nБорис", {"Анна", "Борис"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        const std::optional<LineList> read = files::readLineList(path);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, c.lines) << printable(c.content);
        EXPECT_TRUE(files::holdsExactly(path, c.content));
        EXPECT_EQ(files::holdsExactly(path, read->text()), read->text() == c.content);
        EXPECT_FALSE(files::holdsExactly(path, c.content + "x"));
    }
    // Same size, one byte differs far into the file.
    QByteArray big(1000000, 'a');
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(big);
    file.close();
    EXPECT_TRUE(files::holdsExactly(path, big));
    big[900000] = 'b';
    EXPECT_FALSE(files::holdsExactly(path, big));

    const QString missing = folder.dir().filePath(QStringLiteral("missing.txt"));
    EXPECT_FALSE(files::readLineList(missing).has_value());
    EXPECT_TRUE(files::readLineListOrEmpty(missing).isEmpty());
    EXPECT_FALSE(files::holdsExactly(missing, QByteArray()));
}

// A read that fails part way is no content, whatever it read before: here a
// real input/output error of the kernel (the process's own memory, read at an
// address that is not mapped), and a folder where a file is expected.
TEST(LineList, AFileThatCannotBeReadWholeIsNoContent)
{
#ifdef Q_OS_LINUX
    TestFolder folder;
    const QString faulty = folder.dir().filePath(QStringLiteral("last.txt"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), faulty));
    ASSERT_TRUE(folder.dir().mkdir(QStringLiteral("folder.txt")));
    for (const QString &path : {faulty, folder.dir().filePath(QStringLiteral("folder.txt"))}) {
        QString error;
        EXPECT_FALSE(files::readAll(path, &error).has_value()) << path.toStdString();
        EXPECT_FALSE(error.isEmpty()) << path.toStdString();
        EXPECT_FALSE(files::readLineList(path).has_value()) << path.toStdString();
    }
#else
    GTEST_SKIP() << "needs /proc/self/mem";
#endif
}
