// The community's history over years: a community of 100,000 members checked
// daily for three years, 1 % of them leaving and 1 % joining at every check
// (about 1,100 checks and 2.2 million events). Prints what the file costs on
// the disk and how long the history window's reads and a large check's write
// take. A plain program that prints markdown tables; no time is asserted.
//
// Run: build/bench/history_bench [--days N] [--members N] [--churn PERCENT]
// The file is made in a temporary folder and removed at the end. Times are
// wall-clock (the disk counts); the file is in the system's cache throughout.
#include "RussianFirstNames.h"
#include "HistoryStore.h"

#include <sqlite3.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace kessamont;

namespace {

using benchnames::FemaleFirst;
using benchnames::MaleFirst;
const char *const Roots[] = {
    "Петр", "Иван", "Смирн", "Кузнец", "Попов", "Васил", "Соколов", "Михайл", "Новик", "Фёдор",
    "Морозов", "Волк", "Алексе", "Лебед", "Семён", "Егор", "Павл", "Козл", "Степан", "Николае",
    "Орл", "Андре", "Макар", "Никит", "Захар", "Зайц", "Солов", "Борис", "Яковл", "Григорь",
};
const char *const Endings[] = {"ов", "ев", "ин", "ский", "енко", "ук"};

template <typename T, size_t N>
const T &pick(const T (&list)[N], std::mt19937 &random)
{
    return list[random() % N];
}

struct Member
{
    QString name;
    QString link;
    bool original = false; // there at the first snapshot
};

class Community
{
public:
    explicit Community(int members)
        : m_random(20261217)
    {
        m_members.reserve(members);
        for (int i = 0; i < members; ++i) {
            m_members.push_back(newMember());
            m_members.back().original = true;
            m_firstLinks.push_back(m_members.back().link);
        }
    }

    // One check's changes: `churn` members leave, as many join.
    CheckRecord check(const QDateTime &started, int churn)
    {
        CheckRecord record;
        record.community = Address;
        record.started = started;
        record.ended = started.addSecs(600);
        record.completed = true;
        record.left.reserve(churn);
        record.joined.reserve(churn);
        for (int i = 0; i < churn; ++i) {
            const size_t at = m_random() % m_members.size();
            std::swap(m_members[at], m_members.back());
            record.left.append({HistoryEventKind::Left, m_members.back().name, m_members.back().link});
            m_members.pop_back();
        }
        for (int i = 0; i < churn; ++i) {
            m_members.push_back(newMember());
            record.joined.append({HistoryEventKind::Joined, m_members.back().name, m_members.back().link});
        }
        record.members = int(m_members.size());
        return record;
    }

    const std::vector<Member> &members() const { return m_members; }
    const std::vector<QString> &firstLinks() const { return m_firstLinks; }
    std::mt19937 &random() { return m_random; }

    static inline const QString Address = QStringLiteral("https://m.vk.com/club12345678");

private:
    Member newMember()
    {
        const bool female = m_random() % 2;
        QString surname = QString::fromUtf8(pick(Roots, m_random)) + QString::fromUtf8(pick(Endings, m_random));
        if (female)
            surname = surname.endsWith(QStringLiteral("ий")) ? surname.chopped(2) + QStringLiteral("ая")
                                                            : surname + QStringLiteral("а");
        const QString first = QString::fromUtf8(female ? pick(FemaleFirst, m_random) : pick(MaleFirst, m_random));
        // Nine-digit ids, each new member a new one.
        const qint64 id = 100000000 + (m_nextId++ * 7919) % 900000000;
        return {first + QLatin1Char(' ') + surname, QStringLiteral("/id%1").arg(id), false};
    }

    std::mt19937 m_random;
    std::vector<Member> m_members;
    std::vector<QString> m_firstLinks;
    qint64 m_nextId = 1;
};

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// What the file consists of: each table and index with its pages (dbstat).
void printComposition(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::printf("(the file could not be opened: %s)\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt *stmt = nullptr;
    const char *sql = "SELECT name, count(*), sum(pgsize), sum(payload), sum(unused), sum(ncell) FROM dbstat "
                      "GROUP BY name ORDER BY sum(pgsize) DESC";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        // Without the dbstat table: the page count only.
        std::printf("(dbstat is not compiled in: %s)\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    qint64 total = 0;
    struct Row
    {
        QByteArray name;
        qint64 pages, bytes, payload, unused, cells;
    };
    std::vector<Row> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.push_back({reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), sqlite3_column_int64(stmt, 1),
                        sqlite3_column_int64(stmt, 2), sqlite3_column_int64(stmt, 3), sqlite3_column_int64(stmt, 4),
                        sqlite3_column_int64(stmt, 5)});
        total += rows.back().bytes;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    std::printf("| table or index | pages | size | share | payload | unused in pages |\n");
    std::printf("|---|--:|--:|--:|--:|--:|\n");
    for (const Row &row : rows)
        std::printf("| %s | %lld | %s | %.1f %% | %s | %s |\n", row.name.constData(), row.pages,
                    qPrintable(megabytes(row.bytes)), 100.0 * double(row.bytes) / double(std::max<qint64>(total, 1)),
                    qPrintable(megabytes(row.payload)), qPrintable(megabytes(row.unused)));
}

int argValue(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    const int days = argValue(argc, argv, "--days", 3 * 365);
    const int memberCount = argValue(argc, argv, "--members", 100000);
    const int churnPercent = argValue(argc, argv, "--churn", 1);
    const int churn = memberCount * churnPercent / 100;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString file = QDir(dir.path()).filePath(HistoryStore::fileName());
    std::printf("SQLite %s; %d members, a check a day for %d days, %d left and %d joined at each.\n\n",
                sqlite3_libversion(), memberCount, days, churn, churn);

    Community community(memberCount);
    const QDateTime first(QDate(2024, 1, 1), QTime(9, 0));
    std::vector<double> recordTimes;
    qint64 events = 0;
    const Clock::time_point buildStart = Clock::now();
    {
        HistoryStore store{QDir(dir.path())};
        if (!store.open(Community::Address)) {
            std::fprintf(stderr, "%s\n", qPrintable(store.errorString()));
            return 1;
        }
        CheckRecord snapshot;
        snapshot.community = Community::Address;
        snapshot.started = first;
        snapshot.ended = first.addSecs(600);
        snapshot.kind = HistoryCheckKind::Snapshot;
        snapshot.completed = true;
        snapshot.members = memberCount;
        store.record(snapshot);
        for (int day = 1; day <= days; ++day) {
            const CheckRecord check = community.check(first.addDays(day), churn);
            const Clock::time_point start = Clock::now();
            if (!store.record(check)) {
                std::fprintf(stderr, "%s\n", qPrintable(store.errorString()));
                return 1;
            }
            recordTimes.push_back(msSince(start));
            events += check.left.size() + check.joined.size();
        }
    } // closed: the WAL is checkpointed into the file and removed
    const double buildMs = msSince(buildStart);
    const qint64 size = QFileInfo(file).size();

    std::printf("## The file after %d checks (%lld events)\n\n", days + 1, events);
    std::printf("history.sqlite: %s (%.1f bytes an event); made in %.1f s (a record() of %d events: median %.1f ms, "
                "slowest %.1f ms)\n\n",
                qPrintable(megabytes(size)), double(size) / double(std::max<qint64>(events, 1)), buildMs / 1000.0,
                2 * churn, median(recordTimes), *std::max_element(recordTimes.begin(), recordTimes.end()));
    printComposition(file);

    std::printf("\n## Reading and writing the 3-year file\n\n");
    std::printf("| step | time | result |\n|---|--:|---|\n");
    HistoryStore store{QDir(dir.path())};
    Clock::time_point start = Clock::now();
    if (!store.open(Community::Address)) {
        std::fprintf(stderr, "%s\n", qPrintable(store.errorString()));
        return 1;
    }
    std::printf("| open() (with PRAGMA quick_check) | %.0f ms | |\n", msSince(start));

    start = Clock::now();
    const QList<CheckPoint> checks = store.checks(Community::Address);
    std::printf("| checks() | %.1f ms | %lld readings |\n", msSince(start), qlonglong(checks.size()));

    for (int pass = 1; pass <= 2; ++pass) {
        // The window opens a connection of its own for every load.
        HistoryStore window{QDir(dir.path())};
        window.openForReading();
        qint64 rows = 0, bytes = 0;
        start = Clock::now();
        const bool ok = window.forEachEvent(Community::Address, [&](const HistoryEventRow &row) {
            ++rows;
            bytes += row.name.size() + row.link.size();
        });
        std::printf("| forEachEvent(), whole pass %d | %.0f ms | %lld events%s |\n", pass, msSince(start), rows,
                    ok ? "" : ", FAILED");
    }

    // memberSince: members who joined during the history, and members who were
    // there from the first snapshot (the join lookup finds nothing).
    std::mt19937 &random = community.random();
    // The links of the first snapshot's members never joined: memberSince
    // finds no join and answers with the first completed reading.
    std::vector<QString> joinedLinks, originalLinks = community.firstLinks();
    for (const Member &member : community.members())
        if (!member.original)
            joinedLinks.push_back(member.link);
    for (std::vector<QString> *links : {&joinedLinks, &originalLinks}) {
        std::shuffle(links->begin(), links->end(), random);
        links->resize(std::min<size_t>(links->size(), 1000));
    }
    for (const auto &[label, links] : {std::pair("memberSince(), a member who joined", &joinedLinks),
                                       std::pair("memberSince(), one there from the start", &originalLinks)}) {
        int found = 0;
        start = Clock::now();
        for (const QString &link : *links)
            found += store.memberSince(Community::Address, link).has_value();
        std::printf("| %s | %.3f ms each | %d of %lld answered |\n", label, msSince(start) / double(links->size()),
                    found, qlonglong(links->size()));
    }
    // The member browser's tooltip opens the file for each look-up and closes it after.
    {
        int found = 0;
        start = Clock::now();
        for (const QString &link : joinedLinks) {
            HistoryStore tooltip{QDir(dir.path())};
            tooltip.setBusyTimeout(0);
            found += tooltip.openForReading() && tooltip.memberSince(Community::Address, link).has_value();
        }
        std::printf("| memberSince() with an opening of its own (the tooltip), a member who joined | %.3f ms each "
                    "| %d of %lld answered |\n",
                    msSince(start) / double(joinedLinks.size()), found, qlonglong(joinedLinks.size()));
    }

    // A large check: 10,000 left and 10,000 joined (fewer in a small
    // community, which would otherwise run out of members to leave).
    const int largeChurn = std::min(10000, memberCount / 4);
    std::vector<double> largeTimes;
    for (int i = 0; i < 3; ++i) {
        const CheckRecord check = community.check(first.addDays(days + 1 + i), largeChurn);
        start = Clock::now();
        if (!store.record(check))
            std::fprintf(stderr, "%s\n", qPrintable(store.errorString()));
        largeTimes.push_back(msSince(start));
    }
    std::printf("| record() of %d events (3 times) | %.0f ms median | %.0f, %.0f, %.0f ms |\n", 2 * largeChurn,
                median(largeTimes), largeTimes[0], largeTimes[1], largeTimes[2]);
    store.close();
    return 0;
}
