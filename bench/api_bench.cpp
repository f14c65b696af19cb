// A large community watched through the network's API, the way the program
// does it: the fake site serves the API over real TLS with every answer held
// back 100 ms and at most 3 requests in any second (error 6 past it), the
// real wget downloads, and the real main window (with the member browser
// attached and shown, as the program has it) takes the first snapshot and
// then runs a check through its check runner (the background reading, the
// comparison by id, the confirmation of every change with groups.isMember,
// the snapshot's files, the history), each in a process of its own that
// starts as the program does (the saved snapshot loaded at start-up, on a
// worker). Measured: the first snapshot's and the check's reading time (from the check's start until the reading's last
// request is in), the whole check (with the confirmation and the files),
// the API requests as the site logged them, the longest pause of the main
// window's event loop (a 5 ms timer: wall clock, the GUI thread's processor
// time, and how much of the pause it was ready to run but other threads or
// processes had the processors), and the process's peak memory (VmHWM of the process that runs
// the windows, from their start; the site and wget run in processes of
// their own).
//
// Two runs a size:
// - quiet: between the first snapshot and a check 1 % of the members leave
//   (every hundredth) and as many join; the check must report exactly them,
//   and save the site's list. Twice: with the member browser attached and
//   shown (as the program has it), then with the main window alone.
// - churn: members leave (anywhere) and join (with new, larger ids) before
//   every API request about the community, during the first snapshot and
//   the check alike ("live_churn 250 250 1"). Counted: members there during
//   the whole reading who are missing from what it saved (first snapshot,
//   check), reported lines that the site's churn log does not confirm (a
//   leave of somebody who did not leave, or is back; a join of somebody who
//   did not join), and members saved who never were members.
//
// Run: build/bench/api_bench [--large] [<members>...] [--plain] [--churn "<live_churn ...>"] [--per-call]
//   100,000 members; --large adds 1,000,000, or the sizes given.
//   --plain: a key that may not call execute (the site refuses it with
//   error 28, as the API does a service key): the program reads with plain
//   calls; the quiet run then makes one check.
//   --churn: the churn run's changes instead of "live_churn 250 250 1 7";
//   --per-call: every call inside an execute counts as a request for them,
//   so that members come and go between the calls of one execute too.
//   --quiet-only, --churn-only: one of the two runs.
// Prints a markdown table.
#include "AccessKeyFile.h"
#include "AppContext.h"
#include "CheckRunner.h"
#include "CheckWindows.h"
#include "EventListModel.h"
#include "EventLoopWait.h"
#include "FakeSite.h"
#include "FreedMemory.h"
#include "GuiMeasures.h"
#include "MemberSource.h"
#include "RecordingUiServices.h"
#include "SettingsFile.h"
#include "SnapshotStore.h"
#include "Unit1.h"
#include "Unit3.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unordered_set>

using namespace kessamont;

namespace {

// The key the site accepts: a made-up one, never printed.
const QByteArray Key = "vk1.a.Kessamont-Bench-Key_7f3e9a1c";
const QString Community = QStringLiteral("club1");
constexpr int DelayMs = 100;
constexpr int RateLimit = 3;
constexpr const char *DefaultChurn = "live_churn 250 250 1 7";

// How the runs go (the command line's options).
struct Options
{
    bool plain = false;
    QByteArray churn = DefaultChurn;
    bool perCall = false;
    bool quiet = true;
    bool churnRun = true;
};
Options options;

// Member i's id and name: ids spread out, names as long as gui_bench's.
qint64 memberId(qint64 i)
{
    return 1000 + 3 * i + i % 2;
}

QByteArray memberName(qint64 i)
{
    return "Участник " + QByteArray::number(i) + " Сообщества";
}

// Writes the site's members file line by line, never the whole list in memory.
bool writeMembers(const FakeSite &site, qint64 members)
{
    QFile file(QDir(site.dataDir()).filePath(Community + QStringLiteral(".members")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk;
    for (qint64 i = 0; i < members; ++i) {
        chunk += "/id" + QByteArray::number(memberId(i)) + '\t' + memberName(i) + '\n';
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return file.error() == QFileDevice::NoError;
}

// The ids of a file of lines "/id<N>..." (a members file, or last_ids.txt).
std::unordered_set<qint64> idsOfFile(const QString &path)
{
    std::unordered_set<qint64> ids;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        const qsizetype end = line.indexOf('\t');
        line = (end < 0 ? line : line.left(end)).trimmed();
        if (const std::optional<qint64> id = memberIdOfLink(line))
            ids.insert(*id);
    }
    return ids;
}

struct ChurnIds
{
    std::unordered_set<qint64> left;
    std::unordered_set<qint64> joined;
};

ChurnIds churnIds(const QList<FakeSite::Change> &changes, qsizetype from = 0, qsizetype to = -1)
{
    ChurnIds ids;
    if (to < 0)
        to = changes.size();
    for (qsizetype i = from; i < to; ++i) {
        const std::optional<qint64> id = memberIdOfLink(changes[i].link);
        if (id)
            (changes[i].left ? ids.left : ids.joined).insert(*id);
    }
    return ids;
}

struct Phase
{
    qint64 readingMs = -1; // until the reading's last request was in
    qint64 totalMs = 0;
    qint64 longestGapMs = 0;
    double longestGapCpuMs = 0;
    double longestGapWaitMs = -1; // of the longest pause, runnable but without a processor
    qint64 peakKb = 0;
    qint64 residentAtStartKb = 0; // what the process held when the reading began
    qint64 readingRequests = 0;   // the reading's: the look-up's two and the member requests
    qint64 rereads = 0;
    // Counted by the site:
    int requests = 0; // API requests
    int refused = 0;  // of them answered with an error (6 past the rate)

    QByteArray toText() const
    {
        return QByteArray::number(readingMs) + ' ' + QByteArray::number(totalMs) + ' ' + QByteArray::number(longestGapMs)
               + ' ' + QByteArray::number(longestGapCpuMs) + ' ' + QByteArray::number(peakKb) + ' '
               + QByteArray::number(residentAtStartKb) + ' ' + QByteArray::number(readingRequests) + ' '
               + QByteArray::number(rereads) + ' ' + QByteArray::number(longestGapWaitMs);
    }
    static Phase fromText(const QByteArray &text)
    {
        const QList<QByteArray> f = text.trimmed().split(' ');
        Phase p;
        if (f.size() < 8)
            return p;
        p.readingMs = f[0].toLongLong();
        p.totalMs = f[1].toLongLong();
        p.longestGapMs = f[2].toLongLong();
        p.longestGapCpuMs = f[3].toDouble();
        p.peakKb = f[4].toLongLong();
        p.residentAtStartKb = f[5].toLongLong();
        p.readingRequests = f[6].toLongLong();
        p.rereads = f[7].toLongLong();
        p.longestGapWaitMs = f.value(8, "-1").toDouble();
        return p;
    }
};

// Runs the event loop until `done`, with the pause meter and the clocks of `phase`.
template <typename Done>
void measure(Phase &phase, BackgroundScrape &scrape, const std::function<bool()> &begin, Done done)
{
    GapMeter gaps;
    QElapsedTimer clock;
    const QMetaObject::Connection progress =
        QObject::connect(&scrape, &BackgroundScrape::progress, [&] { phase.readingMs = clock.elapsed(); });
    const QMetaObject::Connection finished =
        QObject::connect(&scrape, &BackgroundScrape::finished, [&](const ScrapeResult &result) {
            phase.readingRequests = 2 + result.pages; // the look-up: groups.getById, one member
            phase.rereads = result.rereads;
        });
    phase.residentAtStartKb = residentKb();
    gaps.start();
    clock.start();
    if (begin())
        waitInEventLoop(done);
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit); // what the finish queued runs as well
    loop.exec();
    phase.totalMs = clock.elapsed();
    gaps.stop();
    phase.peakKb = peakMemoryKb();
    phase.longestGapMs = gaps.longestMs();
    phase.longestGapCpuMs = gaps.longestCpuMs();
    phase.longestGapWaitMs = gaps.longestWaitMs();
    QObject::disconnect(progress);
    QObject::disconnect(finished);
}

// One run of the program in this process (its start-up as Program::start
// makes it, but for the setup dialog), on `folder` (settings, key and, for
// a check, the saved snapshot written before): the first snapshot ("first")
// or a check ("check"), with the member browser or without. Writes the
// figures to <side>/figures and the ids of a check's lines to <side>/lines
// ("L <id>" or "J <id>", "X <text>" for a check that did not end well).
int runProgram(const QString &what, const QDir &folder, const QDir &side, bool withBrowser)
{
    returnLargeBlocksWhenFreed(); // as the program's start does
    resetPeakMemory();
    // As the program starts: the key's file decides the source.
    AppContext context(folder);
    const accesskey::Read key = accesskey::read(context.file(accesskey::FileName));
    context.state.source =
        key.status == accesskey::Read::Status::Absent ? MemberSourceKind::Pages : MemberSourceKind::Api;
    context.state.accessKey = key.key;
    CheckWindows windows(context, withBrowser);
    TForm1 &form1 = windows.form1;
    if (windows.form3)
        windows.form3->show();
    Phase phase;
    QByteArray lines;
    if (what == QLatin1String("first")) {
        measure(phase, context.scrape, [&] { form1.checks().startUp(); return true; },
                [&] { return !form1.checks().takingFirstSnapshot(); });
        if (context.state.currentLinks.isEmpty() || readSnapshot(folder).source != MemberSourceKind::Api)
            lines += "X no first snapshot through the API\n";
    } else {
        form1.checks().startUp(); // the saved snapshot, loaded on a worker
        form1.checks().waitForLoad();
        QCoreApplication::processEvents();
        const int rowsBefore = form1.events().rowCount();
        bool checkFinished = false;
        const QMetaObject::Connection finished =
            QObject::connect(&form1.checks(), &CheckRunner::finished, [&] { checkFinished = true; });
        measure(phase, context.scrape, [&] { return form1.checks().start(); }, [&] { return checkFinished; });
        QObject::disconnect(finished);
        if (!checkFinished)
            lines += "X the check did not start\n";
        for (int row = rowsBefore; row < form1.events().rowCount(); ++row) {
            const QString text = form1.events().text(row);
            const std::optional<qint64> id = memberIdOfLink(form1.events().link(row));
            if (text.startsWith(QStringLiteral("---вышел ")) && id)
                lines += "L " + QByteArray::number(*id) + '\n';
            else if (text.startsWith(QStringLiteral("---вошел ")) && id)
                lines += "J " + QByteArray::number(*id) + '\n';
            else if (text.contains(QStringLiteral("не завершена")))
                lines += "X " + text.toUtf8() + '\n';
        }
    }
    QFile figures(side.filePath(QStringLiteral("figures")));
    QFile lineFile(side.filePath(QStringLiteral("lines")));
    const bool written = figures.open(QIODevice::WriteOnly) && figures.write(phase.toText()) > 0
                         && lineFile.open(QIODevice::WriteOnly) && lineFile.write(lines + "E\n") > 0;
    return written ? 0 : 1;
}

struct Lines
{
    QList<qint64> left;
    QList<qint64> joined;
    QString problem; // a check that did not end well, or no first snapshot
};

Lines readLines(const QDir &side)
{
    Lines lines;
    QFile file(side.filePath(QStringLiteral("lines")));
    if (!file.open(QIODevice::ReadOnly)) {
        lines.problem = QStringLiteral("the run left no lines");
        return lines;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("L "))
            lines.left.append(line.mid(2).toLongLong());
        else if (line.startsWith("J "))
            lines.joined.append(line.mid(2).toLongLong());
        else if (line.startsWith("X "))
            lines.problem = QString::fromUtf8(line.mid(2));
    }
    return lines;
}

QString seconds(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// One row of the table.
struct Row
{
    qint64 members = 0;
    QString changes;
    QString what;
    Phase phase;
    bool confirmation = false; // a check: its requests split
    QString lines = QString();
    QString missing = QString();
    QString unconfirmed = QString();
    QString strangers = QString();
    QString result = QString();

    void print() const
    {
        const Phase &p = phase;
        const QString requests = confirmation ? QStringLiteral("%1 (reading %2, confirmation %3)")
                                                    .arg(p.requests)
                                                    .arg(p.readingRequests)
                                                    .arg(p.requests - p.readingRequests)
                                              : QString::number(p.requests);
        const QString waited = p.longestGapWaitMs < 0 ? QString()
                                                      : QStringLiteral(", %1 ms waiting for a processor")
                                                            .arg(p.longestGapWaitMs, 0, 'f', 0);
        std::printf("| %lld | %s | %s | %s | %s | %s%s | %lld ms (%.1f ms CPU%s) | %.0f MB (%.0f MB as the reading "
                    "began) | %lld | %s | %s | %s | %s | %s |\n",
                    (long long)members, qPrintable(changes), qPrintable(what), qPrintable(seconds(p.readingMs)),
                    qPrintable(seconds(p.totalMs)), qPrintable(requests),
                    p.refused > 0 ? qPrintable(QStringLiteral(", %1 refused").arg(p.refused)) : "",
                    (long long)p.longestGapMs, p.longestGapCpuMs, qPrintable(waited), p.peakKb / 1024.0, p.residentAtStartKb / 1024.0,
                    (long long)p.rereads, qPrintable(lines), qPrintable(missing), qPrintable(unconfirmed),
                    qPrintable(strangers), qPrintable(result));
        std::fflush(stdout);
    }
};

// The site, the program's folder and the runs of the program against them.
class Bench
{
public:
    Bench(const QString &program, qint64 members)
        : m_program(program)
        , m_members(members)
    {
    }

    // The quiet run: false when it went wrong.
    bool quiet();
    // The run under churn.
    bool churn();

private:
    bool setUp(bool churn);
    // Runs the program in a process of its own; the phase with the site's count of requests.
    bool runProgram(const QString &what, bool withBrowser, Phase &phase, Lines &lines);
    QString membersFile() const { return QDir(m_site->dataDir()).filePath(Community + QStringLiteral(".members")); }
    QString side(const QString &name) const { return m_side->filePath(name); }
    std::unordered_set<qint64> saved() const
    {
        return idsOfFile(QDir(m_folder->path()).filePath(SnapshotLinksFile));
    }

    QString m_program;
    qint64 m_members;
    std::unique_ptr<FakeSite> m_site;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QTemporaryDir> m_side;
    QString m_problem;
};

bool Bench::setUp(bool churn)
{
    m_site = std::make_unique<FakeSite>(FakeSite::Api::OverTls);
    m_folder = std::make_unique<QTemporaryDir>();
    m_side = std::make_unique<QTemporaryDir>();
    if (!m_site->isRunning()) {
        m_problem = QStringLiteral("the fake site did not start: ") + m_site->error();
        return false;
    }
    m_site->routeProcessTraffic(); // for the program's processes too
    m_site->setApiConf("key " + Key + (options.plain ? " service" : "") + "\nrate_limit "
                       + QByteArray::number(RateLimit) + "\ndelay_ms " + QByteArray::number(DelayMs) + "\n"
                       + (options.perCall ? "churn_per_call\n" : ""));
    m_site->setConf(Community, churn ? options.churn + '\n' : QByteArray());
    const QDir folder(m_folder->path());
    QFile settingsFile(folder.filePath(settings::FileName));
    QString error;
    if (!writeMembers(*m_site, m_members) || !settingsFile.open(QIODevice::WriteOnly)
        || settingsFile.write("vk.com/club1\r\n3600000\r\n") < 0
        || !accesskey::write(folder.filePath(accesskey::FileName), Key, &error)) {
        m_problem = QStringLiteral("the site's or the program's files were not written ") + error;
        return false;
    }
    return QFile::copy(membersFile(), side(QStringLiteral("before-first.members")));
}

bool Bench::runProgram(const QString &what, bool withBrowser, Phase &phase, Lines &lines)
{
    QFile::remove(side(QStringLiteral("figures")));
    QFile::remove(side(QStringLiteral("lines")));
    // The site counts its 3 requests a second across processes; the limiter
    // of a program counts its own: a run begins a second after the last.
    QThread::msleep(1100);
    const qsizetype seen = m_site->apiRequests().size();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(m_program, {QStringLiteral("--program"), what, m_folder->path(), m_side->path(),
                            withBrowser ? QStringLiteral("browser") : QStringLiteral("main")});
    child.waitForFinished(-1);
    QFile figures(side(QStringLiteral("figures")));
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !figures.open(QIODevice::ReadOnly)) {
        lines.problem = QStringLiteral("the program's run failed");
        return false;
    }
    phase = Phase::fromText(figures.readAll());
    const QList<FakeSite::ApiRequest> requests = m_site->apiRequests();
    for (qsizetype i = seen; i < requests.size(); ++i) {
        ++phase.requests;
        phase.refused += requests[i].outcome.startsWith("ok") ? 0 : 1;
    }
    lines = readLines(QDir(m_side->path()));
    return lines.problem.isEmpty();
}

bool Bench::quiet()
{
    const QString changes = QStringLiteral("1 % left and 1 % joined before each check%1")
                                .arg(options.plain ? QStringLiteral(", execute refused: plain calls") : QString());
    Row first{m_members, changes, QStringLiteral("first snapshot"), {}};
    Lines lines;
    if (!setUp(false) || !runProgram(QStringLiteral("first"), true, first.phase, lines)) {
        first.result = QStringLiteral("WRONG: ") + m_problem + lines.problem;
        first.print();
        return false;
    }
    const qint64 firstSaved = qint64(saved().size());
    first.missing = QString::number(m_members - firstSaved);
    first.result = firstSaved == m_members ? QStringLiteral("ok") : QStringLiteral("WRONG");
    first.print();
    bool ok = firstSaved == m_members;

    // Two checks, each after 1 % left and 1 % joined.
    std::unordered_set<qint64> before = idsOfFile(membersFile());
    for (int round = 0; round < (options.plain ? 1 : 2); ++round) {
        const bool browser = round == 0;
        Row check{m_members, changes,
                  browser ? QStringLiteral("check, main window and member browser") : QStringLiteral("check, main window"),
                  {}, true};
        // Every hundredth member leaves; as many newcomers join.
        QFile file(membersFile());
        QByteArray text;
        if (file.open(QIODevice::ReadOnly))
            text = file.readAll();
        file.close();
        QByteArray out;
        out.reserve(text.size());
        qint64 index = 0;
        for (const QByteArray &line : text.split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            if (index++ % 100 != 50)
                out += line + '\n';
        }
        text.clear();
        for (qint64 j = 0; j < m_members / 100; ++j) {
            const qint64 i = m_members * (round + 1) + j;
            out += "/id" + QByteArray::number(memberId(i)) + '\t' + "Новый " + memberName(i) + '\n';
        }
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size()) {
            check.result = QStringLiteral("WRONG: the members file was not rewritten");
            check.print();
            return false;
        }
        file.close();
        out.clear();
        const std::unordered_set<qint64> now = idsOfFile(membersFile());
        if (!runProgram(QStringLiteral("check"), browser, check.phase, lines)) {
            check.result = QStringLiteral("WRONG: ") + lines.problem;
            check.print();
            return false;
        }
        qint64 wrong = 0;
        for (const qint64 id : lines.left)
            wrong += before.count(id) && !now.count(id) ? 0 : 1;
        for (const qint64 id : lines.joined)
            wrong += now.count(id) && !before.count(id) ? 0 : 1;
        const std::unordered_set<qint64> savedIds = saved();
        qint64 missing = 0;
        qint64 strangers = 0;
        for (const qint64 id : now)
            missing += savedIds.count(id) ? 0 : 1;
        for (const qint64 id : savedIds)
            strangers += now.count(id) ? 0 : 1;
        check.lines = QStringLiteral("%1 / %2").arg(lines.left.size()).arg(lines.joined.size());
        check.missing = QString::number(missing);
        check.unconfirmed = QString::number(wrong);
        check.strangers = QString::number(strangers);
        const bool right = wrong == 0 && missing == 0 && strangers == 0 && lines.left.size() == m_members / 100
                           && lines.joined.size() == m_members / 100;
        check.result = right ? QStringLiteral("ok") : QStringLiteral("WRONG");
        check.print();
        ok = ok && right;
        before = now;
    }
    return ok;
}

bool Bench::churn()
{
    const QString changes = QStringLiteral("\"%1\"%2%3")
                                .arg(QString::fromUtf8(options.churn))
                                .arg(options.perCall ? QStringLiteral(" before every call of an execute") : QString())
                                .arg(options.plain ? QStringLiteral(", execute refused: plain calls") : QString());
    Row first{m_members, changes, QStringLiteral("first snapshot"), {}};
    Lines lines;
    if (!setUp(true) || !runProgram(QStringLiteral("first"), true, first.phase, lines)) {
        first.result = QStringLiteral("WRONG: ") + m_problem + lines.problem;
        first.print();
        return false;
    }
    // Who was there as the first reading began and did not leave during it.
    const QList<FakeSite::Change> duringFirst = m_site->churnLog(Community);
    const ChurnIds firstChurn = churnIds(duringFirst);
    const std::unordered_set<qint64> firstSaved = saved();
    qint64 firstMissing = 0;
    for (const qint64 id : idsOfFile(side(QStringLiteral("before-first.members"))))
        firstMissing += firstChurn.left.count(id) || firstSaved.count(id) ? 0 : 1;
    first.missing = QString::number(firstMissing);
    first.lines = QStringLiteral("(%1 left, %2 joined during it)").arg(firstChurn.left.size()).arg(firstChurn.joined.size());
    first.result = firstMissing == 0 ? QStringLiteral("ok") : QStringLiteral("WRONG");
    first.print();

    const std::unordered_set<qint64> atCheck = idsOfFile(membersFile());
    Row check{m_members, changes, QStringLiteral("check, main window and member browser"), {}, true};
    if (!runProgram(QStringLiteral("check"), true, check.phase, lines)) {
        check.result = QStringLiteral("WRONG: ") + lines.problem;
        check.print();
        return false;
    }
    const QList<FakeSite::Change> changesSoFar = m_site->churnLog(Community);
    const ChurnIds all = churnIds(changesSoFar);
    const ChurnIds duringCheck = churnIds(changesSoFar, duringFirst.size());
    const std::unordered_set<qint64> now = idsOfFile(membersFile());
    const std::unordered_set<qint64> savedIds = saved();
    qint64 missing = 0;
    for (const qint64 id : atCheck)
        missing += duringCheck.left.count(id) || savedIds.count(id) ? 0 : 1;
    // A leave is true when the member left and is not back (those who join
    // get new ids); a join when he joined.
    qint64 unconfirmed = 0;
    for (const qint64 id : lines.left)
        unconfirmed += all.left.count(id) && !now.count(id) ? 0 : 1;
    for (const qint64 id : lines.joined)
        unconfirmed += all.joined.count(id) ? 0 : 1;
    const std::unordered_set<qint64> atFirst = idsOfFile(side(QStringLiteral("before-first.members")));
    qint64 strangers = 0;
    for (const qint64 id : savedIds)
        strangers += atFirst.count(id) || all.joined.count(id) ? 0 : 1;
    check.lines = QStringLiteral("%1 / %2 (%3 left, %4 joined during it)")
                      .arg(lines.left.size())
                      .arg(lines.joined.size())
                      .arg(duringCheck.left.size())
                      .arg(duringCheck.joined.size());
    check.missing = QString::number(missing);
    check.unconfirmed = QString::number(unconfirmed);
    check.strangers = QString::number(strangers);
    const bool right = missing == 0 && unconfirmed == 0 && strangers == 0 && !lines.left.isEmpty()
                       && (!lines.joined.isEmpty() || all.joined.empty());
    check.result = right ? QStringLiteral("ok") : QStringLiteral("WRONG");
    check.print();
    return right && firstMissing == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UiServices::install(std::make_unique<RecordingUiServices>()); // no modal box waits for anybody

    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--program"))
        return runProgram(args.value(1), QDir(args.value(2)), QDir(args.value(3)), args.value(4) == QLatin1String("browser"));

    QList<qint64> sizes;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QLatin1String("--large"))
            sizes = {100000, 1000000};
        else if (arg == QLatin1String("--plain"))
            options.plain = true;
        else if (arg == QLatin1String("--churn") && i + 1 < args.size())
            options.churn = args[++i].toUtf8();
        else if (arg == QLatin1String("--per-call"))
            options.perCall = true;
        else if (arg == QLatin1String("--quiet-only"))
            options.churnRun = false;
        else if (arg == QLatin1String("--churn-only"))
            options.quiet = false;
        else if (arg.toLongLong() > 0)
            sizes.append(arg.toLongLong());
    }
    if (sizes.isEmpty())
        sizes = {100000};
    std::printf("API at %d ms per answer, at most %d requests in any second, real wget over TLS; each run of the "
                "program in a process of its own\n\n",
                DelayMs, RateLimit);
    std::printf("| members | changes | run | reading (wall) | whole (wall) | API requests | longest pause of the "
                "main window (wall, GUI thread CPU, waiting for a processor) | peak memory (VmHWM) | batches read again | lines left / "
                "joined | missing of those there throughout | lines not confirmed | saved, never members | result |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int failures = 0;
    for (const qint64 size : sizes) {
        if (options.quiet)
            failures += Bench(app.applicationFilePath(), size).quiet() ? 0 : 1;
        if (options.churnRun)
            failures += Bench(app.applicationFilePath(), size).churn() ? 0 : 1;
    }
    std::printf("\nThe pages at the same sizes: a page every 45 members, ");
    for (const qint64 size : sizes)
        std::printf("%lld page requests for %lld members%s", (long long)((size + 44) / 45 + 1), (long long)size,
                    size == sizes.last() ? ".\n" : ", ");
    return failures == 0 ? 0 : 1;
}
