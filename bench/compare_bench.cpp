// How long the comparison of a check takes for large communities, next to
// the plain rule (every name searched for in the other list's joined text),
// and whether both give the same lines. Prints a markdown table.
//
// Run: build/bench/compare_bench            10k, 50k, 100k members
//      build/bench/compare_bench --large    also 1M members
//      --plain-up-to N                      plain rule up to N members (default 50000)
// COMPARE_BENCH_ONLY=<members> and COMPARE_BENCH_KIND=realistic|worst narrow
// the run down, e.g. for a profiler; COMPARE_BENCH_RUNS=<n> takes the fastest
// of n runs (5 up to 100k members, else 1), for a machine that is busy.
// Times are the processor time of the thread, so that other work on the
// machine does not count.
//
// Below the table, crafted names side by side with ordinary ones at 10k and
// 20k members: names made to fall on one slot of the comparison's hash
// table as it was without a seed (their unseeded hashes agree in the low 16
// bits), which made its cost grow with the square of their number.
// COMPARE_BENCH_CRAFTED=0 leaves them out, =only runs them alone.
#include "RussianFirstNames.h"
#include "MemberCheck.h"
#include "NamePresence.h"

#include <QByteArrayList>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <time.h>
#include <vector>

using namespace kessamont;

namespace {

using benchnames::FemaleFirst;
using benchnames::MaleFirst;
// Surnames are a root and an ending; the female form adds "а" (or turns
// "ский" into "ская"), so many female names hold the male one inside.
const char *const Roots[] = {
    "Петр", "Иван", "Смирн", "Кузнец", "Попов", "Васил", "Соколов", "Михайл", "Новик", "Фёдор",
    "Морозов", "Волк", "Алексе", "Лебед", "Семён", "Егор", "Павл", "Козл", "Степан", "Николае",
    "Орл", "Андре", "Макар", "Никит", "Захар", "Зайц", "Солов", "Борис", "Яковл", "Григорь",
    "Роман", "Воробь", "Сергее", "Кузьмин", "Фрол", "Александр", "Дмитри", "Королёв", "Гусев", "Киселёв",
    "Ильин", "Максим", "Поляк", "Сорок", "Виноград", "Ковал", "Белов", "Медвед", "Антон", "Тарас",
    "Жук", "Баран", "Фил", "Комар", "Широк", "Галк", "Грач", "Дуб", "Крыл", "Лис",
};
const char *const Endings[] = {"ов", "ев", "ин", "ский", "енко", "ук", "ович", "ых", "ко", "ан"};

class Community
{
public:
    explicit Community(unsigned seed)
        : m_random(seed)
    {
    }

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_random); }

    // "Имя Фамилия", now and then with a second surname or a nickname.
    QByteArray realisticName()
    {
        const bool female = pick(2) == 0;
        QByteArray name = female ? FemaleFirst[pick(std::size(FemaleFirst))] : MaleFirst[pick(std::size(MaleFirst))];
        if (pick(40) == 0)
            return name; // just a first name, "Ян" among them
        name += ' ';
        name += surname(female);
        if (pick(25) == 0)
            name += "-" + surname(female);
        if (pick(30) == 0)
            name += " (" + QByteArray(MaleFirst[pick(std::size(MaleFirst))]).left(4 + 2 * pick(3)) + ")";
        return name;
    }

    // A name that changed: either a fresh name or a small change of an
    // existing one, which mostly leaves it inside or around another.
    QByteArray changedName(const QByteArrayList &existing)
    {
        const QByteArray &base = existing[pick(int(existing.size()))];
        switch (pick(6)) {
        case 0:
            return base + "а"; // "Иван Петров" becomes "Иван Петрова"
        case 1:
            return base.endsWith("а") ? base.chopped(2) : base + "ич";
        case 2:
            return "Ян";
        default:
            return realisticName();
        }
    }

    // Names that occur nowhere else: a unique number of fixed width after the name.
    QByteArray uniqueName()
    {
        return realisticName() + " " + QByteArray::number(1000000 + m_next++);
    }

    QByteArray link() { return "/id" + QByteArray::number(m_next++ + 100000000); }

private:
    QByteArray surname(bool female)
    {
        QByteArray s = Roots[pick(std::size(Roots))];
        const QByteArray ending = Endings[pick(std::size(Endings))];
        if (female && ending == "ский")
            return s + "ская";
        s += ending;
        if (female && (ending == "ов" || ending == "ев" || ending == "ин"))
            s += "а";
        return s;
    }

    std::mt19937 m_random;
    int m_next = 0;
};

struct Input
{
    QByteArrayList snapshot, previousLinks, current, currentLinks;
};

// The comparison's hash as it was before it took a seed, which the crafted
// names are made against.
constexpr std::uint64_t Odd = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t Final = 0xbf58476d1ce4e5b9ull;

std::uint64_t unseededStep(std::uint64_t h, std::uint64_t chunk)
{
    h = (h ^ chunk) * Odd;
    return h ^ (h >> 29);
}

std::uint32_t unseededHash(const QByteArray &text)
{
    std::uint64_t h = std::uint64_t(text.size()) * Odd;
    for (qsizetype at = 0; at < text.size(); at += 8) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, text.constData() + at, std::size_t(std::min<qsizetype>(8, text.size() - at)));
        h = unseededStep(h, chunk);
    }
    return std::uint32_t((h * Final) >> 32);
}

constexpr std::uint32_t CraftedBits = 0xffff; // the slot of a table of 65,536: up to 32,768 entries
constexpr std::uint32_t CraftedSlot = 0x2a5b;

// `count` names whose unseeded hashes agree in CraftedBits: a realistic
// name, a blank and digits, so long that its last eight bytes are digits and
// the hash's last chunk. Made by trying those digits: about 65,536 tries a
// name, each one step of the hash from the state after the rest.
QByteArrayList craftedNames(int count)
{
    Community community(4242);
    std::uint32_t fourDigits[10000];
    for (int i = 0; i < 10000; ++i) {
        const QByteArray digits = QByteArray::number(i).rightJustified(4, '0');
        std::memcpy(&fourDigits[i], digits.constData(), 4);
    }
    QByteArrayList names;
    names.reserve(count);
    QSet<QByteArray> heads;
    while (names.size() < count) {
        // A hundred names from each beginning, for many different people.
        QByteArray head = community.realisticName() + ' ' + QByteArray::number(1 + community.pick(9));
        while (head.size() % 8 != 0)
            head += char('0' + community.pick(10));
        if (heads.contains(head))
            continue; // the same names again
        heads.insert(head);
        std::uint64_t h = std::uint64_t(head.size() + 8) * Odd;
        for (qsizetype at = 0; at < head.size(); at += 8) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, head.constData() + at, 8);
            h = unseededStep(h, chunk);
        }
        int fromHead = 0;
        for (int a = 0; a < 10000 && fromHead < 100 && names.size() < count; ++a) {
            for (int b = 0; b < 10000; ++b) {
                const std::uint64_t chunk = fourDigits[a] | std::uint64_t(fourDigits[b]) << 32;
                if ((std::uint32_t((unseededStep(h, chunk) * Final) >> 32) & CraftedBits) != CraftedSlot)
                    continue;
                QByteArray name = head;
                name.append(reinterpret_cast<const char *>(&chunk), 8);
                names.append(name);
                if (++fromHead == 100 || names.size() == count)
                    break;
            }
        }
    }
    for (const QByteArray &name : names)
        if ((unseededHash(name) & CraftedBits) != CraftedSlot) {
            std::fprintf(stderr, "a crafted name misses its slot: %s\n", name.constData());
            std::exit(1);
        }
    return names;
}

// n members of `pool` (crafted names), 1 % churn as in makeInput: the
// current list loses some and gains as many of the pool's further names.
Input makeCraftedInput(int n, double churn, const QByteArrayList &pool)
{
    Community community(unsigned(n) * 17);
    Input in;
    const int changes = int(n * churn);
    int next = 0;
    int link = 100000000;
    for (int i = 0; i < n; ++i) {
        in.snapshot.append(pool[next++]);
        in.previousLinks.append("/id" + QByteArray::number(link++));
    }
    std::vector<char> leaves(n, 0);
    for (int k = 0; k < changes; ++k)
        leaves[community.pick(n)] = 1;
    std::vector<char> joinsBefore(n, 0);
    for (int k = 0; k < changes; ++k)
        joinsBefore[community.pick(n)] += 1;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < joinsBefore[i]; ++j) {
            in.current.append(pool[next++]);
            in.currentLinks.append("/id" + QByteArray::number(link++));
        }
        if (!leaves[i]) {
            in.current.append(in.snapshot[i]);
            in.currentLinks.append(in.previousLinks[i]);
        }
    }
    return in;
}

// A snapshot of n members; the current list loses churn of them and gains as
// many new ones, spread through the list.
Input makeInput(int n, double churn, bool worst)
{
    Community community(unsigned(n) * 31 + unsigned(churn * 1000) + (worst ? 7 : 0));
    Input in;
    in.snapshot.reserve(n);
    in.previousLinks.reserve(n);
    for (int i = 0; i < n; ++i) {
        in.snapshot.append(worst ? community.uniqueName() : community.realisticName());
        in.previousLinks.append(community.link());
    }
    const int changes = int(n * churn);
    std::vector<char> leaves(n, 0);
    for (int k = 0; k < changes; ++k)
        leaves[community.pick(n)] = 1;
    std::vector<char> joinsBefore(n, 0);
    for (int k = 0; k < changes; ++k)
        joinsBefore[community.pick(n)] += 1;
    in.current.reserve(n + changes);
    in.currentLinks.reserve(n + changes);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < joinsBefore[i]; ++j) {
            in.current.append(worst ? community.uniqueName() : community.changedName(in.snapshot));
            in.currentLinks.append(community.link());
        }
        if (!leaves[i]) {
            in.current.append(in.snapshot[i]);
            in.currentLinks.append(in.previousLinks[i]);
        }
    }
    return in;
}

QByteArrayList linesOf(const MemberChanges &changes)
{
    QByteArrayList lines;
    for (const EventLine &line : changes.left)
        lines.append(line.text);
    for (const EventLine &line : changes.joined)
        lines.append(line.text);
    return lines;
}

// The rule as it reads: every name searched for in the joined text.
QByteArrayList plainRule(const Input &in)
{
    const auto side = [](const QByteArray &prefix, const QByteArrayList &names, const QByteArrayList &links,
                         const QByteArrayList &other, QByteArrayList &out) {
        QByteArray joined;
        for (const QByteArray &entry : other)
            joined += entry + "\r\n";
        for (qsizetype i = 0; i < names.size(); ++i)
            if (names[i].isEmpty() || joined.indexOf(names[i]) < 0)
                out.append(prefix + names[i] + " (" + (i < links.size() ? links[i] : QByteArray()) + ")");
    };
    QByteArrayList lines;
    side("---вышел ", in.snapshot, in.previousLinks, in.current, lines);
    side("---вошел ", in.current, in.currentLinks, in.snapshot, lines);
    return lines;
}

// The processor time of this thread: other work on a shared machine does
// not count in it, as it would in the time on the clock.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double secondsOf(const std::function<void()> &work)
{
    const double start = threadSeconds();
    work();
    return threadSeconds() - start;
}

// Resident memory of the process (kB): now, and at its highest since the last reset.
long statusKb(const char *field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

void resetPeakRss()
{
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QByteArray formatTime(double seconds)
{
    if (seconds < 0)
        return "–";
    if (seconds < 1)
        return QByteArray::number(seconds * 1000, 'f', 1) + " ms";
    return QByteArray::number(seconds, 'f', 2) + " s";
}

QByteArray formatMb(double bytes)
{
    return QByteArray::number(bytes / (1024.0 * 1024.0), 'f', 1) + " MB";
}

// One row of the table: the comparison of `in` (the fastest of a few runs
// up to 100k members), the plain rule beside it up to `plainUpTo`.
void measure(int n, double churn, const char *kind, const Input &in, int plainUpTo)
{
    // The program holds its lists in one buffer each: made here, outside the
    // measured time, as the reading makes them.
    const LineList snapshot(in.snapshot), previousLinks(in.previousLinks), current(in.current),
        currentLinks(in.currentLinks);

    int runs = n <= 100000 ? 5 : 1;
    if (const char *more = std::getenv("COMPARE_BENCH_RUNS"))
        runs = std::max(1, std::atoi(more));
    MemberChanges changes;
    double best = 1e9;
    long rssRise = 0;
    for (int run = 0; run < runs; ++run) {
        changes = {};
        resetPeakRss();
        const long before = statusKb("VmRSS:");
        best = std::min(best, secondsOf([&] { changes = compareMembers(snapshot, previousLinks, current, currentLinks); }));
        rssRise = std::max(rssRise, statusKb("VmHWM:") - before);
    }
    absentNames(snapshot, current);
    const std::size_t structures = lastAbsentNamesPeakBytes();

    double plain = -1;
    QByteArray equal = "–";
    if (n <= plainUpTo) {
        QByteArrayList expected;
        plain = secondsOf([&] { expected = plainRule(in); });
        equal = expected == linesOf(changes) ? "yes" : "NO";
    }
    const QByteArray ratio = plain < 0 ? "–" : QByteArray::number(plain / best, 'f', 0) + "×";
    std::printf("| %d | %d %% | %s | %s | %s | %s | %s | %s | %s |\n", n, int(churn * 100), kind,
                formatTime(best).constData(), formatTime(plain).constData(), ratio.constData(), equal.constData(),
                formatMb(double(structures)).constData(), formatMb(double(rssRise) * 1024).constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    bool large = false;
    int plainUpTo = 50000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else if (std::strcmp(argv[i], "--plain-up-to") == 0 && i + 1 < argc)
            plainUpTo = std::atoi(argv[++i]);
    }
    std::vector<int> sizes = {10000, 50000, 100000};
    const char *only = std::getenv("COMPARE_BENCH_ONLY");
    if (only)
        sizes = {std::atoi(only)};
    if (large)
        sizes.push_back(1000000);
    const char *kindOnly = std::getenv("COMPARE_BENCH_KIND");

    const char *crafted = std::getenv("COMPARE_BENCH_CRAFTED");
    if (crafted && std::strcmp(crafted, "only") == 0)
        sizes.clear();
    else
        std::printf("| members | churn | kind | new (CPU) | plain (CPU) | plain / new | equal | structures at peak | RSS rise |\n"
                    "|--:|--:|---|--:|--:|--:|---|--:|--:|\n");
    for (const int n : sizes) {
        for (const double churn : {0.01, 0.10}) {
            for (const bool worst : {false, true}) {
                if (kindOnly && (std::strcmp(kindOnly, "worst") == 0) != worst)
                    continue;
                measure(n, churn, worst ? "worst" : "realistic", makeInput(n, churn, worst), plainUpTo);
            }
        }
    }

    // Crafted names against ordinary ones, side by side.
    if ((crafted && std::strcmp(crafted, "0") == 0) || only || kindOnly)
        return 0;
    const std::vector<int> craftedSizes = {10000, 20000};
    const double craftedChurn = 0.01;
    const double start = threadSeconds();
    const QByteArrayList pool = craftedNames(int(craftedSizes.back() * (1 + 2 * craftedChurn)) + 1);
    std::fprintf(stderr, "crafted %lld names in %.1f s\n", static_cast<long long>(pool.size()), threadSeconds() - start);
    std::printf("\nCrafted names (their unseeded hashes agree in the low 16 bits) against ordinary ones:\n\n");
    std::printf("| members | churn | kind | new (CPU) | plain (CPU) | plain / new | equal | structures at peak | RSS rise |\n");
    std::printf("|--:|--:|---|--:|--:|--:|---|--:|--:|\n");
    for (const int n : craftedSizes) {
        measure(n, craftedChurn, "realistic", makeInput(n, craftedChurn, false), plainUpTo);
        measure(n, craftedChurn, "crafted", makeCraftedInput(n, craftedChurn, pool), plainUpTo);
    }
    return 0;
}
