#include "CheckRecording.h"
#include "HistoryFaults.h"
#include "HistoryJournal.h"
#include "HistoryStore.h"
#include "JournalAtStart.h"
#include "JournalImport.h"
#include "MemberCheck.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

using namespace kessamont;

namespace {

const QString Community = QStringLiteral("https://m.vk.com/club1");
const QString Other = QStringLiteral("https://m.vk.com/club2");

QDateTime at(int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second));
}

HistoryEvent left(const QString &name, const QString &link)
{
    return {HistoryEventKind::Left, name, link};
}

HistoryEvent joined(const QString &name, const QString &link)
{
    return {HistoryEventKind::Joined, name, link};
}

CheckRecord completedCheck(const QString &community, const QDateTime &started, int members,
                           QList<HistoryEvent> leftEvents = {}, QList<HistoryEvent> joinedEvents = {},
                           HistoryCheckKind kind = HistoryCheckKind::Check)
{
    CheckRecord check;
    check.community = community;
    check.started = started;
    check.ended = started.addSecs(42);
    check.kind = kind;
    check.completed = true;
    check.members = members;
    check.left = std::move(leftEvents);
    check.joined = std::move(joinedEvents);
    return check;
}

CheckRecord failedCheck(const QString &community, const QDateTime &started, const QString &reason)
{
    CheckRecord check;
    check.community = community;
    check.started = started;
    check.ended = started.addSecs(5);
    check.completed = false;
    check.reason = reason;
    return check;
}

QList<HistoryEventRow> eventsOf(const HistoryStore &store, const QString &community)
{
    QList<HistoryEventRow> rows;
    EXPECT_TRUE(store.forEachEvent(community, [&](const HistoryEventRow &row) { rows.append(row); }));
    return rows;
}

// "kind name link" of each row, for comparing whole lists.
QStringList describe(const QList<HistoryEventRow> &rows)
{
    QStringList out;
    for (const HistoryEventRow &row : rows)
        out.append(QStringLiteral("%1 %2 %3")
                       .arg(row.kind == HistoryEventKind::Joined ? QStringLiteral("+") : QStringLiteral("-"),
                            row.name, row.link));
    return out;
}

QStringList describe(const QList<HistoryEvent> &events)
{
    QStringList out;
    for (const HistoryEvent &event : events)
        out.append(QStringLiteral("%1 %2 %3")
                       .arg(event.kind == HistoryEventKind::Joined ? QStringLiteral("+") : QStringLiteral("-"),
                            event.name, event.link));
    return out;
}

// A connection of the test's own to a file.
class Connection
{
public:
    explicit Connection(const QString &path)
    {
        EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  nullptr),
                  SQLITE_OK);
    }
    ~Connection() { sqlite3_close_v2(m_db); }
    int exec(const QByteArray &sql) { return sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr); }
    QStringList column(const QByteArray &sql, int index = 0)
    {
        QStringList out;
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.constData(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, index))));
        sqlite3_finalize(stmt);
        return out;
    }
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

QString todaysName(int n = 1)
{
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    return n == 1 ? QStringLiteral("history-%1.sqlite").arg(date) : QStringLiteral("history-%1-%2.sqlite").arg(date).arg(n);
}

} // namespace

// ---- Round trip ----------------------------------------------------------------

TEST(HistoryStore, ACheckRoundTrips)
{
    TestFolder folder;
    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open()) << store.errorString().toStdString();
    EXPECT_TRUE(store.takeNotices().isEmpty());
    EXPECT_TRUE(folder.exists("history.sqlite"));

    ASSERT_TRUE(store.record(completedCheck(Community, at(1, 9), 3, {}, {}, HistoryCheckKind::Snapshot)));
    ASSERT_TRUE(store.record(completedCheck(
        Community, at(2, 9, 30, 15), 4, {left(QStringLiteral("Анна Петрова"), QStringLiteral("/id10"))},
        {joined(QStringLiteral("Пётр (Петя) Иванов"), QStringLiteral("/id20")),
         joined(QStringLiteral("Zoë 😀"), QStringLiteral("/club.user"))})));
    ASSERT_TRUE(store.record(failedCheck(Community, at(3, 9), QStringLiteral("страница 2 не загружена"))));

    const QList<CheckPoint> points = store.checks(Community);
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0].kind, HistoryCheckKind::Snapshot);
    EXPECT_TRUE(points[0].completed);
    EXPECT_EQ(points[0].members, 3);
    EXPECT_EQ(points[0].started, at(1, 9));
    EXPECT_EQ(points[0].started.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(points[0].ended, at(1, 9, 0, 42));
    EXPECT_EQ(points[0].left, 0);
    EXPECT_EQ(points[0].joined, 0);

    EXPECT_EQ(points[1].kind, HistoryCheckKind::Check);
    EXPECT_TRUE(points[1].completed);
    EXPECT_TRUE(points[1].reason.isEmpty());
    EXPECT_EQ(points[1].members, 4);
    EXPECT_EQ(points[1].started, at(2, 9, 30, 15));
    EXPECT_EQ(points[1].left, 1);
    EXPECT_EQ(points[1].joined, 2);

    // A failed check: not completed, its reason, no members, no events.
    EXPECT_FALSE(points[2].completed);
    EXPECT_EQ(points[2].reason, QStringLiteral("страница 2 не загружена"));
    EXPECT_EQ(points[2].members, -1);
    EXPECT_EQ(points[2].left, 0);
    EXPECT_EQ(points[2].joined, 0);

    // Newest first: by check, then the reverse of the order in it (left, then joined).
    const QList<HistoryEventRow> rows = eventsOf(store, Community);
    EXPECT_EQ(describe(rows), (QStringList{QStringLiteral("+ Zoë 😀 /club.user"),
                                           QStringLiteral("+ Пётр (Петя) Иванов /id20"),
                                           QStringLiteral("- Анна Петрова /id10")}));
    for (const HistoryEventRow &row : rows) {
        EXPECT_EQ(row.checkId, points[1].id);
        EXPECT_EQ(row.when, at(2, 9, 30, 15));
    }
    EXPECT_GT(rows[0].id, rows[1].id);

    // Kept across a reopening.
    store.close();
    HistoryStore again(folder.dir());
    ASSERT_TRUE(again.open(Community));
    EXPECT_TRUE(again.takeNotices().isEmpty());
    EXPECT_EQ(again.checks(Community).size(), 3);
    EXPECT_EQ(eventsOf(again, Community).size(), 3);
}

TEST(HistoryStore, EventsComeNewestCheckFirstWhateverTheOrderRecorded)
{
    TestFolder folder;
    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.record(completedCheck(Community, at(5, 9), 2, {}, {joined("b", "/b")})));
    ASSERT_TRUE(store.record(completedCheck(Community, at(4, 9), 2, {left("a", "/a")}, {})));
    ASSERT_TRUE(store.record(completedCheck(Community, at(6, 9), 2, {left("c", "/c")}, {joined("d", "/d")})));
    EXPECT_EQ(describe(eventsOf(store, Community)),
              (QStringList{"+ d /d", "- c /c", "+ b /b", "- a /a"}));
    const QList<CheckPoint> points = store.checks(Community);
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0].started, at(4, 9));
    EXPECT_EQ(points[2].started, at(6, 9));
}

TEST(HistoryStore, MemberSince)
{
    TestFolder folder;
    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open());
    // No completed reading: nothing, whoever is asked about.
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/id1")), std::nullopt);
    ASSERT_TRUE(store.record(failedCheck(Community, at(1, 9), QStringLiteral("нет ответа"))));
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/id1")), std::nullopt);

    ASSERT_TRUE(store.record(completedCheck(Community, at(2, 9), 100)));
    ASSERT_TRUE(store.record(completedCheck(Community, at(3, 9), 100, {}, {joined("Ян", "/id7")})));
    ASSERT_TRUE(store.record(completedCheck(Community, at(4, 9), 100, {left("Ян", "/id7")}, {})));
    ASSERT_TRUE(store.record(completedCheck(Community, at(5, 9), 100, {}, {joined("Ян", "/id7")})));
    ASSERT_TRUE(store.record(completedCheck(Community, at(6, 9), 100, {}, {joined("Ия", "/id8")})));

    // The start of the check of his last join.
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/id7")), at(5, 9));
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/id8")), at(6, 9));
    // Never seen joining: there since the first completed reading, and it says so.
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/id1")), at(2, 9));
    bool atFirstReading = false;
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/id1"), &atFirstReading), at(2, 9));
    EXPECT_TRUE(atFirstReading);
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/id7"), &atFirstReading), at(5, 9));
    EXPECT_FALSE(atFirstReading);
    EXPECT_EQ(store.memberSince(Community, QString()), std::nullopt);
    // Another community's joins do not count; it has no completed reading.
    EXPECT_EQ(store.memberSince(Other, QStringLiteral("/id7")), std::nullopt);
}

TEST(HistoryStore, CommunitiesAreKeptApart)
{
    TestFolder folder;
    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.record(completedCheck(Community, at(1, 9), 10, {}, {joined("a", "/a")})));
    ASSERT_TRUE(store.record(completedCheck(Other, at(2, 9), 20, {left("b", "/b")}, {joined("c", "/a")})));
    ASSERT_TRUE(store.record(completedCheck(Community, at(3, 9), 10, {left("d", "/d")})));

    const QList<CheckPoint> first = store.checks(Community);
    const QList<CheckPoint> second = store.checks(Other);
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0].members, 20);
    EXPECT_EQ(describe(eventsOf(store, Community)), (QStringList{"- d /d", "+ a /a"}));
    EXPECT_EQ(describe(eventsOf(store, Other)), (QStringList{"+ c /a", "- b /b"}));
    EXPECT_TRUE(eventsOf(store, QStringLiteral("https://m.vk.com/none")).isEmpty());
    EXPECT_TRUE(store.checks(QStringLiteral("https://m.vk.com/none")).isEmpty());
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/a")), at(1, 9));
    EXPECT_EQ(store.memberSince(Other, QStringLiteral("/a")), at(2, 9));
}

// The three reading queries use their indexes and sort nothing.
TEST(HistoryStore, QueriesUseTheirIndexes)
{
    TestFolder folder;
    {
        HistoryStore store(folder.dir());
        ASSERT_TRUE(store.open());
    }
    Connection db(folder.path("history.sqlite"));
    const auto plan = [&](const QByteArray &sql) {
        return db.column("EXPLAIN QUERY PLAN " + sql, 3).join(QStringLiteral("; "));
    };
    const QString checks = plan("SELECT id, started FROM checks WHERE community = 'x' ORDER BY started, id");
    EXPECT_TRUE(checks.contains("checks_by_community")) << checks.toStdString();
    EXPECT_FALSE(checks.contains("TEMP B-TREE")) << checks.toStdString();
    const QString newest = plan("SELECT id, started FROM checks WHERE community = 'x' ORDER BY started DESC, id DESC");
    EXPECT_FALSE(newest.contains("TEMP B-TREE")) << newest.toStdString();
    const QString events = plan("SELECT id, kind, name, link FROM events WHERE id BETWEEN 5 AND 9 ORDER BY id DESC");
    EXPECT_TRUE(events.contains("INTEGER PRIMARY KEY")) << events.toStdString();
    EXPECT_FALSE(events.contains("TEMP B-TREE")) << events.toStdString();
    const QString since = plan("SELECT max(c.started) FROM events AS e JOIN checks AS c ON c.id = e.check_id "
                               "WHERE e.link = '/a' AND e.kind = 1 AND c.community = 'x'");
    EXPECT_TRUE(since.contains("joins_by_link")) << since.toStdString();
}

// ---- Journal import --------------------------------------------------------------

namespace {

// A journal as the program writes it: batches of event-list lines, each
// batch behind its local date and time, after the line that names their
// community (Community unless told another; none for an older version's).
struct Journal
{
    QByteArray bytes;
    explicit Journal(const std::optional<QString> &community = Community)
    {
        if (community)
            name(*community);
    }
    void add(const QDateTime &when, const QStringList &lines) { bytes += HistoryJournal::format(lines, when); }
    void junk(const QByteArray &line) { bytes += line + "\r\n"; }
    void name(const QString &community)
    {
        add(at(1, 0), {HistoryJournal::communityLine(community.toUtf8())});
    }
};

QString checkLineAt(const QDateTime &when)
{
    return QString::fromUtf8(checkLine(when.time(), QLocale(QLocale::Russian, QLocale::Russia)));
}

} // namespace

TEST(HistoryStore, ANewHistoryIsFilledFromTheJournalOnce)
{
    TestFolder folder;
    Journal older;
    // At start-up the first snapshot failed (no line before it, none after).
    older.add(at(1, 8), {QString::fromUtf8(firstSnapshotFailedLine(QStringLiteral("сайт не ответил")))});
    // The first check took the snapshot instead.
    older.add(at(1, 9), {checkLineAt(at(1, 9))});
    older.add(at(1, 9, 1), {QStringLiteral("Проверки снова проходят."),
                            QStringLiteral("Список участников сохранён (участников: 120). "
                                           "Изменения покажет следующая проверка."),
                            QString()});
    older.junk("not a journal line at all");
    older.add(at(1, 12), {QStringLiteral("Интервал проверки изменён: 60 минут.")});
    // A check with changes, the report at its end.
    older.add(at(2, 9), {checkLineAt(at(2, 9))});
    older.add(at(2, 9, 2, 30), {QStringLiteral("---вышел Анна Петрова (/id10)"),
                                QStringLiteral("---вышел Без ссылки"),
                                QStringLiteral("---вошел Пётр (Петя) Иванов (/id20)"),
                                QStringLiteral("---вошел Zoë (/club.user)"), QString()});
    folder.write("history.1.log", older.bytes);

    Journal newer;
    // A check that did not complete.
    newer.add(at(3, 9), {checkLineAt(at(3, 9))});
    newer.add(at(3, 9, 0, 20),
              {QString::fromUtf8(incompleteCheckLine(QStringLiteral("страница 3 не загружена (ошибка 503)"))), QString()});
    newer.junk("2026-13-45T99:00:00 ---вышел Никто (/id0)");
    newer.junk("2026-12-03T10:00:00");
    newer.junk("");
    // A check with no changes; a stray report line with no check before it.
    newer.add(at(4, 9), {checkLineAt(at(4, 9))});
    newer.add(at(4, 9, 1), {QString()});
    newer.add(at(4, 10), {QStringLiteral("---вошел Потерянный (/id99)")});
    // A snapshot taken instead of a check that could not be written.
    newer.add(at(5, 9), {checkLineAt(at(5, 9))});
    newer.add(at(5, 9, 1), {QString::fromUtf8(snapshotNotSavedLine(QStringLiteral("диск заполнен"))), QString()});
    // A check whose report never came: the program ended during it.
    newer.add(at(6, 9), {checkLineAt(at(6, 9))});
    newer.add(at(7, 9), {checkLineAt(at(7, 9))});
    newer.add(at(7, 9, 3), {QStringLiteral("---вышел Ия (/id8)"), QString()});
    newer.bytes.chop(2); // the last line without its line break
    folder.write("history.log", newer.bytes);

    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open(Community)) << store.errorString().toStdString();
    EXPECT_EQ(store.takeNotices(),
              QStringList{QStringLiteral("История дополнена из history.1.log и history.log: проверок: 8.")});
    EXPECT_TRUE(store.takeNotices().isEmpty());

    const QList<CheckPoint> points = store.checks(Community);
    ASSERT_EQ(points.size(), 8);
    // The failed first snapshot.
    EXPECT_EQ(points[0].kind, HistoryCheckKind::Snapshot);
    EXPECT_FALSE(points[0].completed);
    EXPECT_EQ(points[0].reason, QStringLiteral("сайт не ответил"));
    EXPECT_EQ(points[0].started, at(1, 8));
    // The snapshot taken by the first check.
    EXPECT_EQ(points[1].kind, HistoryCheckKind::Snapshot);
    EXPECT_TRUE(points[1].completed);
    EXPECT_EQ(points[1].members, 120);
    EXPECT_EQ(points[1].started, at(1, 9));
    EXPECT_EQ(points[1].ended, at(1, 9, 1));
    // The check with changes.
    EXPECT_EQ(points[2].kind, HistoryCheckKind::Check);
    EXPECT_TRUE(points[2].completed);
    EXPECT_EQ(points[2].members, -1);
    EXPECT_EQ(points[2].started, at(2, 9));
    EXPECT_EQ(points[2].ended, at(2, 9, 2, 30));
    EXPECT_EQ(points[2].left, 2);
    EXPECT_EQ(points[2].joined, 2);
    // The check that did not complete, with its reason as the event list gave it.
    EXPECT_FALSE(points[3].completed);
    EXPECT_EQ(points[3].reason, QStringLiteral("страница 3 не загружена (ошибка 503)"));
    EXPECT_EQ(points[3].left + points[3].joined, 0);
    // No changes.
    EXPECT_TRUE(points[4].completed);
    EXPECT_EQ(points[4].started, at(4, 9));
    EXPECT_EQ(points[4].left + points[4].joined, 0);
    // Not saved.
    EXPECT_EQ(points[5].kind, HistoryCheckKind::Snapshot);
    EXPECT_FALSE(points[5].completed);
    EXPECT_EQ(points[5].reason, QStringLiteral("диск заполнен"));
    // Cut short.
    EXPECT_FALSE(points[6].completed);
    EXPECT_EQ(points[6].reason, interruptedCheckReason());
    EXPECT_EQ(points[6].started, at(6, 9));
    // The last one, its line break lost.
    EXPECT_TRUE(points[7].completed);
    EXPECT_EQ(points[7].left, 1);

    EXPECT_EQ(describe(eventsOf(store, Community)),
              (QStringList{"- Ия /id8", "+ Zoë /club.user", "+ Пётр (Петя) Иванов /id20", "- Без ссылки ",
                           "- Анна Петрова /id10"}));
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/id20")), at(2, 9));
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/id1")), at(1, 9));

    // The journal stays as it was, and is not read again.
    EXPECT_EQ(folder.read("history.log"), newer.bytes);
    EXPECT_EQ(folder.read("history.1.log"), older.bytes);
    store.close();
    HistoryStore again(folder.dir());
    ASSERT_TRUE(again.open(Community));
    EXPECT_TRUE(again.takeNotices().isEmpty());
    EXPECT_EQ(again.checks(Community).size(), 8);
}

// A new history takes every reading of the journal under its own community:
// the community watched now is shown its own only (its events, since when a
// member is there), never another's or one of no known community, which keep
// theirs.
TEST(HistoryStore, ANewHistoryShowsEachCommunityOnlyItsOwnReadings)
{
    TestFolder folder;
    Journal journal(std::nullopt);
    journal.add(at(1, 9), {checkLineAt(at(1, 9)), QStringLiteral("---вошел Давний (/id1)"), QString()});
    journal.name(Other);
    journal.add(at(2, 9), {checkLineAt(at(2, 9)), QStringLiteral("---вошел Чужой (/id2)"), QString()});
    journal.name(Community);
    journal.add(at(3, 9), {checkLineAt(at(3, 9)), QStringLiteral("---вошел Свой (/id3)"), QString()});
    folder.write("history.log", journal.bytes);

    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open(Community)) << store.errorString().toStdString();
    EXPECT_EQ(store.takeNotices(),
              (QStringList{QStringLiteral("История дополнена из history.log: проверок: 1."),
                           QStringLiteral("Проверки из history.log других сообществ или без названного сообщества (2) "
                                          "в историю этого сообщества не попали.")}));
    ASSERT_EQ(store.checks(Community).size(), 1);
    EXPECT_EQ(store.checks(Community).first().started, at(3, 9));
    EXPECT_EQ(describe(eventsOf(store, Community)), QStringList{"+ Свой /id3"});
    EXPECT_EQ(store.memberSince(Community, QStringLiteral("/id2")), at(3, 9)); // not the other's join
    EXPECT_EQ(store.checks(Other).size(), 1);
    EXPECT_EQ(describe(eventsOf(store, Other)), QStringList{"+ Чужой /id2"});
    EXPECT_EQ(store.checks(QString()).size(), 1);
}

TEST(HistoryStore, OnlyANewFileWithACommunityImports)
{
    TestFolder folder;
    Journal journal;
    journal.add(at(2, 9), {checkLineAt(at(2, 9))});
    journal.add(at(2, 9, 1), {QStringLiteral("---вошел Ян (/id7)"), QString()});
    folder.write("history.log", journal.bytes);
    {
        // No community to give the checks to: nothing imported.
        HistoryStore store(folder.dir());
        ASSERT_TRUE(store.open());
        EXPECT_TRUE(store.takeNotices().isEmpty());
        EXPECT_TRUE(store.checks(Community).isEmpty());
    }
    {
        // The file is there now: the journal is not read.
        HistoryStore store(folder.dir());
        ASSERT_TRUE(store.open(Community));
        EXPECT_TRUE(store.takeNotices().isEmpty());
        EXPECT_TRUE(store.checks(Community).isEmpty());
    }
    ASSERT_TRUE(QFile::remove(folder.path("history.sqlite")));
    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open(Community));
    EXPECT_EQ(store.takeNotices(), QStringList{QStringLiteral("История дополнена из history.log: проверок: 1.")});
    EXPECT_EQ(store.checks(Community).size(), 1);
}

namespace {

// A fault injected into the store for as long as it lives: `code` at
// `step`, the first `times` times it is taken.
class InjectedFault
{
public:
    InjectedFault(HistoryStep step, int code, int times = 1)
    {
        setHistoryFaultHook([step, code, left = std::make_shared<std::atomic_int>(times)](HistoryStep taken) {
            return taken == step && left->fetch_sub(1) > 0 ? code : 0;
        });
    }
    ~InjectedFault() { setHistoryFaultHook({}); }
};

qint64 fileSize(const TestFolder &folder, const char *name)
{
    return QFileInfo(folder.path(name)).size();
}

} // namespace

// Whichever opening begins the file (the first, one after a failed one, one
// after a file was set aside), it takes the journal over as it stood when the
// program started: never a line this run wrote, and once per file.
TEST(HistoryStore, EveryNewFileTakesTheJournalAsItStoodAtTheStart)
{
    TestFolder folder;
    Journal before;
    before.add(at(1, 9), {checkLineAt(at(1, 9))});
    before.add(at(1, 9, 1), {QStringLiteral("---вошел Ян (/id7)"), QString()});
    folder.write("history.log", before.bytes);
    const JournalAtStart atStart(folder.dir());
    // This run's first check has begun: its line is in the journal.
    HistoryJournal journal(folder.dir());
    ASSERT_TRUE(journal.append({checkLineAt(at(2, 9))}, at(2, 9)));
    const QString imported = QStringLiteral("История дополнена из history.log: проверок: 1.");

    // What a full disk left at an earlier start.
    folder.write("history.sqlite", {});
    HistoryStore store(folder.dir());
    {
        // The disk is still full: nothing is begun.
        InjectedFault full(HistoryStep::NewFile, SQLITE_FULL);
        EXPECT_FALSE(store.open(Community, &atStart));
        EXPECT_TRUE(store.errorString().startsWith(QStringLiteral("История не открыта: новый файл не начат: ")))
            << store.errorString().toStdString();
        EXPECT_TRUE(store.errorString().contains(QString::fromUtf8(sqlite3_errstr(SQLITE_FULL))));
        EXPECT_TRUE(store.takeNotices().isEmpty());
        Connection file(folder.path("history.sqlite"));
        EXPECT_EQ(file.column("SELECT count(*) FROM sqlite_schema"), QStringList{"0"});
    }
    // The next opening (the check's) begins it, with the journal as it was.
    ASSERT_TRUE(store.open(Community, &atStart)) << store.errorString().toStdString();
    EXPECT_EQ(store.takeNotices(), QStringList{imported});
    ASSERT_TRUE(store.record(completedCheck(Community, at(2, 9), 5)));
    QList<CheckPoint> points = store.checks(Community);
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].started, at(1, 9));
    EXPECT_TRUE(points[0].completed); // not the check of this run, cut short
    EXPECT_EQ(points[0].joined, 1);
    EXPECT_EQ(points[1].members, 5);
    store.close();

    // Opened again, by this run or a later one: nothing more is taken over.
    ASSERT_TRUE(store.open(Community, &atStart));
    EXPECT_TRUE(store.takeNotices().isEmpty());
    EXPECT_EQ(store.checks(Community).size(), 2);
    store.close();
    HistoryStore later(folder.dir());
    ASSERT_TRUE(later.open(Community));
    EXPECT_TRUE(later.takeNotices().isEmpty());
    EXPECT_EQ(later.checks(Community).size(), 2);
    later.close();

    // A file set aside during the run: the one begun instead holds the
    // journal's readings once more, and what is recorded from then on.
    folder.write("history.sqlite", QByteArray("damaged ").repeated(600));
    ASSERT_TRUE(store.open(Community, &atStart));
    const QStringList notices = store.takeNotices();
    ASSERT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("повреждён или чужой"))) << notices[0].toStdString();
    EXPECT_EQ(notices[1], imported);
    points = store.checks(Community);
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0].started, at(1, 9));
    EXPECT_EQ(folder.read(todaysName()), QByteArray("damaged ").repeated(600));
}

// A write that finds the file damaged writes nothing more into it, its WAL
// included: the next opening judges the file as the write left it.
TEST(HistoryStore, AWriteThatFindsTheFileDamagedLeavesItAsItIs)
{
    const struct
    {
        const char *what;
        int code;
        bool damaged;
    } table[] = {
        {"damaged", SQLITE_CORRUPT, true},
        {"not a database", SQLITE_NOTADB, true},
        {"disk full", SQLITE_FULL, false},
        {"locked", SQLITE_BUSY, false},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        TestFolder folder;
        HistoryStore store(folder.dir());
        ASSERT_TRUE(store.open());
        ASSERT_TRUE(store.record(completedCheck(Community, at(1, 9), 5, {left("a", "/a")})));
        ASSERT_GT(fileSize(folder, "history.sqlite-wal"), 0);
        {
            InjectedFault fault(HistoryStep::Record, c.code);
            EXPECT_FALSE(store.record(completedCheck(Community, at(2, 9), 5)));
        }
        EXPECT_TRUE(store.errorString().startsWith(QStringLiteral("История не записана: ")));
        EXPECT_EQ(store.foundDamaged(), c.damaged);
        store.close();
        // The last connection checkpoints the WAL into the file and removes it; not into a damaged one.
        EXPECT_EQ(folder.exists("history.sqlite-wal"), c.damaged);
        ASSERT_TRUE(store.open());
        EXPECT_EQ(store.checks(Community).size(), 1);
        EXPECT_FALSE(store.foundDamaged());
    }
}

// A store told to stop ends what it runs: a long read; an opening (at the
// program's end) is not begun, and nothing is set aside.
TEST(HistoryStore, AStoreToldToStopEndsWhatItRuns)
{
    TestFolder folder;
    QList<HistoryEvent> many;
    for (int i = 0; i < 50000; ++i)
        many.append(joined(QStringLiteral("Участник %1").arg(i), QStringLiteral("/id%1").arg(i)));
    {
        HistoryStore writer(folder.dir());
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.record(completedCheck(Community, at(1, 9), 50000, {}, many)));
    }
    const QByteArray file = *folder.read("history.sqlite");

    std::atomic_bool stop = false;
    HistoryStore reader(folder.dir());
    reader.setCancelFlag(&stop);
    ASSERT_TRUE(reader.openForReading());
    int seen = 0;
    EXPECT_FALSE(reader.forEachEvent(Community, [&](const HistoryEventRow &) {
        ++seen;
        stop = true;
    }));
    EXPECT_LT(seen, 1000);
    reader.close();

    // The writer's opening at the program's end: not even begun.
    HistoryStore writer(folder.dir());
    writer.setCancelFlag(&stop);
    EXPECT_FALSE(writer.open(Community));
    EXPECT_FALSE(writer.errorString().isEmpty());
    EXPECT_TRUE(writer.takeNotices().isEmpty());
    EXPECT_EQ(folder.read("history.sqlite"), file);
    EXPECT_FALSE(folder.exists(todaysName()));

    // Told to go on: it opens as ever.
    stop = false;
    ASSERT_TRUE(writer.open(Community));
    EXPECT_EQ(writer.checks(Community).size(), 1);
}

TEST(JournalImport, NamesAndLinks)
{
    Journal journal;
    journal.add(at(2, 9), {checkLineAt(at(2, 9)), QStringLiteral("---вошел А (Б) (В) (/id1)"),
                           QStringLiteral("---вошел Пустая ссылка ()"), QStringLiteral("---вышел Скобка ("),
                           QStringLiteral("---вышел Скобка (/id2) хвост"), QStringLiteral("---вышел "),
                           QString()});
    const QList<CheckRecord> records = checksFromJournal(journal.bytes);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].community, Community);
    EXPECT_EQ(describe(records[0].joined), (QStringList{"+ А (Б) (В) /id1", "+ Пустая ссылка "}));
    EXPECT_EQ(describe(records[0].left), (QStringList{"- Скобка ( ", "- Скобка (/id2) хвост ", "-  "}));
    EXPECT_TRUE(checksFromJournal(QByteArray()).isEmpty());
    EXPECT_TRUE(checksFromJournal(QByteArray("\r\n\n\x00\xff garbage", 14)).isEmpty());
}

// Each reading is the community's that the last line naming one before its
// check line names; one before any such line (an older version's journal)
// is of no known community; "none chosen" is no community either. A naming
// line amid a report (a new file begun by a rotation) leaves the reading its own.
TEST(JournalImport, EachReadingIsItsNamedCommunitys)
{
    Journal journal(std::nullopt);
    journal.add(at(1, 9), {checkLineAt(at(1, 9)), QStringLiteral("---вошел Старый (/id1)"), QString()});
    journal.name(Community);
    journal.add(at(2, 9), {checkLineAt(at(2, 9))});
    journal.name(Community);
    journal.add(at(2, 9, 1), {QStringLiteral("---вошел Первый (/id2)"), QString()});
    journal.name(Other);
    journal.add(at(3, 9), {checkLineAt(at(3, 9))});
    journal.name(Community); // the next run, the other's check cut short
    journal.add(at(4, 9), {checkLineAt(at(4, 9)), QStringLiteral("---вышел Первый (/id2)"), QString()});
    journal.name({});
    journal.add(at(5, 9), {checkLineAt(at(5, 9)), QString()});
    // A community whose address looks like other lines.
    journal.add(at(6, 8), {QStringLiteral("Отслеживаемое сообщество: ---вошел (x)")});
    journal.add(at(6, 9), {checkLineAt(at(6, 9)), QString()});

    const QList<CheckRecord> records = checksFromJournal(journal.bytes);
    QStringList seen;
    for (const CheckRecord &record : records)
        seen.append(record.started.toString(QStringLiteral("d")) + ' ' + record.community + ' '
                    + (record.completed ? QStringLiteral("+") : QStringLiteral("-"))
                    + QString::number(record.left.size() + record.joined.size()));
    EXPECT_EQ(seen, (QStringList{"1  +1", "2 " + Community + " +1", "3 " + Other + " -0", "4 " + Community + " +1",
                                 "5  +0", "6 ---вошел (x) +0"}));
}

// ---- Damage ----------------------------------------------------------------------

namespace {

// A real history file of a few pages, closed.
QByteArray realHistoryBytes()
{
    TestFolder folder;
    {
        HistoryStore store(folder.dir());
        EXPECT_TRUE(store.open());
        for (int day = 1; day <= 20; ++day) {
            QList<HistoryEvent> joinedEvents;
            for (int i = 0; i < 50; ++i)
                joinedEvents.append(joined(QStringLiteral("Участник %1-%2").arg(day).arg(i),
                                           QStringLiteral("/id%1%2").arg(day).arg(i)));
            EXPECT_TRUE(store.record(completedCheck(Community, at(day, 9), 1000, {}, joinedEvents)));
        }
    }
    return *folder.read("history.sqlite");
}

QByteArray sqliteFile(const QList<QByteArray> &statements)
{
    TestFolder folder;
    {
        Connection db(folder.path("db"));
        for (const QByteArray &sql : statements)
            EXPECT_EQ(db.exec(sql), SQLITE_OK) << sql.constData();
    }
    return *folder.read("db");
}

struct Damage
{
    const char *what;
    QByteArray bytes;
    QString notice; // the beginning of the notice
};

} // namespace

TEST(HistoryStore, ADamagedOrForeignFileIsSetAsideAndANewOneBegun)
{
    const QString damaged = QStringLiteral("Файл истории history.sqlite повреждён или чужой: он сохранён как ");
    const QString newer = QStringLiteral("Файл истории history.sqlite записан более новой версией программы: "
                                         "он сохранён как ");
    const QByteArray real = realHistoryBytes();
    ASSERT_GT(real.size(), 10 * 4096);
    const QString ourId = QString::number(HistoryStore::ApplicationId);
    const QList<Damage> table = {
        {"garbage", QByteArray("This is no database, only some bytes. ").repeated(200), damaged},
        {"a few bytes", QByteArray("SQLite"), damaged},
        {"truncated", real.left(real.size() / 2), damaged},
        {"a page overwritten", real.left(8192) + QByteArray(4096, '\xA5') + real.mid(3 * 4096), damaged},
        {"another application", sqliteFile({"PRAGMA application_id = 1234", "CREATE TABLE checks(x)"}), damaged},
        {"no application id", sqliteFile({"CREATE TABLE notes(text)"}), damaged},
        {"ours with an unknown table",
         sqliteFile({"PRAGMA application_id = " + ourId.toLatin1(), "PRAGMA user_version = 1",
                     "CREATE TABLE checks(x)", "CREATE TABLE events(x)", "CREATE TABLE extra(x)"}),
         damaged},
        {"a newer version",
         sqliteFile({"PRAGMA application_id = " + ourId.toLatin1(), "PRAGMA user_version = 2",
                     "CREATE TABLE checks(x)", "CREATE TABLE events(x)", "CREATE TABLE futures(x)"}),
         newer},
    };
    for (const Damage &damage : table) {
        SCOPED_TRACE(damage.what);
        TestFolder folder;
        folder.write("history.sqlite", damage.bytes);
        folder.write("history.sqlite-wal", "a stale WAL");
        // Somebody else's log stays where it is: the file begun is not filled from it.
        HistoryStore store(folder.dir());
        ASSERT_TRUE(store.open(Community)) << store.errorString().toStdString();
        EXPECT_EQ(store.takeNotices(),
                  QStringList{damage.notice + todaysName() + QStringLiteral(", начата новая история.")});
        EXPECT_EQ(folder.read(todaysName()), damage.bytes);
        EXPECT_EQ(folder.read(todaysName() + "-wal"), QByteArray("a stale WAL"));
        EXPECT_FALSE(folder.exists("history.sqlite-wal") && folder.read("history.sqlite-wal") == "a stale WAL");
        ASSERT_TRUE(store.record(completedCheck(Community, at(1, 9), 5)));
        EXPECT_EQ(store.checks(Community).size(), 1);
        store.close();

        HistoryStore again(folder.dir());
        ASSERT_TRUE(again.open(Community));
        EXPECT_TRUE(again.takeNotices().isEmpty());
        EXPECT_EQ(again.checks(Community).size(), 1);
    }
}

// The window's reader: it reads what the writer keeps, and never creates,
// imports or sets aside anything, whatever it finds.
TEST(HistoryStore, AReaderOnlyReads)
{
    const struct
    {
        const char *what;
        QByteArray bytes; // empty: no file
        bool noHistory;   // nothing there yet, rather than something wrong
    } table[] = {
        {"no file", {}, true},
        {"nothing begun in it", sqliteFile({"PRAGMA journal_mode = WAL"}), true},
        {"garbage", QByteArray("This is no database, only some bytes. ").repeated(200), false},
        {"another application", sqliteFile({"PRAGMA application_id = 1234", "CREATE TABLE checks(x)"}), false},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        TestFolder folder;
        folder.write("history.log", "2026-12-01T09:00:00 09:00:00: проведена проверка.\r\n");
        if (!c.bytes.isEmpty())
            folder.write("history.sqlite", c.bytes);
        HistoryStore reader(folder.dir());
        EXPECT_FALSE(reader.openForReading());
        EXPECT_FALSE(reader.errorString().isEmpty());
        EXPECT_EQ(reader.foundNoHistory(), c.noHistory);
        EXPECT_TRUE(reader.takeNotices().isEmpty());
        EXPECT_EQ(folder.exists("history.sqlite"), !c.bytes.isEmpty());
        if (!c.bytes.isEmpty()) {
            EXPECT_EQ(folder.read("history.sqlite"), c.bytes);
        }
        EXPECT_FALSE(folder.exists(todaysName()));
    }

    TestFolder folder;
    HistoryStore writer(folder.dir());
    ASSERT_TRUE(writer.open(Community));
    ASSERT_TRUE(writer.record(completedCheck(Community, at(1, 9), 5, {left("Анна", "/id1")})));
    HistoryStore reader(folder.dir());
    ASSERT_TRUE(reader.openForReading()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.checks(Community).size(), 1);
    EXPECT_EQ(describe(eventsOf(reader, Community)).size(), 1);
    // What the writer adds meanwhile is there at the next read.
    ASSERT_TRUE(writer.record(completedCheck(Community, at(2, 9), 6, {}, {joined("Борис", "/id2")})));
    EXPECT_EQ(reader.checks(Community).size(), 2);
    EXPECT_FALSE(reader.record(completedCheck(Community, at(3, 9), 6)));
    EXPECT_EQ(writer.checks(Community).size(), 2);
}

// A reader that holds the file open for its read (on Windows an open file
// cannot be renamed) is waited for: the file is set aside once it lets go.
TEST(HistoryStore, ASetAsideWaitsForAReaderToLetGo)
{
    TestFolder folder;
    const QByteArray damaged = QByteArray("damaged ").repeated(600);
    folder.write("history.sqlite", damaged);
    auto reader = std::make_unique<QFile>(folder.path("history.sqlite"));
    ASSERT_TRUE(reader->open(QIODevice::ReadOnly));
    std::thread letGo([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.reset();
    });
    HistoryStore store(folder.dir());
    const bool opened = store.open(Community);
    letGo.join();
    ASSERT_TRUE(opened) << store.errorString().toStdString();
    EXPECT_EQ(store.takeNotices().size(), 1);
    EXPECT_EQ(folder.read(todaysName()), damaged);
}

TEST(HistoryStore, TheDatedNameIsNeverTakenTwice)
{
    TestFolder folder;
    folder.write(todaysName(), "an earlier one");
    folder.write(todaysName(2) + "-wal", "a WAL of another");
    folder.write("history.sqlite", QByteArray("garbage ").repeated(100));
    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.takeNotices(), QStringList{QStringLiteral("Файл истории history.sqlite повреждён или чужой: "
                                                              "он сохранён как %1, начата новая история.")
                                                   .arg(todaysName(3))});
    EXPECT_EQ(folder.read(todaysName()), QByteArray("an earlier one"));
    EXPECT_EQ(folder.read(todaysName(3)), QByteArray("garbage ").repeated(100));
}

TEST(HistoryStore, NoHistoryAtAllIsReportedNotThrown)
{
    {
        TestFolder folder;
        ASSERT_TRUE(folder.dir().mkdir("history.sqlite"));
        HistoryStore store(folder.dir());
        EXPECT_FALSE(store.open(Community));
        EXPECT_FALSE(store.isOpen());
        EXPECT_TRUE(store.errorString().contains(QStringLiteral("папка"))) << store.errorString().toStdString();
        EXPECT_FALSE(store.record(completedCheck(Community, at(1, 9), 5)));
        EXPECT_FALSE(store.errorString().isEmpty());
        EXPECT_TRUE(store.checks(Community).isEmpty());
        EXPECT_FALSE(store.forEachEvent(Community, [](const HistoryEventRow &) {}));
        EXPECT_EQ(store.memberSince(Community, "/id1"), std::nullopt);
    }
    {
        // The folder is a file: nothing can be made in it.
        TestFolder folder;
        folder.write("plain", "x");
        HistoryStore store(QDir(folder.path("plain")));
        EXPECT_FALSE(store.open(Community));
        EXPECT_TRUE(store.errorString().startsWith(QStringLiteral("История не открыта: ")))
            << store.errorString().toStdString();
#ifdef Q_OS_WIN
        // The system's words for its own error code.
        EXPECT_TRUE(store.errorString().contains(QLatin1Char('('))) << store.errorString().toStdString();
#else
        EXPECT_TRUE(store.errorString().contains(qt_error_string(ENOTDIR))) << store.errorString().toStdString();
#endif
    }
    {
        TestFolder folder;
        HistoryStore store(QDir(folder.path("missing")));
        EXPECT_FALSE(store.open());
#ifdef Q_OS_WIN
        EXPECT_TRUE(store.errorString().contains(QLatin1Char('('))) << store.errorString().toStdString();
#else
        EXPECT_TRUE(store.errorString().contains(qt_error_string(ENOENT))) << store.errorString().toStdString();
#endif
    }
}

// ---- Failed writes -----------------------------------------------------------------

TEST(HistoryStore, AWriteLockedOutFailsWholeAndTheNextOneSucceeds)
{
    TestFolder folder;
    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.record(completedCheck(Community, at(1, 9), 5)));
    store.setBusyTimeout(100);

    Connection other(folder.path("history.sqlite"));
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    EXPECT_FALSE(store.record(completedCheck(Community, at(2, 9), 5, {}, {joined("a", "/a")})));
    EXPECT_TRUE(store.errorString().startsWith(QStringLiteral("История не записана: ")))
        << store.errorString().toStdString();
    EXPECT_TRUE(store.errorString().contains("locked")) << store.errorString().toStdString();
    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);

    ASSERT_TRUE(store.record(completedCheck(Community, at(3, 9), 5, {}, {joined("b", "/b")})));
    EXPECT_TRUE(store.errorString().isEmpty());
    EXPECT_EQ(store.checks(Community).size(), 2);
    EXPECT_EQ(describe(eventsOf(store, Community)), QStringList{"+ b /b"});
}

TEST(HistoryStore, AWriteThatFailsHalfWayLeavesNothing)
{
    TestFolder folder;
    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.record(completedCheck(Community, at(1, 9), 5, {left("a", "/a")})));
    {
        Connection other(folder.path("history.sqlite"));
        ASSERT_EQ(other.exec("CREATE TRIGGER boom BEFORE INSERT ON events WHEN NEW.name = 'boom' "
                             "BEGIN SELECT RAISE(ABORT, 'the disk said no'); END"),
                  SQLITE_OK);
    }
    EXPECT_FALSE(store.record(completedCheck(Community, at(2, 9), 5, {left("b", "/b")},
                                             {joined("c", "/c"), joined("boom", "/boom"), joined("d", "/d")})));
    EXPECT_EQ(store.errorString(), QStringLiteral("История не записана: the disk said no"));
    EXPECT_EQ(store.checks(Community).size(), 1);
    EXPECT_EQ(describe(eventsOf(store, Community)), QStringList{"- a /a"});
    {
        Connection other(folder.path("history.sqlite"));
        ASSERT_EQ(other.exec("DROP TRIGGER boom"), SQLITE_OK);
    }
    ASSERT_TRUE(store.record(completedCheck(Community, at(3, 9), 5, {left("b", "/b")}, {joined("boom", "/boom")})));
    EXPECT_EQ(store.checks(Community).size(), 2);
    EXPECT_EQ(describe(eventsOf(store, Community)), (QStringList{"+ boom /boom", "- b /b", "- a /a"}));
}

// A window reading, or another write that ends soon, makes a write wait, not fail.
TEST(HistoryStore, AReaderOrABriefWriterDoesNotFailAWrite)
{
    TestFolder folder;
    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.record(completedCheck(Community, at(1, 9), 5, {left("a", "/a")})));

    HistoryStore window(folder.dir());
    ASSERT_TRUE(window.open());
    int seen = 0;
    ASSERT_TRUE(window.forEachEvent(Community, [&](const HistoryEventRow &) {
        // In the middle of the window's read transaction.
        EXPECT_TRUE(store.record(completedCheck(Community, at(2, 9), 5, {left("b", "/b")})))
            << store.errorString().toStdString();
        ++seen;
    }));
    EXPECT_EQ(seen, 1); // the reader saw the file as it was when it began
    EXPECT_EQ(window.checks(Community).size(), 2);

    Connection other(folder.path("history.sqlite"));
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT");
    });
    EXPECT_TRUE(store.record(completedCheck(Community, at(3, 9), 5))) << store.errorString().toStdString();
    release.join();
    EXPECT_EQ(window.checks(Community).size(), 3);
}

// ---- A reading's outcome as a record ----------------------------------------------

namespace {

CheckOutcome completedOutcome()
{
    // What compareAndSave makes of a check, with the engine's own lines.
    const LineList snapshot{"Анна Петрова", "Пётр (Петя) Иванов", "Без ссылки"};
    const LineList previousLinks{"/id1", "/id2"};
    const LineList names{"Анна Петрова", "Новый (Ник) Участник", "Zoë"};
    const LineList links{"/id1", "/id9", "/club.user"};
    const MemberChanges changes = compareMembers(snapshot, previousLinks, names, links);
    CheckOutcome outcome;
    outcome.status = ScrapeResult::Status::Completed;
    outcome.left = int(changes.left.size());
    outcome.joined = int(changes.joined.size());
    outcome.lines = changes.left + changes.joined;
    outcome.lines.append(EventLine());
    outcome.names = names;
    outcome.links = links;
    outcome.saved = true;
    return outcome;
}

} // namespace

TEST(CheckRecording, OutcomesBecomeRecords)
{
    const QDateTime started = at(2, 9), ended = at(2, 9, 3);
    {
        const std::optional<CheckRecord> record =
            checkRecordOf(Community, started, ended, HistoryCheckKind::Check, completedOutcome());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->community, Community);
        EXPECT_EQ(record->started, started);
        EXPECT_EQ(record->ended, ended);
        EXPECT_EQ(record->kind, HistoryCheckKind::Check);
        EXPECT_TRUE(record->completed);
        EXPECT_TRUE(record->reason.isEmpty());
        EXPECT_EQ(record->members, 3);
        EXPECT_EQ(describe(record->left), (QStringList{"- Пётр (Петя) Иванов /id2", "- Без ссылки "}));
        EXPECT_EQ(describe(record->joined), (QStringList{"+ Новый (Ник) Участник /id9", "+ Zoë /club.user"}));
    }
    {
        // The first snapshot: the members, nothing compared.
        CheckOutcome outcome;
        outcome.status = ScrapeResult::Status::Completed;
        outcome.names = LineList{"a", "b", "c", "d", "e"};
        outcome.links = LineList{"/a", "/b", "/c", "/d", "/e"};
        outcome.saved = true;
        const std::optional<CheckRecord> record =
            checkRecordOf(Community, started, ended, HistoryCheckKind::Snapshot, outcome);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->kind, HistoryCheckKind::Snapshot);
        EXPECT_TRUE(record->completed);
        EXPECT_EQ(record->members, 5);
        EXPECT_TRUE(record->left.isEmpty());
        EXPECT_TRUE(record->joined.isEmpty());
    }
    {
        CheckOutcome outcome;
        outcome.status = ScrapeResult::Status::Failed;
        outcome.reason = QStringLiteral("страница 3 не загружена");
        const std::optional<CheckRecord> record = checkRecordOf(Community, started, ended, HistoryCheckKind::Check, outcome);
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->completed);
        EXPECT_EQ(record->reason, QStringLiteral("страница 3 не загружена"));
        EXPECT_EQ(record->members, -1);
        EXPECT_TRUE(record->left.isEmpty() && record->joined.isEmpty());
    }
    {
        // Read and compared, but the snapshot was not written: not completed, no events.
        CheckOutcome outcome = completedOutcome();
        outcome.saved = false;
        outcome.reason = QStringLiteral("не удалось записать last.txt: No space left on device");
        const std::optional<CheckRecord> record = checkRecordOf(Community, started, ended, HistoryCheckKind::Check, outcome);
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->completed);
        EXPECT_EQ(record->reason, outcome.reason);
        EXPECT_EQ(record->members, -1);
        EXPECT_TRUE(record->left.isEmpty() && record->joined.isEmpty());
    }
    {
        CheckOutcome outcome;
        outcome.status = ScrapeResult::Status::Offline;
        const std::optional<CheckRecord> record = checkRecordOf(Community, started, ended, HistoryCheckKind::Check, outcome);
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->completed);
        EXPECT_EQ(record->reason, offlineReason());
    }
    {
        CheckOutcome outcome = completedOutcome();
        outcome.status = ScrapeResult::Status::Cancelled;
        EXPECT_EQ(checkRecordOf(Community, started, ended, HistoryCheckKind::Check, outcome), std::nullopt);
    }
}

TEST(CheckRecording, ARecordRoundTripsThroughTheStore)
{
    TestFolder folder;
    HistoryStore store(folder.dir());
    ASSERT_TRUE(store.open());
    const std::optional<CheckRecord> record =
        checkRecordOf(Community, at(2, 9), at(2, 9, 3), HistoryCheckKind::Check, completedOutcome());
    ASSERT_TRUE(record);
    ASSERT_TRUE(store.record(*record));
    EXPECT_EQ(describe(eventsOf(store, Community)),
              (QStringList{"+ Zoë /club.user", "+ Новый (Ник) Участник /id9", "- Без ссылки ",
                           "- Пётр (Петя) Иванов /id2"}));
    EXPECT_EQ(store.memberSince(Community, "/id9"), at(2, 9));
}
