// The snapshot pair is replaced together or not at all: a failure at any step
// keeps both old files and says why; a kill at any step is finished or undone
// by the recovery, so that the names never open a neighbour's profile.

#include "CheckReporter.h"
#include "MemberCheck.h"
#include "MonitorState.h"
#include "RecordingReporter.h"
#include "SnapshotFaults.h"
#include "SnapshotStore.h"
#include "TestFolder.h"
#include "WgetDownloader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

using namespace kessamont;

namespace {

const QByteArray OldNames = "Анна\r\nБорис\r\nВера\r\n";
const QByteArray OldLinks = "/id1\r\n/id2\r\n/id3\r\n";
const QByteArrayList NewNames{"Анна", "Глеб", "Вера", "Дина"};
const QByteArrayList NewLinks{"/id1", "/id4", "/id3", "/id5"};
const QByteArray NewNamesFile = "Анна\r\nГлеб\r\nВера\r\nДина\r\n";
const QByteArray NewLinksFile = "/id1\r\n/id4\r\n/id3\r\n/id5\r\n";

const SnapshotStep AllSteps[] = {
    SnapshotStep::WriteNames,   SnapshotStep::WriteLinks,  SnapshotStep::WriteSource, SnapshotStep::SyncFiles,
    SnapshotStep::WriteMarker,  SnapshotStep::RenameNames, SnapshotStep::RenameLinks, SnapshotStep::RenameSource,
    SnapshotStep::SyncFolder,   SnapshotStep::RemoveMarker,
};
static_assert(std::size(AllSteps) == SnapshotStepCount);

const char *stepName(SnapshotStep step)
{
    static const char *const names[] = {"write names",  "write links",   "write source", "sync",
                                        "marker",       "rename names",  "rename links", "rename source",
                                        "sync folder",  "remove marker"};
    return names[int(step)];
}

// Makes one step of every commit fail or die while it lives.
class InjectedFault
{
public:
    InjectedFault(SnapshotStep step, SnapshotFault::Kind kind, int error = EIO)
    {
        setSnapshotFaultHook([=](SnapshotStep at) {
            return at == step ? SnapshotFault{kind, error} : SnapshotFault{};
        });
    }
    ~InjectedFault() { setSnapshotFaultHook({}); }
};

using Pair = std::pair<std::optional<QByteArray>, std::optional<QByteArray>>;

class SnapshotStore : public ::testing::Test
{
protected:
    void writeOldPair() const
    {
        folder.write(SnapshotNamesFile, OldNames);
        folder.write(SnapshotLinksFile, OldLinks);
    }
    Pair pair() const { return {folder.read(SnapshotNamesFile), folder.read(SnapshotLinksFile)}; }
    static Pair oldPair() { return {OldNames, OldLinks}; }
    static Pair newPair() { return {NewNamesFile, NewLinksFile}; }
    static Pair noPair() { return {std::nullopt, std::nullopt}; }
    // Everything in the folder but the snapshot itself.
    QStringList leftovers() const
    {
        QStringList names = folder.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(SnapshotNamesFile);
        names.removeAll(SnapshotLinksFile);
        names.removeAll(SnapshotSourceFile);
        return names;
    }
    SnapshotCommit commitNew(QString *error = nullptr) const
    {
        QString ignored;
        return commitSnapshot(folder.dir(), NewNames, NewLinks, error ? error : &ignored);
    }

    TestFolder folder;
};

} // namespace

TEST_F(SnapshotStore, CommitWritesBothFilesWithCrLfAfterEveryLineAndNothingBeside)
{
    struct Case {
        const char *what;
        bool oldPresent;
        QByteArrayList names, links;
        QByteArray namesFile, linksFile;
    };
    const Case cases[] = {
        {"first snapshot", false, NewNames, NewLinks, NewNamesFile, NewLinksFile},
        {"over an old pair", true, NewNames, NewLinks, NewNamesFile, NewLinksFile},
        {"the same pair again", true, {"Анна", "Борис", "Вера"}, {"/id1", "/id2", "/id3"}, OldNames, OldLinks},
        {"no members", true, {}, {}, "", ""},
        {"lists out of step, an empty name", true, {"", "Анна"}, {"/id9"}, "\r\nАнна\r\n", "/id9\r\n"},
    };
    for (const Case &c : cases) {
        TestFolder fresh;
        if (c.oldPresent) {
            fresh.write(SnapshotNamesFile, OldNames);
            fresh.write(SnapshotLinksFile, OldLinks);
        }
        QString error;
        EXPECT_EQ(commitSnapshot(fresh.dir(), c.names, c.links, &error), SnapshotCommit::Saved) << c.what;
        EXPECT_EQ(fresh.read(SnapshotNamesFile), c.namesFile) << c.what;
        EXPECT_EQ(fresh.read(SnapshotLinksFile), c.linksFile) << c.what;
        QStringList entries = fresh.entries();
        entries.sort();
        EXPECT_EQ(entries, (QStringList{SnapshotNamesFile, SnapshotLinksFile})) << c.what;
        EXPECT_EQ(recoverSnapshot(fresh.dir()), SnapshotRecovery::Clean) << c.what;
    }
}

// Every commit test runs both ways of putting the new files in place:
// swapping each with its old one, and moving the old one aside first (where
// the system cannot swap, as on Windows).
class SwappedOrAside
{
public:
    explicit SwappedOrAside(bool swap) { setSnapshotSwapAllowed(swap); }
    ~SwappedOrAside() { setSnapshotSwapAllowed(true); }
};

TEST_F(SnapshotStore, FailureAtEveryStepKeepsBothOldFilesAndSaysWhy)
{
    const int errors[] = {EIO, ENOSPC, EACCES};
    int n = 0;
    for (const bool swap : {true, false})
    for (const bool oldPresent : {true, false}) {
        SCOPED_TRACE(swap ? "swapped" : "moved aside");
        const SwappedOrAside placing(swap);
        for (const SnapshotStep step : AllSteps) {
            const int error = errors[n++ % 3];
            folder.dir().removeRecursively();
            QDir().mkpath(folder.dir().path());
            if (oldPresent)
                writeOldPair();
            QString why;
            {
                InjectedFault fault(step, SnapshotFault::Kind::Fail, error);
                EXPECT_EQ(commitNew(&why), SnapshotCommit::Failed) << stepName(step);
            }
            EXPECT_EQ(pair(), oldPresent ? oldPair() : noPair()) << stepName(step) << " old " << oldPresent;
            EXPECT_EQ(leftovers(), QStringList{}) << stepName(step);
            EXPECT_TRUE(why.startsWith(QStringLiteral("не удалось "))) << why.toStdString();
            EXPECT_TRUE(why.contains(writeFailureReason(error))) << stepName(step) << ": " << why.toStdString();
            // Nothing is left for a recovery, and the next commit goes through.
            EXPECT_EQ(recoverSnapshot(folder.dir()), SnapshotRecovery::Clean) << stepName(step);
            EXPECT_EQ(commitNew(), SnapshotCommit::Saved) << stepName(step);
            EXPECT_EQ(pair(), newPair()) << stepName(step);
        }
    }
}

TEST_F(SnapshotStore, KillAtEveryStepThenStartAgainGivesAPairThatBelongsTogether)
{
    for (const bool swap : {true, false})
    for (const bool oldPresent : {true, false}) {
        SCOPED_TRACE(swap ? "swapped" : "moved aside");
        const SwappedOrAside placing(swap);
        for (const SnapshotStep step : AllSteps) {
            folder.dir().removeRecursively();
            QDir().mkpath(folder.dir().path());
            if (oldPresent)
                writeOldPair();
            {
                InjectedFault fault(step, SnapshotFault::Kind::Die);
                ASSERT_EQ(commitNew(), SnapshotCommit::Died) << stepName(step);
            }
            if (step == SnapshotStep::RenameLinks) { // the pair out of step, as a kill leaves it
                ASSERT_EQ(pair(), Pair(NewNamesFile, oldPresent ? std::optional(OldLinks) : std::nullopt));
            }

            const SnapshotRecovery recovery = recoverSnapshot(folder.dir());

            // Once the marker is whole the new pair wins; before, the old one.
            const bool recorded = step > SnapshotStep::WriteMarker;
            EXPECT_EQ(pair(), recorded ? newPair() : (oldPresent ? oldPair() : noPair()))
                << stepName(step) << " old " << oldPresent;
            EXPECT_EQ(recovery, recorded ? SnapshotRecovery::RolledForward : SnapshotRecovery::RolledBack)
                << stepName(step);
            EXPECT_EQ(leftovers(), QStringList{}) << stepName(step);
            EXPECT_EQ(recoverSnapshot(folder.dir()), SnapshotRecovery::Clean) << stepName(step);
        }
    }
}

TEST_F(SnapshotStore, RecoveryNeverMakesAPairOfTwoDifferentSnapshots)
{
    struct Case {
        const char *what;
        SnapshotStep dieAt;
        std::function<void(const TestFolder &)> tamper;
        SnapshotRecovery recovery;
        Pair after;
    };
    const Case cases[] = {
        {"a new file changed after the marker, nothing renamed", SnapshotStep::RenameNames,
         [](const TestFolder &f) { f.write(SnapshotLinksTemporary, "/id1\r\n"); }, SnapshotRecovery::RolledBack,
         oldPair()},
        {"a new file gone, nothing renamed", SnapshotStep::RenameNames,
         [](const TestFolder &f) { QFile::remove(f.path(SnapshotNamesTemporary)); }, SnapshotRecovery::RolledBack,
         oldPair()},
        {"half renamed and the other half lost: no pair at all", SnapshotStep::RenameLinks,
         [](const TestFolder &f) { QFile::remove(f.path(SnapshotLinksTemporary)); }, SnapshotRecovery::Reset,
         noPair()},
        {"killed between moving the old names aside and the new ones in", SnapshotStep::RenameNames,
         [](const TestFolder &f) { QFile::rename(f.path(SnapshotNamesFile), f.path(SnapshotNamesAside)); },
         SnapshotRecovery::RolledForward, newPair()},
        {"killed with the old links aside and the new ones in", SnapshotStep::SyncFolder,
         [](const TestFolder &f) {
             QFile::remove(f.path(SnapshotLinksAside));
             f.write(SnapshotLinksAside, OldLinks);
         },
         SnapshotRecovery::RolledForward, newPair()},
        {"a marker that is not ours", SnapshotStep::RenameNames,
         [](const TestFolder &f) { f.write(SnapshotCommitMarker, "something else\r\n"); },
         SnapshotRecovery::RolledBack, oldPair()},
    };
    for (const Case &c : cases) {
        folder.dir().removeRecursively();
        QDir().mkpath(folder.dir().path());
        writeOldPair();
        {
            InjectedFault fault(c.dieAt, SnapshotFault::Kind::Die);
            ASSERT_EQ(commitNew(), SnapshotCommit::Died) << c.what;
        }
        c.tamper(folder);
        EXPECT_EQ(recoverSnapshot(folder.dir()), c.recovery) << c.what;
        EXPECT_EQ(pair(), c.after) << c.what;
        EXPECT_EQ(leftovers(), QStringList{}) << c.what;
    }
}

TEST_F(SnapshotStore, AFolderInPlaceOfTheLinksFileKeepsTheOldNames)
{
    folder.write(SnapshotNamesFile, OldNames);
    ASSERT_TRUE(folder.dir().mkdir(SnapshotLinksFile));
    QString why;
    EXPECT_EQ(commitNew(&why), SnapshotCommit::Failed);
    EXPECT_EQ(why, QStringLiteral("не удалось записать last_ids.txt (на месте файла находится папка)"));
    EXPECT_EQ(folder.read(SnapshotNamesFile), OldNames);
    EXPECT_EQ(leftovers(), QStringList{});
}

TEST_F(SnapshotStore, AFolderThatMayNotBeWrittenKeepsTheOldPair)
{
    writeOldPair();
    const QString path = folder.dir().absolutePath();
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) != 0)
        GTEST_SKIP() << "chattr +i does not work here";
    QString why;
    const SnapshotCommit result = commitNew(&why);
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});

    EXPECT_EQ(result, SnapshotCommit::Failed);
    EXPECT_EQ(why, QStringLiteral("не удалось записать last.txt (нет права записи в папку программы)"));
    EXPECT_EQ(pair(), oldPair());
    EXPECT_EQ(leftovers(), QStringList{});
}

// Reading the saved pair: a file that cannot be read whole is never an empty
// list, and the reason names the file.
TEST_F(SnapshotStore, ReadingThePairNeverTakesAnUnreadableFileForAnEmptyOne)
{
    struct Case {
        const char *what;
        std::optional<QByteArray> names, links; // nothing: the file is missing
        QString faultyFile;                     // a read of it fails with EIO
        SnapshotRead::Status status;
        QByteArrayList readNames, readLinks;
        QString error;
    };
    const QString eio = qt_error_string(EIO);
    const Case cases[] = {
        {"both files", OldNames, OldLinks, {}, SnapshotRead::Status::Read, {"Анна", "Борис", "Вера"},
         {"/id1", "/id2", "/id3"}, {}},
        {"empty files: no members", QByteArray(), QByteArray(), {}, SnapshotRead::Status::Read, {}, {}, {}},
        {"no last.txt: no snapshot", std::nullopt, OldLinks, {}, SnapshotRead::Status::Missing, {}, {}, {}},
        {"no last_ids.txt: no links", OldNames, std::nullopt, {}, SnapshotRead::Status::Read,
         {"Анна", "Борис", "Вера"}, {}, {}},
        {"last.txt cannot be read", OldNames, OldLinks, SnapshotNamesFile, SnapshotRead::Status::Failed, {}, {},
         QStringLiteral("не удалось прочитать last.txt (%1)").arg(eio)},
        {"last_ids.txt cannot be read", OldNames, OldLinks, SnapshotLinksFile, SnapshotRead::Status::Failed, {},
         {}, QStringLiteral("не удалось прочитать last_ids.txt (%1)").arg(eio)},
    };
    for (const Case &c : cases) {
        TestFolder fresh;
        if (c.names)
            fresh.write(SnapshotNamesFile, *c.names);
        if (c.links)
            fresh.write(SnapshotLinksFile, *c.links);
        setSnapshotReadFaultHook([&c](const QString &file) { return file == c.faultyFile ? EIO : 0; });
        const SnapshotRead read = readSnapshot(fresh.dir());
        setSnapshotReadFaultHook({});
        EXPECT_EQ(read.status, c.status) << c.what;
        EXPECT_EQ(read.names, c.readNames) << c.what;
        EXPECT_EQ(read.links, c.readLinks) << c.what;
        EXPECT_EQ(read.error, c.error) << c.what;
    }
}

// The old snapshot goes whole, with what an unfinished commit left beside it:
// no recovery can bring it back afterwards.
TEST_F(SnapshotStore, RemovingTheSnapshotLeavesNothingARecoveryCouldBringBack)
{
    writeOldPair();
    {
        InjectedFault fault(SnapshotStep::RenameLinks, SnapshotFault::Kind::Die);
        ASSERT_EQ(commitNew(), SnapshotCommit::Died); // last.txt new, last_ids.txt old, marker and .new beside
    }
    folder.write("user-notes.txt", "kept");
    QString error;
    ASSERT_TRUE(removeSnapshot(folder.dir(), &error)) << error.toStdString();
    EXPECT_EQ(pair(), noPair());
    EXPECT_EQ(leftovers(), QStringList{"user-notes.txt"});
    EXPECT_EQ(recoverSnapshot(folder.dir()), SnapshotRecovery::Clean);
    EXPECT_EQ(pair(), noPair());
    // Nothing to remove is no error.
    EXPECT_TRUE(removeSnapshot(folder.dir(), &error));
}

// The source's file is part of the snapshot: whatever step of a commit fails
// or is killed, the names, the links and the source that come out belong to
// one snapshot, the old one or the new one, whichever way the source changed.
TEST_F(SnapshotStore, TheSourceGoesWithItsPairThroughEveryFailureAndKill)
{
    using Source = MemberSourceKind;
    struct Change
    {
        const char *what;
        Source from, to;
    };
    const Change changes[] = {
        {"pages to API", Source::Pages, Source::Api},
        {"API to pages", Source::Api, Source::Pages},
        {"API to API", Source::Api, Source::Api},
    };
    struct Snapshot
    {
        SnapshotRead::Status status;
        QByteArrayList names, links;
        std::optional<Source> source;
        bool operator==(const Snapshot &) const = default;
    };
    const auto snapshotNow = [this] {
        const SnapshotRead read = readSnapshot(folder.dir());
        return Snapshot{read.status, read.names.toList(), read.links.toList(), read.source};
    };
    const QByteArrayList oldNames{"Анна", "Борис", "Вера"};
    const QByteArrayList oldLinks{"/id1", "/id2", "/id3"};
    for (const Change &change : changes)
    for (const bool swap : {true, false})
    for (const SnapshotFault::Kind kind : {SnapshotFault::Kind::Fail, SnapshotFault::Kind::Die}) {
        SCOPED_TRACE(std::string(change.what) + (swap ? ", swapped" : ", moved aside")
                     + (kind == SnapshotFault::Kind::Die ? ", killed" : ", failed"));
        const SwappedOrAside placing(swap);
        const Snapshot before{SnapshotRead::Status::Read, oldNames, oldLinks, change.from};
        const Snapshot after{SnapshotRead::Status::Read, NewNames, NewLinks, change.to};
        for (const SnapshotStep step : AllSteps) {
            folder.dir().removeRecursively();
            QDir().mkpath(folder.dir().path());
            QString why;
            ASSERT_EQ(commitSnapshot(folder.dir(), oldNames, oldLinks, change.from, &why), SnapshotCommit::Saved);
            ASSERT_EQ(snapshotNow(), before);
            {
                InjectedFault fault(step, kind);
                commitSnapshot(folder.dir(), NewNames, NewLinks, change.to, &why);
            }
            recoverSnapshot(folder.dir());
            const bool recorded = kind == SnapshotFault::Kind::Die && step > SnapshotStep::WriteMarker;
            EXPECT_EQ(snapshotNow(), recorded ? after : before) << stepName(step);
            EXPECT_EQ(leftovers(), QStringList{}) << stepName(step);
            EXPECT_EQ(folder.exists(SnapshotSourceFile), (recorded ? change.to : change.from) == Source::Api)
                << stepName(step);
        }
    }
}

// A snapshot is the API's only when its source's file says so of the very
// links it lies beside; the pages' has no such file, as every snapshot had
// before. Anything else is a snapshot of no source that a reading has.
TEST_F(SnapshotStore, TheSourceIsTheApiOnlyForTheLinksItWasWrittenWith)
{
    struct Case
    {
        const char *what;
        std::function<void(const TestFolder &)> after; // done to the folder after an API commit
        SnapshotRead::Status status;
        std::optional<MemberSourceKind> source;
    };
    const Case cases[] = {
        {"as written", [](const TestFolder &) {}, SnapshotRead::Status::Read, MemberSourceKind::Api},
        {"no source file: the pages'", [](const TestFolder &f) { QFile::remove(f.path(SnapshotSourceFile)); },
         SnapshotRead::Status::Read, MemberSourceKind::Pages},
        {"the links rewritten without it", [](const TestFolder &f) { f.write(SnapshotLinksFile, "/id1\r\n/id4\r\n"); },
         SnapshotRead::Status::Read, std::nullopt},
        {"the links gone", [](const TestFolder &f) { QFile::remove(f.path(SnapshotLinksFile)); },
         SnapshotRead::Status::Read, std::nullopt},
        {"another word", [](const TestFolder &f) {
             QByteArray text = *f.read(SnapshotSourceFile);
             f.write(SnapshotSourceFile, text.replace("api ", "pages "));
         },
         SnapshotRead::Status::Read, std::nullopt},
        {"cut short", [](const TestFolder &f) { f.write(SnapshotSourceFile, f.read(SnapshotSourceFile)->left(20)); },
         SnapshotRead::Status::Read, std::nullopt},
        {"empty", [](const TestFolder &f) { f.write(SnapshotSourceFile, ""); }, SnapshotRead::Status::Read,
         std::nullopt},
        {"a folder in its place", [](const TestFolder &f) {
             QFile::remove(f.path(SnapshotSourceFile));
             f.dir().mkdir(SnapshotSourceFile);
         },
         SnapshotRead::Status::Read, std::nullopt},
    };
    for (const Case &c : cases) {
        folder.dir().removeRecursively();
        QDir().mkpath(folder.dir().path());
        QString why;
        ASSERT_EQ(commitSnapshot(folder.dir(), NewNames, NewLinks, MemberSourceKind::Api, &why), SnapshotCommit::Saved);
        c.after(folder);
        const SnapshotRead read = readSnapshot(folder.dir());
        EXPECT_EQ(read.status, c.status) << c.what;
        EXPECT_EQ(read.source, c.source) << c.what;
        EXPECT_EQ(read.names, NewNames) << c.what;
        QDir(folder.path(SnapshotSourceFile)).removeRecursively();
    }

    // A source file that cannot be read fails the read, naming it.
    folder.dir().removeRecursively();
    QDir().mkpath(folder.dir().path());
    QString why;
    ASSERT_EQ(commitSnapshot(folder.dir(), NewNames, NewLinks, MemberSourceKind::Api, &why), SnapshotCommit::Saved);
    setSnapshotReadFaultHook([](const QString &file) { return file == SnapshotSourceFile ? EIO : 0; });
    const SnapshotRead unreadable = readSnapshot(folder.dir());
    setSnapshotReadFaultHook({});
    EXPECT_EQ(unreadable.status, SnapshotRead::Status::Failed);
    EXPECT_EQ(unreadable.error, QStringLiteral("не удалось прочитать last_source.txt (%1)").arg(qt_error_string(EIO)));

    // Removing the snapshot removes its source too.
    ASSERT_TRUE(removeSnapshot(folder.dir(), &why)) << why.toStdString();
    EXPECT_EQ(folder.entries(), QStringList{});
}

// A commit that a version without the source's file left unfinished (its
// marker names the pair alone) is finished as it was meant: the pair, and
// nothing done to any other file.
TEST_F(SnapshotStore, AMarkerOfTheVersionBeforeTheSourceFileIsFinished)
{
    writeOldPair();
    folder.write(SnapshotNamesTemporary, NewNamesFile);
    folder.write(SnapshotLinksTemporary, NewLinksFile);
    const auto print = [](const QByteArray &content) {
        return QByteArray::number(content.size()) + ' '
               + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    };
    folder.write(SnapshotCommitMarker, "kessamont snapshot commit\r\nlast.txt " + print(NewNamesFile) + "\r\nlast_ids.txt "
                                           + print(NewLinksFile) + "\r\nend\r\n");
    EXPECT_EQ(recoverSnapshot(folder.dir()), SnapshotRecovery::RolledForward);
    EXPECT_EQ(pair(), newPair());
    EXPECT_EQ(leftovers(), QStringList{});
    EXPECT_EQ(readSnapshot(folder.dir()).source, MemberSourceKind::Pages);
}

TEST(SnapshotWriteReasons, NameTheCause)
{
    struct Case { int error; QString reason; };
    const Case cases[] = {
        {ENOSPC, "на диске нет места"},
#ifdef EDQUOT
        {EDQUOT, "на диске нет места"},
#endif
        {EACCES, "нет права записи в папку программы"},
        {EPERM, "нет права записи в папку программы"},
        {EROFS, "нет права записи в папку программы"},
        {EISDIR, "на месте файла находится папка"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(writeFailureReason(c.error), c.reason) << c.error;
    // Anything else in the system's own words, never "Unknown error".
    EXPECT_EQ(writeFailureReason(EIO), qt_error_string(EIO));
    EXPECT_FALSE(writeFailureReason(EIO).contains(QStringLiteral("Unknown"))) << writeFailureReason(EIO).toStdString();
}

// The snapshot as the check and the first snapshot write it.
class SnapshotOfACheck : public SnapshotStore
{
protected:
    static ScrapeResult reading()
    {
        ScrapeResult result;
        result.status = ScrapeResult::Status::Completed;
        result.names = NewNames;
        result.links = NewLinks;
        return result;
    }

    WgetDownloader downloader{folder.dir()};
    EngineContext context{folder.dir(), downloader, [] { return QTime(9, 5, 7); },
                          QLocale(QLocale::Russian, QLocale::Russia)};
    MonitorState state;
    RecordingReporter reporter;
};

TEST_F(SnapshotOfACheck, AFirstSnapshotThatCannotBeSavedIsNotAnnouncedAndChangesNothing)
{
    const QString reason = QStringLiteral("не удалось записать last_ids.txt (на диске нет места)");
    for (const bool tray : {false, true}) {
        state = MonitorState();
        reporter = RecordingReporter();
        reporter.trayShown = tray;
        {
            InjectedFault fault(SnapshotStep::WriteLinks, SnapshotFault::Kind::Fail, ENOSPC);
            EXPECT_FALSE(applyScrape(state, state.snapshotNames, false, reading(), context, reporter));
        }
        EXPECT_EQ(reporter.events,
                  (QByteArrayList{"Список участников не сохранён: не удалось записать last_ids.txt (на диске нет "
                                  "места). Следующая проверка повторит попытку.",
                                  ""}));
        EXPECT_EQ(reporter.balloons,
                  tray ? QStringList{QStringLiteral("Список участников не сохранён: ") + reason} : QStringList{});
        EXPECT_TRUE(reporter.messages.isEmpty());
        EXPECT_EQ(reporter.snapshotShown, 0);
        EXPECT_TRUE(state.snapshotNames.isEmpty());
        EXPECT_TRUE(state.currentLinks.isEmpty());
        EXPECT_EQ(pair(), noPair()); // the next check finds no last.txt and takes it again
        EXPECT_EQ(leftovers(), QStringList{});
    }
    // Once the disk has room the same reading is saved.
    reporter = RecordingReporter();
    EXPECT_TRUE(applyScrape(state, state.snapshotNames, false, reading(), context, reporter));
    EXPECT_TRUE(reporter.events.isEmpty());
    EXPECT_EQ(pair(), newPair());
    EXPECT_EQ(state.snapshotNames, NewNames);
    EXPECT_EQ(state.currentLinks, NewLinks);
}

TEST_F(SnapshotOfACheck, ACheckWhoseSnapshotCannotBeSavedSaysSoAndKeepsTheOldPair)
{
    writeOldPair();
    state.snapshotNames = {"Анна", "Борис", "Вера"};
    state.currentLinks = {"/id1", "/id2", "/id3"};
    beginCheck(state, context, reporter);
    {
        InjectedFault fault(SnapshotStep::RenameLinks, SnapshotFault::Kind::Fail, ENOSPC);
        finishCheck(state, reading(), context, reporter);
    }
    EXPECT_EQ(reporter.events,
              (QByteArrayList{"09:05:07: проведена проверка.",
                              "Проверка не завершена: не удалось записать last_ids.txt (на диске нет места). "
                              "Список участников не изменён.",
                              ""}));
    EXPECT_TRUE(reporter.messages.isEmpty());
    EXPECT_EQ(reporter.snapshotShown, 0);
    EXPECT_EQ(pair(), oldPair());
    EXPECT_EQ(state.snapshotNames, (QByteArrayList{"Анна", "Борис", "Вера"}));
    EXPECT_EQ(state.currentLinks, (QByteArrayList{"/id1", "/id2", "/id3"}));
}

TEST_F(SnapshotOfACheck, ACheckFirstFinishesAWriteThatAKillCutShort)
{
    writeOldPair();
    state.snapshotNames = {"Анна", "Борис", "Вера"};
    state.currentLinks = {"/id1", "/id2", "/id3"};
    {
        InjectedFault fault(SnapshotStep::RenameLinks, SnapshotFault::Kind::Die);
        ASSERT_EQ(commitNew(), SnapshotCommit::Died);
    }

    beginCheck(state, context, reporter);

    EXPECT_EQ(pair(), newPair());
    EXPECT_EQ(leftovers(), QStringList{});
    EXPECT_EQ(state.snapshotNames, NewNames);
    EXPECT_EQ(state.currentLinks, NewLinks);
    EXPECT_EQ(reporter.events, QByteArrayList{"09:05:07: проведена проверка."});
}
