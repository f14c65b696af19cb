#include "HistoryJournal.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace kessamont;

namespace {

const QDateTime Morning(QDate(2026, 12, 16), QTime(9, 5, 7));
const QDateTime Evening(QDate(2026, 12, 16), QTime(21, 30, 0));

} // namespace

TEST(HistoryJournal, WritesEachLineBehindItsLocalDateAndTimeWithCrLf)
{
    TestFolder folder;
    HistoryJournal journal(folder.dir());
    ASSERT_TRUE(journal.append({QStringLiteral("09:05:07: проведена проверка."),
                                QStringLiteral("---вышел Пётр Иванов (/id5)"), QString()},
                               Morning));
    EXPECT_EQ(folder.read("history.log"),
              QByteArray("2026-12-16T09:05:07 09:05:07: проведена проверка.\r\n"
                         "2026-12-16T09:05:07 ---вышел Пётр Иванов (/id5)\r\n"
                         "2026-12-16T09:05:07 \r\n"));
}

TEST(HistoryJournal, AppendsAfterWhatAnEarlierRunWrote)
{
    TestFolder folder;
    folder.write("history.log", "2026-12-15T08:00:00 earlier\r\n");
    {
        HistoryJournal first(folder.dir());
        ASSERT_TRUE(first.append({QStringLiteral("one")}, Morning));
    }
    HistoryJournal restarted(folder.dir()); // the next run of the program
    ASSERT_TRUE(restarted.append({QStringLiteral("two"), QStringLiteral("three")}, Evening));
    EXPECT_EQ(folder.read("history.log"),
              QByteArray("2026-12-15T08:00:00 earlier\r\n"
                         "2026-12-16T09:05:07 one\r\n"
                         "2026-12-16T21:30:00 two\r\n"
                         "2026-12-16T21:30:00 three\r\n"));
}

TEST(HistoryJournal, KeepsEveryLineOnOneLineAndSkipsEmptyBatches)
{
    TestFolder folder;
    HistoryJournal journal(folder.dir());
    ASSERT_TRUE(journal.append({}, Morning));
    EXPECT_FALSE(folder.exists("history.log"));
    ASSERT_TRUE(journal.append({QStringLiteral("a\r\nb\nc")}, Morning));
    EXPECT_EQ(folder.read("history.log"), QByteArray("2026-12-16T09:05:07 a  b c\r\n"));
}

// Each line's bytes are its UTF-8 encoding on its own, line breaks made
// spaces: also for characters outside the basic plane, halves of surrogate
// pairs (at a line's end, at its start, alone) and the replacement of bytes
// that were no valid UTF-8.
TEST(HistoryJournal, EncodesEachLineOnItsOwn)
{
    const QChar high(char16_t(0xD83D)), low(char16_t(0xDE00));
    const QString smile = QString(high) + low;
    const QStringList lines{QStringLiteral("Пётр 😀 (/id1)"),
                            QStringLiteral("ends in half a pair ") + high,
                            QString(low) + QStringLiteral(" starts with the other half"),
                            QString(high),
                            QString(low) + QString(high),
                            QString::fromUtf8("bad \xff\xfe bytes"),
                            QStringLiteral("\r"),
                            QStringLiteral("a\rb\n\r\nc") + smile,
                            QString(QChar(u'\0')) + QStringLiteral("nul"),
                            QString(),
                            QStringLiteral("x").repeated(5000)};
    QByteArray expected;
    for (const QString &line : lines) {
        QString flat = line;
        flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        expected += "2026-12-16T09:05:07 " + flat.toUtf8() + "\r\n";
    }
    EXPECT_EQ(HistoryJournal::format(lines, Morning), expected);
    EXPECT_EQ(HistoryJournal::format({}, Morning), QByteArray());
}

TEST(HistoryJournal, PassingTheLimitMakesTheFileTheOldGeneration)
{
    TestFolder folder;
    const QByteArray line = HistoryJournal::format({QStringLiteral("x")}, Morning); // 23 bytes
    ASSERT_EQ(line.size(), 23);
    HistoryJournal journal(folder.dir(), 3 * 23);
    folder.write("history.1.log", "an older generation\r\n");

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(journal.append({QStringLiteral("x")}, Morning));
    // At the limit: not passed yet.
    EXPECT_EQ(folder.read("history.log"), line + line + line);
    EXPECT_EQ(folder.read("history.1.log"), QByteArray("an older generation\r\n"));

    // One batch more passes it: the whole file, this batch included, becomes
    // the old generation (replacing the older one), and the next batch starts anew.
    ASSERT_TRUE(journal.append({QStringLiteral("x")}, Morning));
    EXPECT_FALSE(folder.exists("history.log"));
    EXPECT_EQ(folder.read("history.1.log"), line + line + line + line);
    ASSERT_TRUE(journal.append({QStringLiteral("y")}, Evening));
    EXPECT_EQ(folder.read("history.log"), QByteArray("2026-12-16T21:30:00 y\r\n"));
    EXPECT_EQ(folder.read("history.1.log")->size(), 4 * 23);
}

TEST(HistoryJournal, AnUnwritableFolderIsReportedNotThrown)
{
    TestFolder folder;
    HistoryJournal journal(QDir(folder.path("missing")));
    EXPECT_FALSE(journal.append({QStringLiteral("x")}, Morning));
    EXPECT_FALSE(journal.errorString().isEmpty());
}
