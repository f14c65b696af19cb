// At start-up the program removes what its own killed runs left in its
// folder, and nothing that it did not make.

#include "ScratchFiles.h"
#include "SnapshotStore.h"
#include "TestFolder.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

#include <gtest/gtest.h>

using namespace kessamont;

namespace {

struct Name
{
    const char *name;
    bool scratch;
};

const Name Names[] = {
    // page files of a reading
    {"pg0.txt", true},
    {"pg17.txt", true},
    {"pg123456.txt", true},
    // the probes' scratch files
    {"netcheck.txt", true},
    {"netcheck2.txt", true},
    {"checking.txt", true},
    {"checking2.txt", true},
    {"api-a1B2c3.body", true},
    {"api-Zz9900.answer", true},
    // half-written saves of the program's own files
    {"last.txt.a1B2c3", true},
    {"last_ids.txt.QwErTy", true},
    {"settings.isf.XyZ123", true},
    {"access_key.dat.a1B2c3", true}, // it holds the key
    {"last.txt.new", true},
    {"last_ids.txt.new", true},
    // the program's files themselves
    {"last.txt", false},
    {"last_ids.txt", false},
    {"settings.isf", false},
    {"access_key.dat", false},
    {"snapshot.commit", false},
    {"wget", false},
    // the user's files that only look alike
    {"pg_notes.txt", false},
    {"pgX.txt", false},
    {"pg.txt", false},
    {"pg1.txt.bak", false},
    {"xpg1.txt", false},
    {"pg1.TXT", false},
    {"netcheck3.txt", false},
    {"api-a1B2c.body", false},
    {"api-a1B2c3.body.txt", false},
    {"api-a1B2c3.json", false},
    {"xapi-a1B2c3.body", false},
    {"mynetcheck.txt", false},
    {"last.txt.bak", false},
    {"last.txt.a1B2c", false},
    {"last.txt.a1B2c3d", false},
    {"last.txt.a1-2c3", false},
    {"other.txt.a1B2c3", false},
    {"last.txt.new.txt", false},
    {"notes.new", false},
};

} // namespace

TEST(ScratchFiles, OnlyTheProgramsOwnScratchFilesAreRemoved)
{
    TestFolder folder;
    QStringList kept;
    for (const Name &n : Names) {
        EXPECT_EQ(isScratchFile(QString::fromUtf8(n.name)), n.scratch) << n.name;
        folder.write(QString::fromUtf8(n.name), "x");
        if (!n.scratch)
            kept.append(QString::fromUtf8(n.name));
    }
    // A folder with a scratch file's name is no scratch file.
    ASSERT_TRUE(folder.dir().mkdir(QStringLiteral("pg5.txt")));
    // No marker: the snapshot's new files belong to nothing any more. (The
    // marker itself is the recovery's business, not this rule's.)
    QFile::remove(folder.path(SnapshotCommitMarker));
    kept.removeAll(SnapshotCommitMarker);

    const QStringList removed = removeScratchFiles(folder.dir());

    kept.sort();
    QStringList entries = folder.entries();
    entries.sort();
    EXPECT_EQ(entries, kept);
    EXPECT_TRUE(folder.dir().exists(QStringLiteral("pg5.txt")));
    EXPECT_EQ(removed.size(), qsizetype(std::count_if(std::begin(Names), std::end(Names),
                                                      [](const Name &n) { return n.scratch; })));
}

TEST(ScratchFiles, TheSnapshotsNewFilesStayWhileACommitIsRecorded)
{
    TestFolder folder;
    for (const QString &name : {SnapshotNamesTemporary, SnapshotLinksTemporary, SnapshotCommitMarker,
                                QStringLiteral("pg0.txt")})
        folder.write(name, "x");
    EXPECT_EQ(removeScratchFiles(folder.dir()), QStringList{QStringLiteral("pg0.txt")});
    QStringList entries = folder.entries();
    entries.sort();
    EXPECT_EQ(entries, (QStringList{SnapshotNamesTemporary, SnapshotLinksTemporary, SnapshotCommitMarker}));
}

// The names that the toolkit really gives a save's temporary (the same
// template "<file>.XXXXXX" that a save uses where it cannot write an unnamed one).
TEST(ScratchFiles, RecognisesTheToolkitsOwnTemporaryNames)
{
    TestFolder folder;
    for (const QString &file : {QStringLiteral("last.txt"), QStringLiteral("last_ids.txt"), QStringLiteral("settings.isf")}) {
        for (int i = 0; i < 20; ++i) {
            QTemporaryFile temporary(folder.path(file + QStringLiteral(".XXXXXX")));
            ASSERT_TRUE(temporary.open());
            const QString name = QFileInfo(temporary.fileName()).fileName();
            EXPECT_TRUE(isScratchFile(name)) << name.toStdString();
        }
    }
}
