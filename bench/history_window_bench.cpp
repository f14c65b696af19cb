// How fast the history window answers with three years of a large
// community's history: a community of 100,000 members checked daily, 1,000
// leaving and 1,000 joining at each check (about 1,100 checks and 2.2 million
// events), written through HistoryStore::record, one transaction per check.
// Measures opening the window until the chart is painted, until the event
// list is loaded and painted, every key of a typed search until painted, the
// kind choice, the export of every row, and the memory of the loaded list.
// A plain program that prints markdown tables; no time is asserted.
//
// Run: build/bench/history_window_bench [checks, default 1100] [per side, default 1000]
//                                       [members, default 100000] [rounds, default 3] [folder]
// With a folder, the history is made there once and read again by later runs
// with the same folder; without one, in a temporary folder removed at the end.
#include "EventLoopWait.h"
#include "GuiMeasures.h"
#include "HistoryEventList.h"
#include "HistoryStore.h"
#include "HistoryWindow.h"
#include "RecordingUiServices.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <limits>
#include <random>
#include <vector>

#include <malloc.h>

using namespace kessamont;

namespace {

const QString Community = QStringLiteral("vk.com/club1");

const char *const Men[] = {"Александр", "Алексей", "Андрей", "Артём", "Борис", "Вадим", "Василий", "Виктор",
                           "Владимир", "Дмитрий", "Евгений", "Егор", "Иван", "Игорь", "Илья", "Кирилл",
                           "Максим", "Михаил", "Никита", "Николай", "Олег", "Павел", "Пётр", "Роман",
                           "Семён", "Сергей", "Степан", "Фёдор", "Юрий", "Ярослав"};
const char *const Women[] = {"Александра", "Алина", "Алёна", "Анастасия", "Анна", "Валентина", "Вера",
                             "Виктория", "Дарья", "Екатерина", "Елена", "Ирина", "Ксения", "Людмила",
                             "Марина", "Мария", "Надежда", "Наталья", "Ольга", "Полина", "Светлана",
                             "Софья", "Татьяна", "Юлия", "Яна"};
const char *const Surnames[] = {"Иванов", "Смирнов", "Кузнецов", "Попов", "Васильев", "Петров", "Соколов",
                                "Михайлов", "Новиков", "Фёдоров", "Морозов", "Волков", "Алексеев", "Лебедев",
                                "Семёнов", "Егоров", "Павлов", "Козлов", "Степанов", "Николаев", "Орлов",
                                "Андреев", "Макаров", "Никитин", "Захаров", "Зайцев", "Соловьёв", "Борисов",
                                "Яковлев", "Григорьев", "Романов", "Воробьёв", "Сергеев", "Кузьмин", "Фролов"};
const char *const Latin[] = {"Alex", "Maria", "John", "Kate", "Dmitry", "Olga", "Ivan", "Anna", "Max", "Nick"};

template <typename T, size_t N>
const T &pick(const T (&list)[N], std::mt19937 &random)
{
    return list[random() % N];
}

// The members of the community, and each check's leavers and newcomers.
class Community100k
{
public:
    explicit Community100k(int members)
    {
        m_members.reserve(size_t(members));
        for (int i = 0; i < members; ++i)
            m_members.push_back(newcomer());
    }

    CheckRecord check(const QDateTime &started, int perSide)
    {
        CheckRecord record;
        record.community = Community;
        record.started = started;
        record.ended = started.addSecs(240);
        record.completed = true;
        for (int i = 0; i < perSide; ++i) {
            // The one who leaves takes the place of the last member.
            const size_t at = m_random() % m_members.size();
            record.left.append(m_members[at]);
            m_members[at] = m_members.back();
            m_members.pop_back();
        }
        for (int i = 0; i < perSide; ++i) {
            m_members.push_back(newcomer());
            record.joined.append(m_members.back());
        }
        record.members = int(m_members.size());
        return record;
    }

private:
    HistoryEvent newcomer()
    {
        HistoryEvent member;
        const unsigned kind = m_random() % 100;
        if (kind < 4) {
            member.name = QStringLiteral("%1 %2%3").arg(pick(Latin, m_random), pick(Latin, m_random)).arg(m_random() % 1000);
        } else {
            const bool woman = m_random() % 2 == 0;
            member.name = QString::fromUtf8(woman ? pick(Women, m_random) : pick(Men, m_random)) + ' '
                + QString::fromUtf8(pick(Surnames, m_random)) + (woman ? QStringLiteral("а") : QString());
            if (kind < 8)
                member.name = member.name.toUpper();
        }
        const quint64 id = 100000 + m_nextId++ * 7;
        member.link = m_random() % 10 == 0 ? QStringLiteral("/user%1").arg(id) : QStringLiteral("/id%1").arg(id);
        return member;
    }

    std::mt19937 m_random{20261217};
    quint64 m_nextId = 0;
    std::vector<HistoryEvent> m_members;
};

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
    QPair<double, double> elapsedMs() const
    {
        return {double(wall.nsecsElapsed()) / 1e6, double(cpuNow() - cpuStart) / 1e6};
    }
};

// Returns once the widget is painted with what it holds now.
void paint(QWidget &widget)
{
    QCoreApplication::processEvents();
    widget.grab();
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int checks = argc > 1 ? QByteArray(argv[1]).toInt() : 1100;
    const int perSide = argc > 2 ? QByteArray(argv[2]).toInt() : 1000;
    const int members = argc > 3 ? QByteArray(argv[3]).toInt() : 100000;
    const int rounds = argc > 4 ? qMax(1, QByteArray(argv[4]).toInt()) : 3;
    QTemporaryDir temporary;
    const QDir folder(argc > 5 ? QString::fromLocal8Bit(argv[5]) : temporary.path());
    auto services = std::make_unique<RecordingUiServices>();
    RecordingUiServices *ui = services.get();
    UiServices::install(std::move(services));

    const QString file = folder.filePath(HistoryStore::fileName());
    if (!QFileInfo::exists(file)) {
        QElapsedTimer made;
        made.start();
        HistoryStore store(folder);
        if (!store.open()) {
            std::fprintf(stderr, "history not opened: %s\n", qPrintable(store.errorString()));
            return 1;
        }
        Community100k community(members);
        const QDateTime first = QDate::currentDate().addDays(-checks).startOfDay().addSecs(3 * 3600);
        for (int i = 0; i < checks; ++i)
            if (!store.record(community.check(first.addDays(i + 1), perSide))) {
                std::fprintf(stderr, "check not recorded: %s\n", qPrintable(store.errorString()));
                return 1;
            }
        std::printf("Made the history in %.1f s\n", double(made.elapsed()) / 1000);
    }
    std::printf("History window: %d checks of a %d-member community, %d left and %d joined each "
                "(history.sqlite %.0f MiB)\n\n",
                checks, members, perSide, perSide, double(QFileInfo(file).size()) / (1 << 20));

    {
        // What opening the file costs alone (the window opens two connections).
        Stopwatch watch;
        watch.restart();
        HistoryStore store(folder);
        store.open();
        const auto opened = watch.elapsedMs();
        watch.restart();
        const qsizetype read = store.checks(Community).size();
        const auto listed = watch.elapsedMs();
        std::printf("| Store step | Wall, ms | CPU, ms |\n|---|---|---|\n");
        std::printf("| open history.sqlite | %.1f | %.1f |\n", opened.first, opened.second);
        std::printf("| checks(): %lld readings | %.1f | %.1f |\n\n", qlonglong(read), listed.first, listed.second);
    }

    malloc_trim(0);
    const qint64 residentBefore = statusKb("VmRSS:");
    std::printf("| Step | Rows shown | Wall, ms | CPU, ms |\n|---|---|---|---|\n");
    auto row = [](const QString &step, qlonglong shown, QPair<double, double> took) {
        std::printf("| %s | %lld | %.1f | %.1f |\n", qPrintable(step), shown, took.first, took.second);
        std::fflush(stdout);
    };

    Stopwatch timer;
    timer.restart();
    HistoryWindow window(folder, Community);
    window.show();
    paint(window);
    row(QStringLiteral("construct and show until painted (list loading)"), window.shownEvents().count(),
        timer.elapsedMs());
    waitInEventLoop([&] { return !window.chart->readings().isEmpty() || !window.eventsLoading(); });
    paint(window);
    row(QStringLiteral("… until the chart is drawn (the store's open included)"), window.shownEvents().count(),
        timer.elapsedMs());
    window.waitForEvents();
    paint(window);
    row(QStringLiteral("… until the event list is loaded and painted"), window.shownEvents().count(),
        timer.elapsedMs());
    {
        double fastest = std::numeric_limits<double>::max();
        for (int round = 0; round < rounds; ++round) {
            timer.restart();
            window.chart->grab();
            fastest = qMin(fastest, timer.elapsedMs().first);
        }
        std::printf("| the chart alone, painted again | | %.1f | |\n", fastest);
    }
    const qint64 residentLoaded = statusKb("VmRSS:");
    qint64 listBytes = 0;
    if (const HistoryEventList *events = window.shownEvents().events.get()) {
        const MemberSnapshot &snapshot = events->snapshot();
        const auto lineBytes = [](const LineList &lines) {
            return lines.text().size() + lines.size() * qint64(sizeof(qsizetype));
        };
        listBytes = lineBytes(snapshot.names()) + lineBytes(snapshot.links()) + snapshot.keys().bytes.size()
            + qint64(snapshot.keys().offsets.size() * sizeof(qsizetype)) + qint64(events->kinds().size());
    }

    // A Cyrillic name typed letter by letter and deleted again, each key until
    // the list is painted; the best of the rounds.
    const QStringList texts{"А", "Ан", "Анн", "Анна", "Анна ", "Анна С", "Анна См", "Анна Смирнова",
                            "Анна С", "Анна", "А", "", "ё", "ёв", "", "ALEX", ""};
    std::vector<QPair<double, double>> best(size_t(texts.size()), {std::numeric_limits<double>::max(),
                                                                   std::numeric_limits<double>::max()});
    std::vector<qlonglong> shown(size_t(texts.size()));
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            timer.restart();
            window.searchEdit->setText(texts[i]);
            window.waitForEvents();
            paint(*window.eventTable); // what a key repaints: the chart stays as it was
            const auto took = timer.elapsedMs();
            best[size_t(i)] = {qMin(best[size_t(i)].first, took.first), qMin(best[size_t(i)].second, took.second)};
            shown[size_t(i)] = window.shownEvents().count();
        }
    }
    for (qsizetype i = 0; i < texts.size(); ++i)
        row(QStringLiteral("key → «%1»").arg(texts[i]), shown[size_t(i)], best[size_t(i)]);

    for (const int kind : {1, 2, 0}) {
        timer.restart();
        window.kindBox->setCurrentIndex(kind);
        window.waitForEvents();
        paint(*window.eventTable);
        row(QStringLiteral("choice → «%1»").arg(window.kindBox->currentText()), window.shownEvents().count(),
            timer.elapsedMs());
    }

    {
        QTemporaryDir out;
        const QString target = QDir(out.path()).filePath(QStringLiteral("history.csv"));
        ui->setNextFileName(target);
        timer.restart();
        window.exportCsv();
        row(QStringLiteral("export every row to CSV (%1 MiB)").arg(QFileInfo(target).size() >> 20),
            window.shownEvents().count(), timer.elapsedMs());
    }

    timer.restart();
    window.reload();
    window.waitForEvents();
    paint(window);
    row(QStringLiteral("reload after a check, until painted"), window.shownEvents().count(), timer.elapsedMs());

    std::printf("\nMemory: loading the list added %lld MiB to the process (the list itself %lld MiB: names, "
                "links, search keys, kinds; the rest the table and the heap); peak of the whole run %lld MiB\n",
                (residentLoaded - residentBefore) / 1024, listBytes >> 20, statusKb("VmHWM:") / 1024);
    UiServices::install(nullptr);
    return 0;
}
