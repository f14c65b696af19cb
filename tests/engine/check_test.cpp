#include "MemberCheck.h"
#include "ProfileUrl.h"
#include "SnapshotFaults.h"
#include "SnapshotStore.h"
#include "SiteFixture.h"
#include "TextFiles.h"
#include "TextPrimitives.h"

#include <QProcess>
#include <QRegularExpression>

#include <thread>

using namespace kessamont;

using Members = QList<QPair<QByteArray, QByteArray>>;

struct CompareCase {
    const char *what;
    QByteArrayList snapshot, previousLinks, current, currentLinks;
    QByteArrayList left, joined;
};

const QList<CompareCase> &compareCases()
{
    static const QList<CompareCase> cases = {
        {"nothing changed", {"Анна", "Борис"}, {"/a", "/b"}, {"Анна", "Борис"}, {"/a", "/b"}, {}, {}},
        {"one left and two joined, in list order",
         {"Анна", "Борис", "Вера"}, {"/a", "/b", "/v"},
         {"Анна", "Глеб", "Вера", "Дина"}, {"/a", "/g", "/v", "/d"},
         {"---вышел Борис (/b)"},
         {"---вошел Глеб (/g)", "---вошел Дина (/d)"}},
        {"empty snapshot: everybody joined", {}, {}, {"Анна", "Борис"}, {"/a", "/b"}, {},
         {"---вошел Анна (/a)", "---вошел Борис (/b)"}},
        {"a name inside another name counts as present",
         {"Анна", "Анна Смирнова"}, {"/a", "/as"}, {"Анна Смирнова"}, {"/as"}, {}, {}},
        {"two of the same name, one leaves: nobody left",
         {"Иван", "Иван"}, {"/i1", "/i2"}, {"Иван"}, {"/i1"}, {}, {}},
        {"a renamed member leaves and joins",
         {"Анна Петрова"}, {"/a"}, {"Анна Смирнова"}, {"/a"},
         {"---вышел Анна Петрова (/a)"}, {"---вошел Анна Смирнова (/a)"}},
        {"an empty snapshot line leaves at every check",
         {"", "Анна"}, {"", "/a"}, {"Анна"}, {"/a"}, {"---вышел  ()"}, {}},
        {"case matters", {"анна"}, {"/a"}, {"Анна"}, {"/a"}, {"---вышел анна (/a)"}, {"---вошел Анна (/a)"}},
        {"links shorter than names give an empty link",
         {"Анна", "Борис"}, {"/a"}, {"Вера", "Глеб"}, {"/v"},
         {"---вышел Анна (/a)", "---вышел Борис ()"},
         {"---вошел Вера (/v)", "---вошел Глеб ()"}},
    };
    return cases;
}

TEST(CompareMembers, ReportsByNameTextAsSubstringsOfTheOtherList)
{
    for (const CompareCase &c : compareCases()) {
        const MemberChanges changes = compareMembers(c.snapshot, c.previousLinks, c.current, c.currentLinks);
        QByteArrayList left, joined;
        for (const EventLine &line : changes.left)
            left.append(line.text);
        for (const EventLine &line : changes.joined)
            joined.append(line.text);
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(joined, c.joined) << c.what;
    }
}

TEST(CompareMembers, EachLineKeepsItsOwnLink)
{
    const MemberChanges changes =
        compareMembers({"Иван (Ваня)"}, {"/ivan"}, {"Пётр (Петя) Петров"}, {"/petr"});
    ASSERT_EQ(changes.left.size(), 1);
    EXPECT_EQ(changes.left.first(), (EventLine{"---вышел Иван (Ваня) (/ivan)", "/ivan"}));
    EXPECT_EQ(changes.joined.first(), (EventLine{"---вошел Пётр (Петя) Петров (/petr)", "/petr"}));
}

TEST(CheckTexts, CheckLineUsesTheRegionalLongTimeWithoutTimeZone)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QByteArray line = checkLine(QTime(9, 5, 7), russian);
    EXPECT_TRUE(line.endsWith(":05:07: проведена проверка.")) << line.constData();
    EXPECT_TRUE(line == "09:05:07: проведена проверка." || line == "9:05:07: проведена проверка.")
        << line.constData();
    for (const QLocale &locale : {QLocale::system(), QLocale(QLocale::English, QLocale::UnitedStates), russian}) {
        const QString text = QString::fromUtf8(checkLine(QTime(21, 5, 7), locale));
        EXPECT_FALSE(text.contains(QRegularExpression("UTC|GMT|[A-Z]{3,}"))) << text.toStdString();
    }
}

TEST(CheckTexts, Summaries)
{
    EXPECT_EQ(summaryOneLine(1, 2), QStringLiteral("Проверка завершена! Вышедших: 1; новых: 2"));
    EXPECT_EQ(summaryThreeLines(0, 0), QStringLiteral("Проверка завершена!\r\nВышедших: 0\r\nНовых: 0"));
}

class Check : public SiteFixture
{
protected:
    // A first snapshot of club1 with these members, as start-up takes it.
    void snapshotOf(const Members &members)
    {
        site.setMembers("club1", members);
        state.communityAddress = "vk.com/club1";
        ASSERT_EQ(ScrapeMembers(state, state.snapshotNames, false, context, reporter).status,
                  ScrapeResult::Status::Completed);
    }
};

TEST_F(Check, OneLeftTwoJoinedWithTheMessageBox)
{
    snapshotOf({{"/id1", "Анна"}, {"/id2", "Борис"}, {"/id3", "Вера"}});
    site.setMembers("club1", {{"/id1", "Анна"}, {"/id4", "Глеб"}, {"/id3", "Вера"}, {"/id5", "Дина"}});

    RunCheck(state, context, reporter);

    EXPECT_EQ(reporter.events, (QByteArrayList{"09:05:07: проведена проверка.", "---вышел Борис (/id2)",
                                               "---вошел Глеб (/id4)", "---вошел Дина (/id5)", ""}));
    EXPECT_EQ(reporter.links, (QByteArrayList{"", "/id2", "/id4", "/id5", ""}));
    EXPECT_EQ(reporter.messages, QStringList{summaryThreeLines(1, 2)});
    EXPECT_TRUE(reporter.balloons.isEmpty());
    EXPECT_EQ(file("last.txt"), QByteArray("Анна\r\nГлеб\r\nВера\r\nДина\r\n"));
    EXPECT_EQ(file("last_ids.txt"), QByteArray("/id1\r\n/id4\r\n/id3\r\n/id5\r\n"));
    EXPECT_EQ(state.snapshotNames, (QByteArrayList{"Анна", "Глеб", "Вера", "Дина"}));
    EXPECT_EQ(state.currentNames, state.snapshotNames);
    EXPECT_EQ(state.previousLinks, (QByteArrayList{"/id1", "/id2", "/id3"}));
    EXPECT_EQ(reporter.snapshotShown, 1);
    EXPECT_EQ(pageFiles(), QStringList{});
    // The report reaches the window in one batch; the check line came before it.
    EXPECT_EQ(reporter.batches, QList<int>{4});
    // The snapshot's names are held once, shared by both lists.
    EXPECT_TRUE(state.snapshotNames.isSharedWith(state.currentNames));
}

TEST_F(Check, NothingChangedInTheTrayGivesTheBalloon)
{
    snapshotOf(generatedMembers(120));
    reporter.trayShown = true;
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.events, (QByteArrayList{"09:05:07: проведена проверка.", ""}));
    EXPECT_EQ(reporter.balloons, QStringList{"Проверка завершена! Вышедших: 0; новых: 0"});
    EXPECT_TRUE(reporter.messages.isEmpty());
}

TEST_F(Check, EmptySnapshotLineIsReportedAsLeft)
{
    site.setMembers("club1", {{"/id1", "Анна"}});
    folder.write("last.txt", "\r\nАнна\r\n");
    folder.write("last_ids.txt", "/id0\r\n/id1\r\n");
    state.communityAddress = "vk.com/club1";
    state.snapshotNames = {"", "Анна"};
    state.currentLinks = {"/id0", "/id1"};
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.events, (QByteArrayList{"09:05:07: проведена проверка.", "---вышел  (/id0)", ""}));
}

// A check that cannot read the whole list compares nothing and keeps the
// snapshot: a lost connection is not the departure of the whole community.
TEST_F(Check, IncompleteReadingKeepsTheSnapshotByteForByte)
{
    const QByteArray oldNames = "Старый Участник\r\nДругой\r\n";
    const QByteArray oldLinks = "/old1\r\n/old2\r\n";
    struct Case { const char *what; QByteArray conf; };
    const Case cases[] = {
        {"server error", "status 1 500\n"},
        {"rate limited", "status 0 429\n"},
        {"connection dropped", "drop 2\n"},
        {"no end", "no_end_marker\n"},
        {"same page forever", "repeat_from 1\n"},
        {"login page", "login\n"},
    };
    for (const Case &c : cases) {
        site.setMembers("club1", generatedMembers(150));
        site.setConf("club1", c.conf);
        folder.write("last.txt", oldNames);
        folder.write("last_ids.txt", oldLinks);
        state = MonitorState();
        state.communityAddress = "vk.com/club1";
        state.snapshotNames = {"Старый Участник", "Другой"};
        state.currentLinks = {"/old1", "/old2"};
        reporter = RecordingReporter();
        reporter.trayShown = true;

        RunCheck(state, context, reporter);

        EXPECT_EQ(file("last.txt"), oldNames) << c.what;
        EXPECT_EQ(file("last_ids.txt"), oldLinks) << c.what;
        EXPECT_EQ(state.snapshotNames, (QByteArrayList{"Старый Участник", "Другой"})) << c.what;
        EXPECT_EQ(state.currentLinks, (QByteArrayList{"/old1", "/old2"})) << c.what;
        ASSERT_EQ(reporter.events.size(), 3) << c.what;
        EXPECT_EQ(reporter.events.at(0), "09:05:07: проведена проверка.");
        EXPECT_TRUE(reporter.events.at(1).startsWith("Проверка не завершена: ")) << reporter.events.at(1).constData();
        EXPECT_TRUE(reporter.events.at(1).endsWith("Список участников не изменён.")) << c.what;
        EXPECT_EQ(reporter.events.at(2), "");
        EXPECT_EQ(reporter.snapshotShown, 0) << c.what;
        EXPECT_TRUE(reporter.messages.isEmpty()) << c.what;
        ASSERT_EQ(reporter.balloons.size(), 1) << c.what;
        EXPECT_TRUE(reporter.balloons.first().startsWith("Проверка не завершена")) << c.what;
        EXPECT_EQ(pageFiles(), QStringList{}) << c.what;
    }
}

TEST_F(Check, OfflineEndsTheCheckAfterTheCheckLine)
{
    if (QProcess::execute("unshare", {"-n", "true"}) != 0)
        GTEST_SKIP() << "no network namespaces here";
    snapshotOf({{"/id1", "Анна"}});
    const QByteArray names = *file("last.txt");
    ASSERT_TRUE(folder.installOfflineWget());
    reporter = RecordingReporter();

    RunCheck(state, context, reporter);

    EXPECT_EQ(reporter.events, QByteArrayList{"09:05:07: проведена проверка."});
    EXPECT_EQ(reporter.errors.size(), 1);
    EXPECT_TRUE(reporter.endRequested);
    EXPECT_TRUE(state.currentNames.isEmpty());
    EXPECT_TRUE(reporter.messages.isEmpty());
    EXPECT_EQ(file("last.txt"), names);
}

TEST_F(Check, UnwritableSnapshotIsReportedAndTheOldLinksStayWithTheOldNames)
{
    snapshotOf({{"/id1", "Анна"}});
    site.setMembers("club1", {{"/id2", "Борис"}});
    // A folder in place of last.txt: the new snapshot cannot be renamed over it.
    QFile::remove(folder.path("last.txt"));
    folder.dir().mkdir("last.txt");
    reporter = RecordingReporter();

    RunCheck(state, context, reporter);

    EXPECT_TRUE(reporter.events.last().startsWith("Проверка не завершена: не удалось записать last.txt")
                || reporter.events.at(reporter.events.size() - 2).startsWith("Проверка не завершена"));
    EXPECT_EQ(state.snapshotNames, QByteArrayList{"Анна"});
    EXPECT_EQ(state.currentLinks, QByteArrayList{"/id1"});
    EXPECT_TRUE(reporter.messages.isEmpty());
}

// The comparing and saving part runs on a worker, the showing part on the
// calling thread: together they report what the blocking check reports.
TEST_F(Check, SplitCheckOnAWorkerReportsTheSameLinesAndSnapshot)
{
    for (const CompareCase &c : compareCases()) {
        state = MonitorState();
        state.snapshotNames = c.snapshot;
        state.currentLinks = c.previousLinks;
        reporter = RecordingReporter();
        ScrapeResult reading;
        reading.status = ScrapeResult::Status::Completed;
        reading.names = c.current;
        reading.links = c.currentLinks;

        CheckOutcome outcome;
        std::thread worker([&] {
            outcome = compareAndSave(state.snapshotNames, state.currentLinks, std::move(reading), context);
        });
        worker.join();
        applyCheckOutcome(state, std::move(outcome), reporter);

        EXPECT_EQ(reporter.events, c.left + c.joined + QByteArrayList{""}) << c.what;
        EXPECT_EQ(reporter.batches, QList<int>{int(c.left.size() + c.joined.size()) + 1}) << c.what;
        EXPECT_EQ(reporter.messages, QStringList{summaryThreeLines(int(c.left.size()), int(c.joined.size()))})
            << c.what;
        EXPECT_EQ(reporter.snapshotShown, 1) << c.what;
        EXPECT_EQ(file("last.txt"), text::joinLines(c.current)) << c.what;
        EXPECT_EQ(file("last_ids.txt"), text::joinLines(c.currentLinks)) << c.what;
        // The names just written are what last.txt reads back as.
        EXPECT_EQ(state.snapshotNames, files::readLinesOrEmpty(folder.path("last.txt"))) << c.what;
        EXPECT_EQ(state.currentNames, c.current) << c.what;
        EXPECT_EQ(state.currentLinks, c.currentLinks) << c.what;
        EXPECT_EQ(state.previousLinks, c.previousLinks) << c.what;
    }
}

// The outcome says that the files hold exactly the lists written only when
// reading them back gives those lists: whoever shows the snapshot then need
// not read the files again.
TEST_F(Check, FilesHoldTheListsExactlyWhenTheyReadBackAsThem)
{
    struct Case
    {
        const char *what;
        QByteArrayList names, links;
        bool writable;
        bool holds;
    };
    const QList<Case> cases = {
        {"plain lists", {"Анна", "Борис"}, {"/a", "/b"}, true, true},
        {"empty entries and blanks stay", {"", " Анна ", ""}, {"", "/a", ""}, true, true},
        {"no members", {}, {}, true, true},
        {"fewer links than names", {"Анна", "Борис"}, {"/a"}, true, true},
        {"a name with LF is two lines", {"Анна\nМария"}, {"/a"}, true, false},
        {"a name with CR is two lines", {"Анна", "Мария\r"}, {"/a", "/m"}, true, false},
        {"a link with CR LF is two lines", {"Анна"}, {"/a\r\n/b"}, true, false},
        {"not saved", {"Анна"}, {"/a"}, false, false},
    };
    for (const Case &c : cases) {
        QFile::remove(folder.path("last_ids.txt"));
        QDir(folder.path("last_ids.txt")).removeRecursively();
        if (!c.writable)
            folder.dir().mkdir("last_ids.txt"); // a folder in the file's place
        ScrapeResult reading;
        reading.status = ScrapeResult::Status::Completed;
        reading.names = c.names;
        reading.links = c.links;
        const CheckOutcome outcome = compareAndSave({}, {}, std::move(reading), context);
        EXPECT_EQ(outcome.saved, c.writable) << c.what;
        EXPECT_EQ(outcome.filesHoldLists, c.holds) << c.what;
        if (c.writable) {
            const bool readBackSame = files::readLinesOrEmpty(folder.path("last.txt")) == c.names
                && files::readLinesOrEmpty(folder.path("last_ids.txt")) == c.links;
            EXPECT_EQ(readBackSame, c.holds) << c.what;
        }
        EXPECT_EQ(outcome.names, c.names) << c.what;
        EXPECT_EQ(outcome.links, c.links) << c.what;
    }
    QDir(folder.path("last_ids.txt")).removeRecursively();
}

TEST_F(Check, CancelBeforeTheSnapshotIsWrittenLeavesEverythingAsItWas)
{
    folder.write("last.txt", "Анна\r\n");
    folder.write("last_ids.txt", "/a\r\n");
    state.snapshotNames = {"Анна"};
    state.currentLinks = {"/a"};
    ScrapeResult reading;
    reading.status = ScrapeResult::Status::Completed;
    reading.names = {"Борис"};
    reading.links = {"/b"};
    const std::atomic_bool cancel{true};

    CheckOutcome outcome = compareAndSave(state.snapshotNames, state.currentLinks, std::move(reading), context, &cancel);
    EXPECT_EQ(outcome.status, ScrapeResult::Status::Cancelled);
    applyCheckOutcome(state, std::move(outcome), reporter);

    EXPECT_EQ(file("last.txt"), QByteArray("Анна\r\n"));
    EXPECT_EQ(file("last_ids.txt"), QByteArray("/a\r\n"));
    EXPECT_EQ(state.snapshotNames, QByteArrayList{"Анна"});
    EXPECT_EQ(state.currentLinks, QByteArrayList{"/a"});
    EXPECT_TRUE(reporter.events.isEmpty());
    EXPECT_TRUE(reporter.messages.isEmpty());
    EXPECT_EQ(reporter.snapshotShown, 0);
}

TEST(ProfileUrl, OnlyPathsOnTheSiteItselfAreOpened)
{
    struct Case { QByteArray link; QString url; };
    const Case cases[] = {
        {"/id123", "http://vk.com/id123"},
        {"/durov", "http://vk.com/durov"},
        {"//evil.example/x", "http://vk.com//evil.example/x"}, // still a path on the site
        {"id123", ""},
        {"http://evil.example/", ""},
        {"@evil.example", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> url = profileUrl(c.link);
        EXPECT_EQ(url ? url->toString() : QString(), c.url) << c.link.constData();
    }
}

// A site that keeps failing is announced once per run of failures, and its
// recovery is told in the event list of the first good check.
TEST_F(Check, RunOfFailuresIsAnnouncedOnceAndItsEndIsTold)
{
    snapshotOf({{"/id1", "Анна"}, {"/id2", "Борис"}});
    reporter = RecordingReporter();
    reporter.trayShown = true;
    EXPECT_FALSE(state.failingReason.has_value()) << "the first snapshot does not count";

    site.setConf("club1", "status 0 500\n");
    for (int i = 0; i < 3; ++i)
        RunCheck(state, context, reporter);
    ASSERT_TRUE(state.failingReason.has_value());
    EXPECT_EQ(reporter.balloons.size(), 1) << reporter.balloons.join('\n').toStdString();
    ASSERT_EQ(reporter.events.size(), 9);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reporter.events.at(3 * i), "09:05:07: проведена проверка.");
        EXPECT_EQ(reporter.events.at(3 * i + 1), incompleteCheckLine(*state.failingReason));
        EXPECT_EQ(reporter.events.at(3 * i + 2), "");
    }

    // Another fault is a new run: announced again.
    site.setConf("club1", "login\n");
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.balloons.size(), 2);
    EXPECT_NE(reporter.balloons.at(1), reporter.balloons.at(0));

    site.setConf("club1", {});
    site.setMembers("club1", {{"/id1", "Анна"}, {"/id2", "Борис"}, {"/id3", "Вера"}});
    reporter.events.clear();
    RunCheck(state, context, reporter);
    EXPECT_FALSE(state.failingReason.has_value());
    EXPECT_EQ(reporter.events, (QByteArrayList{"09:05:07: проведена проверка.", "Проверки снова проходят.",
                                               "---вошел Вера (/id3)", ""}));
    ASSERT_EQ(reporter.balloons.size(), 3);
    EXPECT_EQ(reporter.balloons.last(), summaryOneLine(0, 1));

    // Good checks that follow say nothing more; a new failure is announced.
    reporter.events.clear();
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.events, (QByteArrayList{"09:05:07: проведена проверка.", ""}));
    site.setConf("club1", "status 0 500\n");
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.balloons.size(), 5);
    EXPECT_TRUE(reporter.balloons.last().startsWith("Проверка не завершена")) << reporter.balloons.last().toStdString();
}

// A saved snapshot that cannot be read is never compared as an empty one: the
// check fails with the reason before anything is downloaded, told once, and
// the files stay. Once they can be read the check compares against them.
TEST_F(Check, AnUnreadableSnapshotFailsTheCheckAndIsNeverAnEmptyList)
{
    snapshotOf({{"/id1", "Анна"}, {"/id2", "Борис"}});
    const std::optional<QByteArray> names = file("last.txt");
    const std::optional<QByteArray> links = file("last_ids.txt");
    site.setMembers("club1", {{"/id1", "Анна"}, {"/id2", "Борис"}, {"/id3", "Вера"}});
    reporter = RecordingReporter();
    reporter.trayShown = true;
    state.snapshotStale = true; // as after a load that failed

    setSnapshotReadFaultHook([](const QString &name) { return name == "last.txt" ? EIO : 0; });
    site.clearRequests();
    RunCheck(state, context, reporter);
    RunCheck(state, context, reporter);
    setSnapshotReadFaultHook({});
    const QByteArray failed = incompleteCheckLine(QStringLiteral("не удалось прочитать last.txt (%1)").arg(qt_error_string(EIO)));
    EXPECT_EQ(failed, "Проверка не завершена: не удалось прочитать last.txt (" + qt_error_string(EIO).toUtf8()
                          + "). Список участников не изменён.");
    EXPECT_EQ(reporter.events, (QByteArrayList{"09:05:07: проведена проверка.", failed, "",
                                               "09:05:07: проведена проверка.", failed, ""}));
    EXPECT_EQ(reporter.balloons.size(), 1);
    EXPECT_TRUE(site.requests().isEmpty()) << "nothing downloaded";
    EXPECT_EQ(file("last.txt"), names);
    EXPECT_EQ(file("last_ids.txt"), links);
    EXPECT_TRUE(state.snapshotStale);

    reporter.events.clear();
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.events, (QByteArrayList{"09:05:07: проведена проверка.", "Проверки снова проходят.",
                                               "---вошел Вера (/id3)", ""}));
    EXPECT_FALSE(state.snapshotStale);
}

// Failures are told once outside the tray too: the first good check's box
// follows its recovery line.
TEST_F(Check, RecoveryWithTheWindowShownGivesTheLineAndTheUsualBox)
{
    snapshotOf({{"/id1", "Анна"}});
    reporter = RecordingReporter();
    site.setConf("club1", "status 0 500\n");
    RunCheck(state, context, reporter);
    RunCheck(state, context, reporter);
    EXPECT_TRUE(reporter.messages.isEmpty());
    EXPECT_TRUE(reporter.balloons.isEmpty());

    site.setConf("club1", {});
    reporter.events.clear();
    RunCheck(state, context, reporter);
    EXPECT_EQ(reporter.events, (QByteArrayList{"09:05:07: проведена проверка.", "Проверки снова проходят.", ""}));
    EXPECT_EQ(reporter.messages, QStringList{summaryThreeLines(0, 0)});
}
