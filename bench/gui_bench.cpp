// How long the main window's event loop stands still during a whole check of a
// large community, how long the event list takes a check's lines, and the
// process's peak memory. Runs on the offscreen platform.
//
//   build/bench/gui_bench                      20,000 members, 20,000 lines
//   build/bench/gui_bench 100000 1000000       the sizes given
//   build/bench/gui_bench --lines 20000 ...    lines appended in one batch
//
// The first-snapshot row: the same windows on a folder with the settings
// only, until the first snapshot is written and shown.
//
// The start-up row: the windows created in the program's order (all but the
// setup dialog, whose probe downloads) on a folder with the snapshot saved,
// until the main window has been painted and the event loop is free, and
// until the snapshot loaded on a worker thread is in the state and the
// browser, with the longest gap of the event loop meanwhile. Where the build
// keeps the community's history, the same again beside a history of three
// years (a check a day, 1,000 leaving and 1,000 joining at each: 2.2 million
// events, about 150 MB), with the moment its opening (which checks the whole
// file) has ended behind the window.
//
// Every size runs in a process of its own, so that the peak memory (VmHWM) is
// that of one check: the peak is reset once the generated snapshot files are
// written, so it is that of the program (windows, start-up and check). The reading's downloader is a stand-in that writes
// generated member pages at once: the measurement is of the program, not of
// the network. Of the members, 1 % leave and as many join, so that a check of
// a million members reports 20,000 lines.
#include "AppContext.h"
#include "CheckRunner.h"
#include "CheckWindows.h"
#include "EventLoopWait.h"
#include "Downloader.h"
#include "GuiMeasures.h"
#include "ScratchFiles.h"
#include "SnapshotStore.h"
#include "TextFiles.h"
#include "RecordingUiServices.h"
#include "Unit1.h"
#include "Unit3.h"
#include "Unit4.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#ifdef KESSAMONT_WITH_HISTORY
#include "HistoryStore.h"
#include <sqlite3.h>
#endif

#include <algorithm>
#include <cstdio>
#include <random>

using namespace kessamont;

namespace {

const int PerPage = 50;

QByteArray memberName(qsizetype i)
{
    return "Участник " + QByteArray::number(i) + " Сообщества"; // no name is part of another
}

QByteArray memberLink(qsizetype i)
{
    return "/id" + QByteArray::number(i);
}

// Writes the member pages of the current list as the mobile site lays them out.
class GeneratedPages final : public Downloader
{
public:
    GeneratedPages(const QDir &folder, qsizetype members, qsizetype churn)
        : m_folder(folder)
        , m_members(members)
        , m_churn(churn)
    {
    }

    DownloadOutcome download(const DownloadRequest &request) override
    {
        QByteArray content;
        const qsizetype at = request.url.indexOf("&offset=");
        if (at >= 0)
            content = page(request.url.mid(at + 8).toLongLong()); // the members from that offset, as the site has it
        else
            content = "<html><body>ok</body></html>\n"; // the connectivity probe
        write(request.pageFile, content);
        if (!request.logFile.isEmpty())
            write(request.logFile, "HTTP request sent, awaiting response... 200 OK\n");
        DownloadOutcome outcome;
        outcome.status = DownloadOutcome::Status::Finished;
        outcome.exitCode = 0;
        return outcome;
    }

private:
    void write(const QString &name, const QByteArray &content) const
    {
        QFile file(m_folder.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }

    QByteArray page(qsizetype first) const
    {
        const qsizetype count = std::clamp<qsizetype>(m_members - first, 0, PerPage);
        QByteArray html = "<html><body><div class=\"basis\"><h4 class=\"slim_header\">Участники</h4>\n";
        for (qsizetype p = first; p < first + count; ++p) {
            // The first `churn` members of the snapshot have left, and as
            // many new ones come at the end.
            const qsizetype i = p + m_churn;
            html += "<a href=\"" + memberLink(i) + "\" class=\"inline_item\"><div class=\"ii_img\">"
                    "<img src=\"/a.png\"></div><div class=\"ii_body\"><span class=\"ii_owner\">" + memberName(i)
                    + "</span><div class=\"ii_sub\">онлайн</div></div></a>\n";
        }
        if (count > 0)
            html += "<div class=\"ii_body\"><b>Пригласить друзей</b></div>\n";
        else
            html += "<div>Ни одного участника не найдено.</div>\n";
        return html + "</div></body></html>\n";
    }

    QDir m_folder;
    qsizetype m_members;
    qsizetype m_churn;
};

void writeText(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// Writes the saved snapshot of members 0 .. n-1 and the settings.
void saveMembers(const QDir &folder, qsizetype members)
{
    // Written as the program writes them.
    {
        LineList names, links;
        names.reserve(members, members * memberName(members).size());
        links.reserve(members, members * memberLink(members).size());
        for (qsizetype i = 0; i < members; ++i) {
            names.append(memberName(i));
            links.append(memberLink(i));
        }
        writeText(folder.filePath(SnapshotNamesFile), names.text());
        writeText(folder.filePath(SnapshotLinksFile), links.text());
    }
    QFile settingsFile(folder.filePath(QStringLiteral("settings.isf")));
    if (settingsFile.open(QIODevice::WriteOnly))
        settingsFile.write("vk.com/club1\r\n3600000\r\n");
}

#ifdef KESSAMONT_WITH_HISTORY
// A history of `days` daily checks of a community of 100,000 members, 1,000
// leaving and 1,000 joining at each, in the program's own file (its schema
// made by HistoryStore), written in one transaction: what years of checks
// leave behind, made in seconds. False when it could not be written.
bool writeYearsOfHistory(const QDir &folder, const QByteArray &community, int days)
{
    {
        HistoryStore store(folder);
        if (!store.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(store.errorString()));
            return false;
        }
    }
    static const char *const First[] = {"Александр", "Алексей", "Анна", "Борис", "Вера", "Дмитрий", "Екатерина",
                                        "Иван", "Ирина", "Мария", "Никита", "Ольга", "Пётр", "Светлана", "Юлия"};
    static const char *const Last[] = {"Иванов", "Смирнова", "Кузнецов", "Попова", "Васильев", "Петрова",
                                       "Соколов", "Михайлова", "Новиков", "Фёдорова", "Морозов", "Волкова"};
    sqlite3 *db = nullptr;
    const QByteArray path = folder.filePath(HistoryStore::fileName()).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt *check = nullptr, *event = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO checks(community, started, ended, kind, completed, members, left_count, "
                       "joined_count, first_event, last_event) VALUES(?1, ?2, ?3, 0, 1, 100000, ?4, ?4, ?5, ?6)",
                       -1, &check, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO events(id, check_id, kind, name, link) VALUES(?1, ?2, ?3, ?4, ?5)", -1,
                       &event, nullptr);
    std::mt19937 random(20261218);
    const int perSide = 1000;
    const qint64 day = 24 * 3600 * 1000LL;
    const qint64 first = QDateTime(QDate(2024, 1, 1), QTime(9, 0)).toMSecsSinceEpoch();
    qint64 eventId = 1;
    bool ok = check && event;
    for (int d = 0; ok && d < days; ++d) {
        sqlite3_bind_text(check, 1, community.constData(), int(community.size()), SQLITE_STATIC);
        sqlite3_bind_int64(check, 2, first + d * day);
        sqlite3_bind_int64(check, 3, first + d * day + 600000);
        sqlite3_bind_int(check, 4, perSide);
        sqlite3_bind_int64(check, 5, eventId);
        sqlite3_bind_int64(check, 6, eventId + 2 * perSide - 1);
        ok = sqlite3_step(check) == SQLITE_DONE;
        sqlite3_reset(check);
        const qint64 checkId = sqlite3_last_insert_rowid(db);
        for (int i = 0; ok && i < 2 * perSide; ++i) {
            const QByteArray name = QByteArray(First[random() % std::size(First)]) + ' ' + Last[random() % std::size(Last)];
            const QByteArray link = "/id" + QByteArray::number(100000000 + qint64(random() % 900000000));
            sqlite3_bind_int64(event, 1, eventId++);
            sqlite3_bind_int64(event, 2, checkId);
            sqlite3_bind_int(event, 3, i < perSide ? 0 : 1);
            sqlite3_bind_text(event, 4, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(event, 5, link.constData(), int(link.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(event) == SQLITE_DONE;
            sqlite3_reset(event);
        }
    }
    sqlite3_finalize(check);
    sqlite3_finalize(event);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        std::fprintf(stderr, "history not written: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db); // the WAL goes into the file
    return ok;
}
#endif

struct CheckFigures
{
    qint64 totalMs = 0;
    qint64 longestGapMs = 0;
    double longestGapCpuMs = 0;
    qint64 peakKb = 0;
    int lines = 0;
    bool ok = false;
};

CheckFigures measureCheck(qsizetype members, bool withBrowser)
{
    CheckFigures figures;
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const qsizetype churn = members / 100;

    saveMembers(folder, members); // members 0 .. n-1
    resetPeakMemory();

    AppContext context(folder, [folder, members, churn](const std::atomic_bool *) {
        return std::make_unique<GeneratedPages>(folder, members, churn);
    });
    CheckWindows windows(context, withBrowser);
    TForm1 &form1 = windows.form1;
    const std::unique_ptr<TForm3> &form3 = windows.form3;
    form1.checks().startUp();
    form1.checks().waitForLoad();
    if (form3)
        form3->show();
    QCoreApplication::processEvents();
    const int linesBefore = form1.events().rowCount();

    GapMeter gaps;
    QEventLoop loop;
    QObject::connect(&form1.checks(), &CheckRunner::finished, &loop, [&loop] {
        QTimer::singleShot(0, &loop, &QEventLoop::quit); // what the finish queued runs as well
    });
    QElapsedTimer total;
    QTimer::singleShot(0, &loop, [&] {
        gaps.start();
        total.start();
        if (!form1.checks().start())
            loop.quit();
    });
    loop.exec();
    figures.totalMs = total.elapsed();
    gaps.stop();
    figures.longestGapMs = gaps.longestMs();
    figures.longestGapCpuMs = gaps.longestCpuMs();
    figures.peakKb = peakMemoryKb();
    figures.lines = form1.events().rowCount() - linesBefore;
    figures.ok = context.state.snapshotNames.size() == members && figures.lines == 2 * churn + 2; // check line, left, joined, separator
    return figures;
}

// Notes the first paint of a window.
class PaintSpy : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// The windows created in the program's order, as Program::start does it but
// for the setup dialog, without the timers' checks: the start-up alone.
struct StartedWindows
{
    explicit StartedWindows(AppContext &context, QObject *paintSpy = nullptr)
        : form1(context)
        , form3(context)
    {
        form1.Timer1->stop();
        form1.Timer2->stop();
        if (paintSpy)
            form1.installEventFilter(paintSpy);
        form1.FormCreate();
        form1.showAtStartUp();
        form1.setMemberBrowser(&form3);
        form1.checks().startUp();
        form1.updateReadingState();
        form1.setAboutDialog(&form4);
    }

    TForm1 form1;
    TForm3 form3;
    TForm4 form4;
};

struct StartupFigures
{
    qint64 shownMs = 0;   // main window painted, event loop free
    qint64 historyOpenMs = -1; // the history's opening ended (-1: no history)
    qint64 historyBytes = 0;
    double shownCpuMs = 0;
    qint64 loadedMs = 0;  // the snapshot in the state and the browser
    qint64 longestGapMs = 0;
    double longestGapCpuMs = 0;
    bool ok = false;
};

StartupFigures measureStartup(qsizetype members, bool withHistory)
{
    StartupFigures figures;
    QTemporaryDir dir;
    const QDir folder(dir.path());
    saveMembers(folder, members);
#ifdef KESSAMONT_WITH_HISTORY
    if (withHistory) {
        if (!writeYearsOfHistory(folder, "vk.com/club1", 3 * 365 + 1))
            return figures;
        figures.historyBytes = QFileInfo(folder.filePath(HistoryStore::fileName())).size();
    }
#else
    Q_UNUSED(withHistory);
#endif
    AppContext context(folder, [folder, members](const std::atomic_bool *) {
        return std::make_unique<GeneratedPages>(folder, members, 0);
    });

    QElapsedTimer clock;
    clock.start();
    const double cpu = threadCpuMs();
    // As Program::start does it, but for the setup dialog.
    recoverSnapshot(folder);
    removeScratchFiles(folder);
    PaintSpy paints;
    StartedWindows windows(context, &paints);
    TForm1 &form1 = windows.form1;
    TForm3 &form3 = windows.form3;

    // The event loop runs: first the showing and the painting.
    GapMeter gaps;
    gaps.start();
    while (!paints.painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit); // and the loop is free again
    loop.exec();
    figures.shownMs = clock.elapsed();
    figures.shownCpuMs = threadCpuMs() - cpu;

    form3.waitForSnapshot();
    figures.loadedMs = clock.elapsed();
    QTimer::singleShot(0, &loop, &QEventLoop::quit); // what the hand-over queued runs as well
    loop.exec();
#ifdef KESSAMONT_WITH_HISTORY
    if (withHistory) {
        waitInEventLoop([&form1] { return !form1.historyOpening(); });
        figures.historyOpenMs = clock.elapsed();
    }
#endif
    gaps.stop();
    figures.longestGapMs = gaps.longestMs();
    figures.longestGapCpuMs = gaps.longestCpuMs();
    figures.ok = context.state.snapshotNames.size() == members && context.state.currentLinks.size() == members
        && form3.shownView().count() == members && !form1.checks().snapshotLoading();
    return figures;
}

// The first snapshot of a community that has none: the windows created in
// the program's order on a folder with the settings only, until the snapshot
// is written, in the state and shown by the browser.
struct FirstSnapshotFigures
{
    qint64 totalMs = 0;
    qint64 longestGapMs = 0;
    double longestGapCpuMs = 0;
    qint64 peakKb = 0;
    bool ok = false;
};

FirstSnapshotFigures measureFirstSnapshot(qsizetype members)
{
    FirstSnapshotFigures figures;
    QTemporaryDir dir;
    const QDir folder(dir.path());
    writeText(folder.filePath(QStringLiteral("settings.isf")), "vk.com/club1\r\n3600000\r\n");
    resetPeakMemory();
    AppContext context(folder, [folder, members](const std::atomic_bool *) {
        return std::make_unique<GeneratedPages>(folder, members, 0);
    });

    GapMeter gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    StartedWindows windows(context);
    TForm1 &form1 = windows.form1;
    TForm3 &form3 = windows.form3;
    form3.show();
    waitInEventLoop([&] { return !form1.checks().takingFirstSnapshot(); });
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit); // what the finish queued runs as well
    loop.exec();
    figures.totalMs = clock.elapsed();
    gaps.stop();
    figures.longestGapMs = gaps.longestMs();
    figures.longestGapCpuMs = gaps.longestCpuMs();
    figures.peakKb = peakMemoryKb();
    figures.ok = context.state.snapshotNames.size() == members && context.state.currentLinks.size() == members
        && form3.shownView().count() == members
        && files::readAll(folder.filePath(SnapshotNamesFile)).value_or(QByteArray()) == context.state.snapshotNames.text();
    return figures;
}

struct AppendFigures
{
    qint64 appendMs = 0; // the call itself
    qint64 shownMs = 0;  // with the layout and the painting that follow
    double appendCpuMs = 0;
    double shownCpuMs = 0;
};

AppendFigures measureAppend(int lines, int alreadyThere)
{
    QTemporaryDir dir;
    AppContext context{QDir(dir.path())};
    TForm1 form1(context);
    form1.Timer1->stop();
    form1.Timer2->stop();
    form1.show();
    const auto batch = [](int count, int from) {
        QList<EventLine> out;
        out.reserve(count + 1);
        for (int i = from; i < from + count; ++i)
            out.append({"---вошел " + memberName(i) + " (" + memberLink(i) + ")", memberLink(i)});
        out.append(EventLine());
        return out;
    };
    if (alreadyThere > 0) {
        form1.appendEvents(batch(alreadyThere, 0));
        QCoreApplication::processEvents();
    }
    const QList<EventLine> check = batch(lines, alreadyThere);
    AppendFigures figures;
    QElapsedTimer clock;
    clock.start();
    const double cpu = threadCpuMs();
    form1.appendEvents(check);
    figures.appendMs = clock.elapsed();
    figures.appendCpuMs = threadCpuMs() - cpu;
    QCoreApplication::processEvents();
    form1.ListBox3->viewport()->repaint();
    figures.shownMs = clock.elapsed();
    figures.shownCpuMs = threadCpuMs() - cpu;
    return figures;
}

int runChild(const QStringList &args)
{
    if (args.value(0) == QLatin1String("startup") || args.value(0) == QLatin1String("startup-history")) {
        const qsizetype members = args.value(1).toLongLong();
        const bool withHistory = args.value(0) == QLatin1String("startup-history");
        const StartupFigures f = measureStartup(members, withHistory);
        const QString history = withHistory ? QStringLiteral(", beside a three-year history of %1 MB (opened at %2 ms)")
                                                  .arg(double(f.historyBytes) / (1024 * 1024), 0, 'f', 1)
                                                  .arg(f.historyOpenMs)
                                            : QString();
        std::printf("| start-up: main window painted and event loop free (snapshot loaded at %lld ms%s) | %lld members "
                    "| %lld ms | %lld ms | %.1f ms (start-up %.1f ms) | 0 | %.1f MB | %s |\n",
                    (long long)f.loadedMs, qPrintable(history), (long long)members, (long long)f.shownMs,
                    (long long)f.longestGapMs, f.longestGapCpuMs, f.shownCpuMs, peakMemoryKb() / 1024.0,
                    f.ok ? "ok" : "WRONG RESULT");
        return f.ok ? 0 : 1;
    }
    if (args.value(0) == QLatin1String("first")) {
        const qsizetype members = args.value(1).toLongLong();
        const FirstSnapshotFigures f = measureFirstSnapshot(members);
        std::printf("| first snapshot at start-up, main window and member browser | %lld members | %lld ms | %lld ms "
                    "| %.1f ms | 0 | %.1f MB | %s |\n",
                    (long long)members, (long long)f.totalMs, (long long)f.longestGapMs, f.longestGapCpuMs,
                    f.peakKb / 1024.0, f.ok ? "ok" : "WRONG RESULT");
        return f.ok ? 0 : 1;
    }
    if (args.value(0) == QLatin1String("check")) {
        const qsizetype members = args.value(1).toLongLong();
        const bool browser = args.value(2) == QLatin1String("browser");
        const CheckFigures f = measureCheck(members, browser);
        std::printf("| whole check, %s | %lld members | %lld ms | %lld ms | %.1f ms | %d | %.1f MB | %s |\n",
                    browser ? "main window and member browser" : "main window", (long long)members,
                    (long long)f.totalMs, (long long)f.longestGapMs, f.longestGapCpuMs, f.lines,
                    f.peakKb / 1024.0, f.ok ? "ok" : "WRONG RESULT");
        return f.ok ? 0 : 1;
    }
    const int lines = args.value(1).toInt();
    const int there = args.value(2).toInt();
    const AppendFigures f = measureAppend(lines, there);
    std::printf("| one batch of event lines into a list of %d lines | %d lines | %lld ms (call %lld ms) "
                "| %lld ms | %.1f ms (call %.1f ms) | %d | %.1f MB | ok |\n",
                there, lines, (long long)f.shownMs, (long long)f.appendMs, (long long)f.shownMs, f.shownCpuMs,
                f.appendCpuMs, lines + 1, peakMemoryKb() / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UiServices::install(std::make_unique<RecordingUiServices>()); // no modal box waits for anybody

    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--child"))
        return runChild(args.mid(1));

    int lines = 20000;
    QList<qsizetype> sizes;
    bool browser = true;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--lines") && i + 1 < args.size())
            lines = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--no-browser"))
            browser = false;
        else
            sizes.append(args.at(i).toLongLong());
    }
    if (sizes.isEmpty())
        sizes.append(20000);

    std::printf("| what | size | total (wall) | longest GUI gap (wall) | longest GUI gap (GUI thread CPU) "
                "| event lines | peak memory (VmHWM) | result |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    const auto child = [&app](const QStringList &childArgs) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(app.applicationFilePath(), QStringList{QStringLiteral("--child")} + childArgs);
        process.waitForFinished(-1);
        return process.exitCode();
    };
    int failures = 0;
    failures += child({QStringLiteral("append"), QString::number(lines), QStringLiteral("0")}) != 0;
    failures += child({QStringLiteral("append"), QString::number(lines), QString::number(10 * lines)}) != 0;
    for (const qsizetype size : sizes) {
        failures += child({QStringLiteral("startup"), QString::number(size)}) != 0;
#ifdef KESSAMONT_WITH_HISTORY
        failures += child({QStringLiteral("startup-history"), QString::number(size)}) != 0;
#endif
        failures += child({QStringLiteral("first"), QString::number(size)}) != 0;
        failures += child({QStringLiteral("check"), QString::number(size), QStringLiteral("main")}) != 0;
        if (browser)
            failures += child({QStringLiteral("check"), QString::number(size), QStringLiteral("browser")}) != 0;
    }
    return failures == 0 ? 0 : 1;
}
