// How fast the member browser answers with a large community: loading the
// snapshot, opening the window, and every key of a typed search, each until
// the window is painted; and the peak memory. Every state shown is compared
// with a plain one-change-at-a-time search over the files.
//
// Run: build/bench/browser_bench [members, default 1000000] [rounds of keys, default 3] [nocompare]
// With "nocompare" the plain search is left out, so that a profiler sees only
// the browser (perf record build/bench/browser_bench 1000000 20 nocompare).
#include "AppContext.h"
#include "CaseFolding.h"
#include "CheckReporter.h"
#include "CheckRunner.h"
#include "GuiMeasures.h"
#include "SequentialSearch.h"
#include "TextFiles.h"
#include "TextPrimitives.h"
#include "Unit3.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <functional>
#include <ctime>
#include <limits>
#include <optional>
#include <thread>

#include <malloc.h>

using namespace kessamont;

namespace {

class QuietReporter final : public CheckReporter
{
public:
    void appendEvent(const QByteArray &, const QByteArray &) override {}
    bool isTrayIconShown() const override { return false; }
    void showBalloon(const QString &) override {}
    void showMessage(const QString &) override {}
    void showSnapshot() override
    {
        if (onShowSnapshot)
            onShowSnapshot();
    }
    void showError(const QString &, const QString &) override {}
    void requestEnd() override {}

    std::function<void()> onShowSnapshot;
};

// Names as a Russian community has them: first name and surname in the
// matching form, now and then in capitals, in Latin letters, with a
// patronymic or a nickname.
QPair<QByteArrayList, QByteArrayList> makeMembers(int count)
{
    const QStringList men{"Александр", "Алексей", "Андрей", "Артём", "Борис", "Вадим", "Валерий", "Василий",
                          "Виктор", "Владимир", "Дмитрий", "Евгений", "Егор", "Иван", "Игорь", "Илья",
                          "Кирилл", "Константин", "Максим", "Михаил", "Никита", "Николай", "Олег", "Павел",
                          "Пётр", "Роман", "Семён", "Сергей", "Степан", "Тимофей", "Фёдор", "Юрий", "Ярослав"};
    const QStringList women{"Александра", "Алина", "Алёна", "Анастасия", "Анна", "Валентина", "Вера",
                            "Виктория", "Галина", "Дарья", "Екатерина", "Елена", "Елизавета", "Ирина",
                            "Ксения", "Любовь", "Людмила", "Маргарита", "Марина", "Мария", "Надежда",
                            "Наталья", "Ольга", "Полина", "Светлана", "Софья", "Татьяна", "Юлия", "Яна"};
    const QStringList surnames{"Иванов", "Смирнов", "Кузнецов", "Попов", "Васильев", "Петров", "Соколов",
                               "Михайлов", "Новиков", "Фёдоров", "Морозов", "Волков", "Алексеев", "Лебедев",
                               "Семёнов", "Егоров", "Павлов", "Козлов", "Степанов", "Николаев", "Орлов",
                               "Андреев", "Макаров", "Никитин", "Захаров", "Зайцев", "Соловьёв", "Борисов",
                               "Яковлев", "Григорьев", "Романов", "Воробьёв", "Сергеев", "Кузьмин", "Фролов",
                               "Александров", "Дмитриев", "Королёв", "Гусев", "Киселёв", "Ильин", "Максимов",
                               "Поляков", "Сорокин", "Виноградов", "Ковалёв", "Белов", "Медведев", "Антонов",
                               "Тарасов", "Жуков", "Баранов", "Филиппов", "Комаров", "Давыдов", "Беляев"};
    const QStringList latin{"Alex", "Maria", "John", "Kate", "Dmitry", "Olga", "Ivan", "Anna", "Max", "Nick"};
    QRandomGenerator random(20261216);
    auto pick = [&random](const QStringList &from) { return from.at(random.bounded(from.size())); };

    QPair<QByteArrayList, QByteArrayList> members;
    members.first.reserve(count);
    members.second.reserve(count);
    for (int i = 0; i < count; ++i) {
        const bool woman = random.bounded(2) == 0;
        QString name;
        const int kind = random.bounded(100);
        if (kind < 4) {
            name = pick(latin) + ' ' + pick(latin) + QString::number(random.bounded(1000));
        } else {
            name = (woman ? pick(women) : pick(men)) + ' ' + pick(surnames) + (woman ? "а" : "");
            if (kind < 8)
                name = name.toUpper();
            else if (kind < 12)
                name += QStringLiteral(" (%1)").arg(pick(latin));
        }
        members.first.append(name.toUtf8());
        members.second.append(random.bounded(10) == 0 ? "/user" + QByteArray::number(i)
                                                      : "/id" + QByteArray::number(100000 + i * 7));
    }
    return members;
}

bool sameAsShown(const TForm3 &form, const SequentialSearch &expected)
{
    const MemberView &view = form.shownView();
    if (view.count() != expected.names.size() || form.ListFiltered() != expected.filtered
        || form.ShownLinks() != expected.links)
        return false;
    for (qsizetype row = 0; row < view.count(); ++row)
        if (view.snapshot->names().at(view.entry(row)) != expected.names.at(row))
            return false;
    // What the view itself gets for the first and the last row.
    const QAbstractItemModel *model = form.ListBox1->model();
    if (model->rowCount() != expected.names.size())
        return false;
    for (int row : {0, model->rowCount() - 1})
        if (row >= 0 && model->index(row, 0).data().toString() != QString::fromUtf8(expected.names.at(row)))
            return false;
    return true;
}

// Runs a step of the plain search on a thread of its own, so that its million
// small blocks come from another malloc arena. Freed on the GUI thread's heap,
// glibc would tidy them up (consolidate them) at the next large allocation or
// release there, that is inside the browser's next timed step.
template <typename Step>
void apart(Step &&step)
{
    std::thread(std::forward<Step>(step)).join();
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// CPU time of the whole process (GUI thread and worker): on a machine shared
// with other work it shows what the wall-clock time would be on an idle one.
qint64 cpuNow()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Stopwatch
{
    QElapsedTimer wall;
    qint64 cpuStart = 0;
    void restart()
    {
        cpuStart = cpuNow();
        wall.restart();
    }
    QPair<qint64, qint64> elapsed() const { return {wall.nsecsElapsed(), cpuNow() - cpuStart}; }
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int members = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 3;
    const bool compare = !(argc > 3 && QByteArray(argv[3]) == "nocompare");

    QTemporaryDir dir;
    {
        const auto lists = makeMembers(members);
        files::writeLines(dir.filePath(QStringLiteral("settings.isf")), {"vk.com/club1", "3600000"});
        files::writeLines(dir.filePath(SnapshotNamesFile), lists.first);
        files::writeLines(dir.filePath(SnapshotLinksFile), lists.second);
    }

    AppContext context{QDir(dir.path())};
    QuietReporter reporter;
    TForm3 form(context);
    // The browser gets its snapshot as in the program: loaded by the check runner.
    CheckRunner runner(context, reporter);
    runner.setPrepareBrowserSnapshot(true);
    QObject::connect(&runner, &CheckRunner::snapshotLoadStarted, &form, &TForm3::ShowLoading);
    reporter.onShowSnapshot = [&] { form.ShowSnapshot(runner.takeWrittenSnapshot()); };
    SequentialSearch expected(dir.path());
    malloc_trim(0); // the generated lists go back to the system, so that what the load adds shows
    const qint64 memoryBefore = statusKb("VmHWM:");
    const qint64 residentBefore = statusKb("VmRSS:");

    std::printf("Member browser, %d members (last.txt %lld bytes)\n\n", members,
                QFile(dir.filePath(SnapshotNamesFile)).size());
    std::printf("| Step | Shown | Wall, ms | CPU, ms | Same as one by one |\n|---|---|---|---|---|\n");
    bool allSame = true;
    auto row = [&](const QString &step, qlonglong shown, QPair<qint64, qint64> took, bool same) {
        std::printf("| %s | %lld | %.1f | %.1f | %s |\n", qPrintable(step), shown, ms(took.first),
                    ms(took.second), same ? "yes" : "NO");
        std::fflush(stdout);
    };
    auto check = [&] {
        if (!compare)
            return true;
        const bool same = sameAsShown(form, expected);
        allSame = allSame && same;
        return same;
    };

    Stopwatch timer;
    timer.restart();
    runner.startUp();
    form.waitForSnapshot();
    const auto loaded = timer.elapsed();
    form.shownView().snapshot->keys(); // the folding on the worker has ended
    const qint64 residentLoaded = statusKb("VmRSS:");
    if (compare)
        apart([&] { expected.showSnapshot(); });
    row(QStringLiteral("load (at start-up)"), form.shownView().count(), loaded, check());

    timer.restart();
    form.show();
    QCoreApplication::processEvents();
    form.grab(); // lays out and paints the whole window
    const auto opened = timer.elapsed();
    row(QStringLiteral("open until painted"), form.shownView().count(), opened, check());

    // Typing, deleting, clearing, texts that match nobody. The machine may be
    // shared: the sequence runs several times, and each step's best time counts.
    const QStringList texts{"", "и", "ив", "ива", "иван", "ивано", "иванов", "иванова", "иванов", "ивано",
                            "иван", "ива", "ив", "и", "", "С", "Се", "Сер", "Серг", "Серге", "Сергей",
                            "Сергейq", "", "a", "al", "ale", "alex", "", "Щщщ", "", "ё", "ёж", "ё", "", "в",
                            " ", "Ольга Морозова", "Ольга Морозов", ""};
    QList<QPair<qint64, qint64>> best(texts.size(), {std::numeric_limits<qint64>::max(),
                                                     std::numeric_limits<qint64>::max()});
    QList<qlonglong> shown(texts.size());
    QList<bool> same(texts.size(), true);
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            timer.restart();
            form.Edit1->setText(texts[i]);
            form.waitForSearch();
            QCoreApplication::processEvents();
            form.grab();
            const auto took = timer.elapsed();
            best[i] = {qMin(best[i].first, took.first), qMin(best[i].second, took.second)};
            if (compare)
                apart([&] { expected.change(texts[i]); });
            same[i] = same[i] && check();
            shown[i] = form.shownView().count();
        }
    }
    for (qsizetype i = 0; i < texts.size(); ++i)
        row(QStringLiteral("key → «%1»").arg(texts[i]), shown[i], best[i], same[i]);

    // After a check: the files are read and compared with the lists in memory.
    form.Edit1->setText(QStringLiteral("иван"));
    form.waitForSearch();
    if (compare)
        apart([&] { expected.change(QStringLiteral("иван")); });
    timer.restart();
    form.ShowSnapshot();
    QCoreApplication::processEvents();
    form.grab();
    const auto afterCheck = timer.elapsed();
    if (compare)
        apart([&] { expected.showSnapshot(); });
    row(QStringLiteral("ShowSnapshot after a check"), form.shownView().count(), afterCheck, check());

    // The search passes alone, without the window: the whole list, and lists
    // narrowed by a first letter. Best of the rounds.
    {
        std::printf("\n| Search pass alone | Rows before | Rows kept | Wall, ms | CPU, ms | Wall in two halves, ms "
                    "| CPU in two halves, ms |\n|---|---|---|---|---|---|---|\n");
        QThreadPool helper;
        helper.setMaxThreadCount(1);
        const MemberSnapshot &snapshot = *form.shownView().snapshot;
        const QList<QPair<QString, QString>> passes{{"", "и"},  {"", "в"},   {"", "С"},  {"", "ё"},
                                                    {"", "Щщщ"}, {"", "Ольга Морозова"}, {"и", "ив"},
                                                    {"С", "Се"}, {"в", "ва"}, {"a", "al"}};
        for (const auto &[before, text] : passes) {
            const std::optional<MemberRows> narrowed =
                before.isEmpty() ? std::nullopt
                                 : std::optional<MemberRows>(filterRows(snapshot, nullptr, SearchKey(before.toUtf8())));
            const QByteArray key = SearchKey(text.toUtf8());
            const qint64 never = std::numeric_limits<qint64>::max();
            QPair<qint64, qint64> fastest[2]{{never, never}, {never, never}};
            size_t kept = 0;
            for (int round = 0; round < rounds; ++round) {
                for (int split = 0; split < 2; ++split) {
                    Stopwatch watch;
                    watch.restart();
                    const size_t found =
                        filterRows(snapshot, narrowed ? &*narrowed : nullptr, key, nullptr, split ? &helper : nullptr)
                            .size();
                    const auto took = watch.elapsed();
                    allSame = allSame && (round + split == 0 || found == kept);
                    kept = found;
                    fastest[split] = {qMin(fastest[split].first, took.first), qMin(fastest[split].second, took.second)};
                }
            }
            std::printf("| «%s» after «%s» | %lld | %zu | %.1f | %.1f | %.1f | %.1f |\n", qPrintable(text),
                        qPrintable(before), narrowed ? qlonglong(narrowed->size()) : qlonglong(snapshot.size()),
                        kept, ms(fastest[0].first), ms(fastest[0].second), ms(fastest[1].first),
                        ms(fastest[1].second));
        }
    }

    // The parts of the load, one by one.
    {
        std::printf("\n| Part of the load | Wall, ms | CPU, ms |\n|---|---|---|\n");
        auto part = [](const char *name, QPair<qint64, qint64> took) {
            std::printf("| %s | %.1f | %.1f |\n", name, ms(took.first), ms(took.second));
        };
        Stopwatch watch;
        watch.restart();
        const QByteArray content = files::readAll(dir.filePath(SnapshotNamesFile)).value_or(QByteArray());
        part("read last.txt", watch.elapsed());
        watch.restart();
        QByteArrayList names = text::splitLines(content);
        part("split last.txt into lines", watch.elapsed());
        watch.restart();
        const bool same = text::sameLines(content, names);
        part("compare last.txt with the lines in memory", watch.elapsed());
        watch.restart();
        MemberSnapshot snapshot(names, {});
        snapshot.keys();
        part("fold every name (search keys)", watch.elapsed());
        watch.restart();
        names = QByteArrayList();
        part("free the lines", watch.elapsed());
        allSame = allSame && same;
    }

    std::printf("\nMemory: the browser's load added %lld MiB (snapshot lists, search keys, view); peak of "
                "the whole run %lld MiB (with the one-by-one search's own copies), %lld MiB before the load "
                "(generating the members)\n",
                (residentLoaded - residentBefore) / 1024, statusKb("VmHWM:") / 1024, memoryBefore / 1024);
    if (compare)
        std::printf("Every state shown equals the one-by-one search: %s\n", allSame ? "yes" : "NO");
    else
        std::printf("Not compared with the one-by-one search (nocompare)\n");
    return allSame ? 0 : 1;
}
