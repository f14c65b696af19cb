#include "CoreApplication.h"
#include "HistoryJournal.h"
#include "JournalAtStart.h"
#include "JournalFeed.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <atomic>
#include <memory>
#include <thread>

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

// The lines name their community: the first batch of a run, the first after
// the community changed and the first of a new generation begin with the line
// that names it; a journal that was never told one names none.
TEST(HistoryJournal, NamesTheCommunityOfItsLines)
{
    TestFolder folder;
    folder.write("history.log", "2026-12-15T08:00:00 an older version's line\r\n");
    const QByteArray expected("2026-12-15T08:00:00 an older version's line\r\n"
                              "2026-12-16T09:05:07 Отслеживаемое сообщество: vk.com/alpha\r\n"
                              "2026-12-16T09:05:07 one\r\n"
                              "2026-12-16T09:05:07 two\r\n"
                              "2026-12-16T09:05:07 three\r\n"
                              "2026-12-16T21:30:00 Отслеживаемое сообщество: vk.com/beta\r\n"
                              "2026-12-16T21:30:00 four\r\n"
                              "2026-12-16T21:30:00 Сообщество не выбрано.\r\n"
                              "2026-12-16T21:30:00 five\r\n");
    HistoryJournal journal(folder.dir(), expected.size()); // the next batch passes the limit
    journal.setCommunity("vk.com/alpha");
    ASSERT_TRUE(journal.append({QStringLiteral("one")}, Morning));
    ASSERT_TRUE(journal.append({QStringLiteral("two")}, Morning));
    journal.setCommunity("vk.com/alpha");
    ASSERT_TRUE(journal.append({}, Morning)); // nothing: no line at all
    ASSERT_TRUE(journal.append({QStringLiteral("three")}, Morning));
    journal.setCommunity("vk.com/beta");
    ASSERT_TRUE(journal.append({QStringLiteral("four")}, Evening));
    journal.setCommunity({});
    ASSERT_TRUE(journal.append({QStringLiteral("five")}, Evening));
    EXPECT_EQ(folder.read("history.log"), expected);

    // Passing the limit: the next file names the community again.
    journal.setCommunity("vk.com/beta");
    ASSERT_TRUE(journal.append({QStringLiteral("six")}, Evening));
    ASSERT_FALSE(folder.exists("history.log"));
    ASSERT_TRUE(journal.append({QStringLiteral("seven")}, Evening));
    EXPECT_EQ(folder.read("history.log"), QByteArray("2026-12-16T21:30:00 Отслеживаемое сообщество: vk.com/beta\r\n"
                                                     "2026-12-16T21:30:00 seven\r\n"));

    // What the lines say, read back.
    EXPECT_EQ(HistoryJournal::communityOf("Отслеживаемое сообщество: vk.com/beta"), QStringLiteral("vk.com/beta"));
    EXPECT_EQ(HistoryJournal::communityOf("Сообщество не выбрано."), QString());
    EXPECT_EQ(HistoryJournal::communityOf("---вошел Отслеживаемое сообщество: x (/id1)"), std::nullopt);
    EXPECT_EQ(HistoryJournal::communityOf("09:00:00: проведена проверка."), std::nullopt);
}

// A batch that cannot be written (here a folder stands in the file's place)
// is kept, and written with the next one, each with its own stamp; the file
// never holds a part of it.
TEST(HistoryJournal, ABatchNotWrittenGoesWithTheNext)
{
    TestFolder folder;
    ASSERT_TRUE(folder.dir().mkdir(QStringLiteral("history.log")));
    HistoryJournal journal(folder.dir());
    journal.setCommunity("vk.com/alpha");
    EXPECT_FALSE(journal.append({QStringLiteral("one"), QStringLiteral("two")}, Morning));
    EXPECT_FALSE(journal.errorString().isEmpty());
    EXPECT_GT(journal.unwrittenBytes(), 0);
    EXPECT_FALSE(journal.append({QStringLiteral("three")}, Morning));

    ASSERT_TRUE(folder.dir().rmdir(QStringLiteral("history.log")));
    ASSERT_TRUE(journal.append({QStringLiteral("four")}, Evening));
    EXPECT_EQ(journal.unwrittenBytes(), 0);
    EXPECT_EQ(folder.read("history.log"), QByteArray("2026-12-16T09:05:07 Отслеживаемое сообщество: vk.com/alpha\r\n"
                                                     "2026-12-16T09:05:07 one\r\n"
                                                     "2026-12-16T09:05:07 two\r\n"
                                                     "2026-12-16T09:05:07 three\r\n"
                                                     "2026-12-16T21:30:00 four\r\n"));
    // Nothing kept: nothing more to write.
    ASSERT_TRUE(journal.append({}, Evening));
    EXPECT_EQ(folder.read("history.log")->count("\r\n"), 5);
}

// ---- The feed of the event list --------------------------------------------------

namespace {

// The journal's lines without their date and time ("2026-12-16T09:05:07 ").
QStringList journalTexts(const TestFolder &folder)
{
    QStringList texts;
    for (const QByteArray &line : folder.read("history.log").value_or(QByteArray()).split('\n'))
        if (!line.isEmpty())
            texts.append(QString::fromUtf8(line.mid(20).chopped(1)));
    return texts;
}

} // namespace

// What the window hands over is written behind its back, but in the order it
// came: lines gathered one by one before a batch, a check's UTF-8 lines as the
// list shows them (a byte that is no UTF-8 as the list's replacement
// character), then the next batch; and whatever is still gathered when the
// feed ends is written before it is gone.
TEST(JournalFeed, WritesTheBatchesInTheirOrderAndWhatIsGatheredAtTheEnd)
{
    TestFolder folder;
    {
        JournalFeed feed(folder.dir());
        feed.add(QStringLiteral("10:00:00: проведена проверка."));
        QList<EventLine> check;
        for (int i = 0; i < 20000; ++i)
            check.append(EventLine{"---вошел Участник " + QByteArray::number(i) + " (/id" + QByteArray::number(i) + ")",
                                   "/id" + QByteArray::number(i)});
        check.append(EventLine{"---вышел \xff\xfe Ян (/id7)", "/id7"});
        check.append(EventLine{});
        feed.addBatch(check);
        feed.addBatch(QStringList{QStringLiteral("next")});
        feed.waitUntilWritten();
        const QStringList written = journalTexts(folder);
        ASSERT_EQ(written.size(), 1 + check.size() + 1);
        EXPECT_EQ(written.first(), QStringLiteral("10:00:00: проведена проверка."));
        EXPECT_EQ(written.at(1), QStringLiteral("---вошел Участник 0 (/id0)"));
        EXPECT_EQ(written.at(20000), QStringLiteral("---вошел Участник 19999 (/id19999)"));
        EXPECT_EQ(written.at(20001), QString::fromUtf8("---вышел \xff\xfe Ян (/id7)"));
        EXPECT_EQ(written.at(20002), QString());
        EXPECT_EQ(written.last(), QStringLiteral("next"));

        feed.add(QStringLiteral("gathered, never flushed"));
    }
    EXPECT_EQ(journalTexts(folder).last(), QStringLiteral("gathered, never flushed"));
}

// A journal that cannot be written does not stop the feed: it is told once
// (not at every batch that fails after it), and nothing is lost: the lines go
// with the first batch that can be written, and at the feed's end. Failing
// again after that is told again.
TEST(JournalFeed, AFailedWriteIsToldOnceAndItsLinesGoWithTheNext)
{
    testApplication(); // what the feed's writing thread tells comes as an event of this one
    TestFolder folder;
    ASSERT_TRUE(folder.dir().mkdir(QStringLiteral("history.log")));
    QStringList told;
    {
        JournalFeed feed(folder.dir());
        QObject::connect(&feed, &JournalFeed::writeFailed, [&told](const QString &why) { told.append(why); });
        const auto hand = [&feed](const QString &line) {
            feed.addBatch(QStringList{line});
            feed.waitUntilWritten();
            QCoreApplication::processEvents(); // what the writing thread told
        };
        hand(QStringLiteral("one"));
        hand(QStringLiteral("two"));
        ASSERT_EQ(told.size(), 1);
        EXPECT_FALSE(told.first().isEmpty());
        EXPECT_EQ(JournalFeed::failureLine(told.first()),
                  QStringLiteral("Журнал history.log не записан: %1. "
                                 "Его строки будут записаны при следующей удачной записи.")
                      .arg(told.first()));

        ASSERT_TRUE(folder.dir().rmdir(QStringLiteral("history.log")));
        hand(QStringLiteral("three"));
        EXPECT_EQ(journalTexts(folder), (QStringList{"one", "two", "three"}));
        EXPECT_EQ(told.size(), 1);

        ASSERT_TRUE(QFile::remove(folder.path("history.log")));
        ASSERT_TRUE(folder.dir().mkdir(QStringLiteral("history.log")));
        hand(QStringLiteral("four"));
        EXPECT_EQ(told.size(), 2);
        ASSERT_TRUE(folder.dir().rmdir(QStringLiteral("history.log")));
    }
    // At the feed's end.
    EXPECT_EQ(journalTexts(folder), QStringList{"four"});
}

// Fed through the feed, the lines name the community that the program
// watches as it hands them over.
TEST(JournalFeed, TheLinesNameTheCommunityWatchedWhenHandedOver)
{
    TestFolder folder;
    QByteArray watched = "vk.com/alpha";
    {
        JournalFeed feed(folder.dir());
        feed.followCommunity([&watched] { return watched; });
        feed.addBatch(QStringList{QStringLiteral("one")});
        watched = "vk.com/beta";
        feed.add(QStringLiteral("two"));
    }
    EXPECT_EQ(journalTexts(folder), (QStringList{"Отслеживаемое сообщество: vk.com/alpha", "one",
                                                 "Отслеживаемое сообщество: vk.com/beta", "two"}));
}

// ---- The journal as it stood at the start ------------------------------------------

namespace {

// What a journal of two generations held when a run started: the older
// whole, the newer with a torn last line (a run killed while writing).
const QByteArray Older = "2026-12-10T09:00:00 09:00:00: проведена проверка.\r\n2026-12-10T09:00:02 \r\n";
const QByteArray Newer = "2026-12-11T09:00:00 09:00:00: проведена проверка.\r\n2026-12-11T09:00:02 ---вош";

// The journal of a run that started with Older and Newer: one that writes
// this run's lines, and one whose every batch passes the limit (a rotation).
struct RunningJournal
{
    explicit RunningJournal(const TestFolder &folder)
    {
        folder.write("history.1.log", Older);
        folder.write("history.log", Newer);
        atStart = std::make_shared<JournalAtStart>(folder.dir());
        writes = std::make_unique<HistoryJournal>(folder.dir());
        rotates = std::make_unique<HistoryJournal>(folder.dir(), 1);
        writes->setAtStart(atStart);
        rotates->setAtStart(atStart);
    }
    void rotate(int times)
    {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(rotates->append({QStringLiteral("a line that rotates")}, Evening));
    }
    std::shared_ptr<JournalAtStart> atStart;
    std::unique_ptr<HistoryJournal> writes;
    std::unique_ptr<HistoryJournal> rotates;
};

} // namespace

// The bytes as they stood, wherever the journal's rotations have put them
// since: kept in memory while the history has not taken them, gone (and said
// so) once it has; never a line of the running program.
TEST(JournalAtStart, ReadsTheFilesAsTheyStoodWhereverTheRotationsPutThem)
{
    const QByteArray both = Older + Newer + "\r\n"; // the torn line ended on its own
    const struct
    {
        const char *what;
        int rotationsBefore; // before release()
        bool release;
        int rotationsAfter;
        QByteArray bytes;
        QStringList sources;
        QStringList lost;
    } table[] = {
        {"no rotation", 0, false, 0, both, {"history.1.log", "history.log"}, {}},
        {"one rotation", 1, false, 0, both, {"history.1.log", "history.log"}, {}},
        {"two rotations", 2, false, 0, both, {"history.1.log", "history.log"}, {}},
        {"five rotations", 5, false, 0, both, {"history.1.log", "history.log"}, {}},
        {"released, no rotation", 0, true, 0, both, {"history.1.log", "history.log"}, {}},
        {"released, then one rotation", 0, true, 1, Newer + "\r\n", {"history.log"}, {"history.1.log"}},
        {"released, then two", 0, true, 2, {}, {}, {"history.1.log", "history.log"}},
        {"one, released, one", 1, true, 1, {}, {}, {"history.1.log", "history.log"}},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        TestFolder folder;
        RunningJournal journal(folder);
        EXPECT_EQ(journal.atStart->olderSize(), Older.size());
        EXPECT_EQ(journal.atStart->newerSize(), Newer.size());
        ASSERT_TRUE(journal.writes->append({QStringLiteral("this run's line")}, Morning));
        journal.rotate(c.rotationsBefore);
        if (c.release)
            journal.atStart->release();
        journal.rotate(c.rotationsAfter);
        ASSERT_TRUE(journal.writes->append({QStringLiteral("this run's line")}, Morning));

        const JournalAtStart::Content content = journal.atStart->read();
        EXPECT_TRUE(content.error.isEmpty()) << content.error.toStdString();
        EXPECT_EQ(content.bytes, c.bytes);
        EXPECT_EQ(content.sources, c.sources);
        EXPECT_EQ(content.lost, c.lost);
        // Read again, the same.
        EXPECT_EQ(journal.atStart->read().bytes, c.bytes);
    }
}

TEST(JournalAtStart, FilesMissingAtTheStartOrChangedByOthers)
{
    {
        // No journal at the start: nothing, whatever the run writes.
        TestFolder folder;
        JournalAtStart atStart(folder.dir());
        HistoryJournal journal(folder.dir());
        ASSERT_TRUE(journal.append({QStringLiteral("x")}, Morning));
        const JournalAtStart::Content content = atStart.read();
        EXPECT_TRUE(content.bytes.isEmpty());
        EXPECT_TRUE(content.sources.isEmpty());
        EXPECT_TRUE(content.lost.isEmpty());
        EXPECT_TRUE(content.error.isEmpty());
    }
    {
        // Removed, or cut short, by somebody else: not what stood there.
        TestFolder folder;
        RunningJournal journal(folder);
        ASSERT_TRUE(QFile::remove(folder.path("history.1.log")));
        folder.write("history.log", Newer.left(10));
        const JournalAtStart::Content content = journal.atStart->read();
        EXPECT_TRUE(content.bytes.isEmpty());
        EXPECT_EQ(content.lost, (QStringList{"history.1.log", "history.log"}));
    }
}

// A reading of the history's thread while the journal rotates on another:
// always the bytes as they stood, never a mixture. (Only the first two
// rotations move them; many runs of those.)
TEST(JournalAtStart, ReadsWhileTheJournalRotates)
{
    int wrong = 0, reads = 0;
    for (int run = 0; run < 60; ++run) {
        TestFolder folder;
        RunningJournal journal(folder);
        std::atomic_bool done = false;
        std::thread reader([&] {
            do {
                const JournalAtStart::Content content = journal.atStart->read();
                if (content.bytes != Older + Newer + "\r\n" || !content.error.isEmpty())
                    ++wrong;
                ++reads;
            } while (!done);
        });
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(journal.writes->append({QStringLiteral("this run's line %1").arg(i)}, Morning));
            journal.rotate(1);
        }
        done = true;
        reader.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(reads, 0);
}
