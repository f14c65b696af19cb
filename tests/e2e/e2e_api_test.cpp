// The built program with the network's API as its source, end to end:
// driven like a user on a private X server with a tray (tests/gui/with-tray.sh)
// and read back as a screen reader reads it (tests/e2e/with-a11y.sh,
// Accessibility.h), against the fake site's API over real TLS through the
// real wget, which trusts the test's authority through the test's wgetrc.
// - The setup dialog refuses a revoked key and a community that hides its
//   members with their reasons, by "Проверить" and by "Начать слежку!", and
//   saves nothing.
// - The setup with the API and a good key: "Проверить" shows the community's
//   name and member count, the registration, the restart, the first snapshot
//   (/id<number> links, last_source.txt); then members leave and join on the
//   site during a check, whose lines are exactly the confirmed changes, and
//   a quiet check after which the files are the site's list.
// Throughout, the key is in no file of the program's folder but its own
// (0600), not in what the program prints, and on no command line or in no
// environment of the wget runs (sampled while they run).

#include "Accessibility.h"
#include "ApiDriver.h"
#include "FakeSite.h"
#include "ProgramDriver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace e2e;

namespace {

const QString SetupTitle = QStringLiteral("Kessamont - Настройки");
const QString Community = QStringLiteral("apiclub");
const QByteArray CommunityName = "Клуб «Сквозной»";

QPoint centre(const a11y::Node &node)
{
    return node.extents.center();
}

bool clickAt(const QPoint &point)
{
    int rc = -1;
    xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
             QStringLiteral("click"), QStringLiteral("1")},
            &rc);
    return rc == 0;
}

// A node of the setup dialog by its role and name.
std::optional<a11y::Node> setupItem(const QString &role, const QString &name)
{
    return a11y::find(a11y::window(SetupTitle), role, [&](const QString &n) { return n == name; });
}

// What the setup dialog shows beside "Начать слежку!" (the community found).
QString foundText()
{
    const auto found = a11y::find(a11y::window(SetupTitle), QStringLiteral("label"),
                                  [](const QString &n) { return n.startsWith(QStringLiteral("Сообщество «")); });
    return found ? found->name : QString();
}

// The text of the error box titled `caption` (its label), empty while there is none.
QString boxText(const QString &caption)
{
    const QList<a11y::Node> box = a11y::window(caption);
    QStringList texts;
    for (const a11y::Node &n : box)
        if (n.role == QStringLiteral("label") && !n.name.isEmpty())
            texts.append(n.name);
    return texts.join(QLatin1Char('\n'));
}

} // namespace

class ApiEndToEnd : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSite> site;
    std::unique_ptr<QTemporaryDir> folder;
    QTemporaryDir work; // the program's console output
    QString program;
    std::unique_ptr<WgetWatch> watch;
    std::mutex watchedMutex;
    QString watchedProgram; // whose wget runs the watch follows
    const Members club = community(130, 500, "Участник");

    QString file(const QString &name) const { return QDir(folder->path()).filePath(name); }
    QString outputFile() const { return QDir(work.path()).filePath(QStringLiteral("output.txt")); }

    // Starts the program in the folder from another current directory, its
    // console output (and that of the instances it restarts into) into
    // output.txt.
    void start(QProcess &process)
    {
        process.setProgram(program);
        process.setWorkingDirectory(QDir::rootPath());
        process.setStandardOutputFile(outputFile(), QIODevice::Append);
        process.setStandardErrorFile(outputFile(), QIODevice::Append);
        process.start();
        QVERIFY(process.waitForStarted(30000));
    }

    // The setup dialog of a first run: the address typed, the API chosen, the
    // key pasted. Keys that go astray are typed again, as a user would.
    void fillInSetup(const QString &address, const QByteArray &key)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!windowsTitled(SetupTitle).isEmpty(), StepMs);
        const QString setup = windowsTitled(SetupTitle).first();
        QTRY_VERIFY_WITH_TIMEOUT(setupItem(QStringLiteral("radio button"), QStringLiteral("VK API (ключ доступа)")),
                                 StepMs);
        bool filled = false;
        for (int attempt = 0; attempt < 3 && !filled; ++attempt) {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), setup});
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), setup, QStringLiteral("196"),
                     QStringLiteral("98"), QStringLiteral("click"), QStringLiteral("1")});
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), address});
            QVERIFY(clickAt(centre(*setupItem(QStringLiteral("radio button"), QStringLiteral("VK API (ключ доступа)")))));
            // The key's row shows once the API is chosen.
            const auto keyField = [] {
                return setupItem(QStringLiteral("text"), QStringLiteral("Ключ доступа:"));
            };
            if (!waitFor([&] { return keyField() && !keyField()->extents.isEmpty(); }, 10000))
                continue;
            QVERIFY(toClipboard(key));
            QVERIFY(clickAt(centre(*keyField())));
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace"),
                     QStringLiteral("ctrl+v")});
            filled = waitFor([&] { return a11y::characterCount(*keyField()) == key.size(); }, 5000)
                && a11y::text(*setupItem(QStringLiteral("text"), QStringLiteral("Ссылка на группу"))) == address;
        }
        const auto addressField = setupItem(QStringLiteral("text"), QStringLiteral("Ссылка на группу"));
        const auto keyField = setupItem(QStringLiteral("text"), QStringLiteral("Ключ доступа:"));
        QVERIFY2(filled, qPrintable(QStringLiteral("the address \"%1\", the key of %2 characters; the dialog:\n%3")
                                        .arg(addressField ? a11y::text(*addressField) : QStringLiteral("?"))
                                        .arg(keyField ? a11y::characterCount(*keyField) : -1)
                                        .arg(a11y::names(a11y::window(SetupTitle)).join(QLatin1Char('\n')))));
    }

    // Presses the setup dialog's button `caption`.
    void press(const QString &caption)
    {
        const auto button = setupItem(QStringLiteral("push button"), caption);
        QVERIFY2(button, qPrintable(caption));
        QVERIFY(clickAt(centre(*button)));
    }

    // The error box `caption` comes up with a text that holds `reason`, and
    // goes with Enter.
    void expectErrorBox(const QString &caption, const QString &reason)
    {
        QVERIFY2(waitFor([&] { return !windowsTitled(caption).isEmpty(); }, StepMs),
                 qPrintable(QStringLiteral("no box \"%1\"; the screen:\n%2").arg(caption, screenContents())));
        QTRY_VERIFY_WITH_TIMEOUT(!boxText(caption).isEmpty(), StepMs);
        const QString text = boxText(caption);
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY(!holdsAKey(text.toUtf8()));
        QVERIFY(pressEnterOn(windowsTitled(caption).first()));
    }

    void verifyKeyKeptSecret()
    {
        QCOMPARE(filesHoldingAKey(folder->path(), true), QStringList());
        if (QFile::exists(file(QStringLiteral("access_key.dat")))) {
            QCOMPARE(modeOf(file(QStringLiteral("access_key.dat"))), 0600);
            QVERIFY(readFile(file(QStringLiteral("access_key.dat"))).contains(GoodKey));
        }
        QVERIFY2(!holdsAKey(readFile(outputFile())), "the program printed a key");
        QCOMPARE(watch->leaks(), 0);
    }

    // The journal's lines since `from` bytes, once the check begun there has ended.
    QByteArray checkFrom(qsizetype from)
    {
        const auto ended = [&] {
            const QByteArray journal = readFile(file(QStringLiteral("history.log")));
            return journal.size() > from && lastCheckEnded(journal.mid(from));
        };
        if (!waitFor(ended, StepMs))
            return {};
        return readFile(file(QStringLiteral("history.log"))).mid(from);
    }

    // The box that sums a check up, beside the main window: its text.
    static QString summaryText()
    {
        for (const auto &[service, path] : a11y::children(QStringLiteral("org.a11y.atspi.Registry"), a11y::RootPath)) {
            for (const auto &[windowService, windowPath] : a11y::children(service, path)) {
                QList<a11y::Node> nodes;
                a11y::collect(windowService, windowPath, nodes, 0);
                if (nodes.first().name != MainTitle)
                    continue;
                const auto text = a11y::find(nodes, QStringLiteral("label"), [](const QString &n) {
                    return n.startsWith(QStringLiteral("Проверка завершена!"));
                });
                if (text)
                    return text->name;
            }
        }
        return {};
    }

    // The event list's lines as the main window shows them.
    static QStringList eventList()
    {
        const QList<a11y::Node> main = a11y::window(MainTitle);
        QStringList out;
        for (const a11y::Node &n : main)
            if (n.role == QStringLiteral("list item"))
                out.append(n.name);
        return out;
    }

    // Presses "Проверка" in the main window `main`; the check's journal and
    // its summary, dismissed.
    QByteArray runCheck(const QString &main)
    {
        const qsizetype from = readFile(file(QStringLiteral("history.log"))).size();
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("48"),
                 QStringLiteral("19"), QStringLiteral("click"), QStringLiteral("1")});
        const QByteArray lines = checkFrom(from);
        if (lines.isEmpty() || !waitFor([] { return mainWindowWithBox().has_value(); }, StepMs))
            return {};
        return lines;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server with a tray: run through tests/gui/with-tray.sh");
        QVERIFY2(a11y::bus().isConnected(), "no accessibility bus: run through tests/e2e/with-a11y.sh");
        // The registry is up before the first program asks for it.
        a11y::children(QStringLiteral("org.a11y.atspi.Registry"), a11y::RootPath);
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        QVERIFY(work.isValid());

        site = std::make_unique<FakeSite>(FakeSite::Api::OverTls);
        QVERIFY2(site->isRunning(), qPrintable(site->error()));
        site->routeProcessTraffic(); // inherited by the program, its restarts and its wget
        // The API at its 3 requests a second, each answer a moment late so
        // that every wget run is seen while it runs.
        site->setApiConf("key " + GoodKey + "\ndelay_ms 250\n");
        site->setApiCommunity(QStringLiteral("hiddenclub"), "name Тайный клуб\nhidden 30\n");
        site->setMembers(QStringLiteral("hiddenclub"), community(20, 900, "Скрытый"));

        // Every wget that an instance of the program starts.
        watch = std::make_unique<WgetWatch>([this](qint64 pid, const QByteArray &cmdline) {
            if (!QFileInfo(QString::fromLocal8Bit(cmdline.left(cmdline.indexOf('\0')))).fileName().startsWith(
                    QStringLiteral("wget")))
                return false;
            const QString parentExe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(kessamont::test::parentOf(pid)));
            std::lock_guard lock(watchedMutex);
            return !watchedProgram.isEmpty() && parentExe == watchedProgram;
        });
    }
    void cleanupTestCase()
    {
        watch.reset();
        site.reset();
    }

    // A fresh program folder with a copy of the program.
    void init()
    {
        site->setMembers(Community, club);
        site->setApiCommunity(Community, "id 140777\nname " + CommunityName + '\n');
        site->setConf(Community, {});
        QFile::remove(QDir(site->dataDir()).filePath(Community + QStringLiteral(".churn.log")));
        folder = std::make_unique<QTemporaryDir>();
        program = QDir(folder->path()).filePath(QStringLiteral("kessamont"));
        QVERIFY(QFile::copy(QStringLiteral(KESSAMONT_PATH), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        std::lock_guard lock(watchedMutex);
        watchedProgram = QFileInfo(program).canonicalFilePath();
    }
    // No instance outlives its test.
    void cleanup()
    {
        for (const qint64 pid : processesOf(program))
            ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(program).isEmpty(), StepMs);
        folder.reset();
    }

    // A key or a community that the API refuses: the reason in a box, by
    // either button, and nothing saved.
    void refusedChoiceSavesNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("reason");
        QTest::newRow("revoked key") << QStringLiteral("vk.com/apiclub") << WrongKey
                                     << QStringLiteral("Ключ доступа не принят")
                                     << QStringLiteral("VK API не принял ключ доступа (ошибка 5): ключ неверен, "
                                                       "отозван или истёк");
        QTest::newRow("hidden members") << QStringLiteral("vk.com/hiddenclub") << GoodKey
                                        << QStringLiteral("Список участников скрыт")
                                        << QStringLiteral("«Тайный клуб» скрывает список участников");
    }
    void refusedChoiceSavesNothing()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, key);
        QFETCH(QString, caption);
        QFETCH(QString, reason);
        QProcess process;
        start(process);
        fillInSetup(address, key);
        if (QTest::currentTestFailed())
            return;
        const int apiRunsBefore = watch->apiRunsSeen();
        for (const QString &button : {QStringLiteral("Проверить"), QStringLiteral("Начать слежку!")}) {
            press(button);
            expectErrorBox(caption, reason);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(foundText(), QString());
            // Nothing saved: the dialog stays for another try.
            QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden),
                     QStringList({QStringLiteral("kessamont"), QStringLiteral("kessamont.lock")}));
            QCOMPARE(windowsTitled(SetupTitle).size(), 1);
        }
        QVERIFY(watch->apiRunsSeen() > apiRunsBefore);
        verifyKeyKeptSecret();
    }

    void apiSourceFromSetupToCheckAfterChurn()
    {
        QProcess first;
        start(first);
        fillInSetup(QStringLiteral("vk.com/apiclub"), GoodKey);
        if (QTest::currentTestFailed())
            return;

        // "Проверить": the community's name and member count, nothing saved.
        press(QStringLiteral("Проверить"));
        QTRY_COMPARE_WITH_TIMEOUT(foundText(), QStringLiteral("Сообщество «Клуб «Сквозной»», участников: 130 (ключ сообщества)"), StepMs);
        QVERIFY(!QFile::exists(file(QStringLiteral("settings.isf"))));
        QVERIFY(!QFile::exists(file(QStringLiteral("access_key.dat"))));

        // "Начать слежку!": the settings and the key saved, then the restart.
        press(QStringLiteral("Начать слежку!"));
        const QString settingsFile = file(QStringLiteral("settings.isf"));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(settingsFile), QByteArray("vk.com/apiclub\r\n3600000\r\n"), StepMs);
        QCOMPARE(modeOf(file(QStringLiteral("access_key.dat"))), 0600);
        QTRY_COMPARE_WITH_TIMEOUT(windowsTitled(MainTitle).size(), 1, StepMs);
        QVERIFY(pressEnterOn(windowsTitled(MainTitle).first()));
        QVERIFY2(first.waitForFinished(StepMs), "the restarted instance did not end");
        QTRY_COMPARE_WITH_TIMEOUT(processesOf(program).size(), 1, StepMs);
        // What the new instance prints goes where the first one's went.
        for (const int channel : {1, 2})
            QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(processesOf(program).first()).arg(channel)),
                     outputFile());

        // The new instance reads the first snapshot through the API, then
        // checks it: nobody came or went.
        const QString main = dismissFirstSummary();
        QVERIFY2(!main.isEmpty(), qPrintable(screenContents()));
        const QDir dir(folder->path());
        const std::optional<Members> snapshot0 = savedSnapshot(dir);
        QVERIFY(snapshot0);
        QCOMPARE(*snapshot0, byId(club)); // "first_name last_name", /id<number>, in the order of the ids
        QCOMPARE(readFile(file(QStringLiteral("last_ids.txt"))), linksFile(byId(club)));
        const QByteArray links = readFile(file(QStringLiteral("last_ids.txt")));
        QCOMPARE(readFile(file(QStringLiteral("last_source.txt"))).trimmed(),
                 "api " + QByteArray::number(links.size()) + ' '
                     + QCryptographicHash::hash(links, QCryptographicHash::Sha256).toHex());
        QCOMPARE(changeLines(readFile(file(QStringLiteral("history.log")))), QList<ChangeLine>());
        QVERIFY(site->requests().filter(QStringLiteral("act=members")).isEmpty()); // never the pages

        // Members leave and join on the site with every request the check
        // makes: its lines are the confirmed changes.
        // (With this seed one who joins before the reading leaves again
        // before the confirmation: read, but not to be reported.)
        site->setConf(Community, "live_churn 3 2 1 3\n");
        const qsizetype requestsBefore = site->apiRequests().size();
        const QByteArray churned = runCheck(main);
        QVERIFY2(!churned.isEmpty(), qPrintable(screenContents()));
        const Members siteAfter = site->members(Community);
        const std::optional<Members> snapshot1 = savedSnapshot(dir);
        QVERIFY(snapshot1);
        const QList<ChangeLine> lines1 = changeLines(churned);
        const QString fault1 = checkFollowsTheSite(*snapshot0, *snapshot1, lines1, siteAfter, site->churnLog(Community));
        QVERIFY2(fault1.isEmpty(), qPrintable(fault1));
        const int left1 = int(std::count_if(lines1.cbegin(), lines1.cend(), [](const ChangeLine &l) { return l.left; }));
        QVERIFY2(left1 > 0 && left1 < lines1.size(), qPrintable(describe(lines1)));
        QStringList requests;
        for (const FakeSite::ApiRequest &request : site->apiRequests().mid(requestsBefore))
            requests.append(QString::fromUtf8(request.method + ' ' + request.outcome));
        QSet<QByteArray> newcomers;
        int cameAndWent = 0;
        for (const FakeSite::Change &change : site->churnLog(Community)) {
            if (!change.left)
                newcomers.insert(change.link);
            else if (newcomers.contains(change.link))
                ++cameAndWent;
        }
        QVERIFY2(cameAndWent > 0, "nobody joined and left again: the churn no longer tries the confirmation");
        qInfo("the check after churn: %d left, %d joined of %d changes on the site; its requests: %s", left1,
              int(lines1.size()) - left1, int(site->churnLog(Community).size()), qPrintable(requests.join(QStringLiteral(", "))));
        // The box and the event list say the same.
        QCOMPARE(summaryText(), QStringLiteral("Проверка завершена!\r\nВышедших: %1\r\nНовых: %2")
                                    .arg(left1)
                                    .arg(lines1.size() - left1));
        QStringList shown;
        for (const ChangeLine &line : lines1)
            shown.append(QStringLiteral("---%1 %2 (%3)")
                             .arg(line.left ? QStringLiteral("вышел") : QStringLiteral("вошел"),
                                  QString::fromUtf8(line.name), QString::fromUtf8(line.link)));
        const QStringList events = eventList();
        QVERIFY2(events.mid(events.size() - shown.size() - 1) == shown + QStringList{QString()},
                 qPrintable(events.join(QLatin1Char('\n'))));
        QVERIFY(pressEnterOn(mainWindowWithBox()->second));

        // A quiet check: the files are the site's list.
        site->setConf(Community, {});
        const QByteArray quiet = runCheck(main);
        QVERIFY2(!quiet.isEmpty(), qPrintable(screenContents()));
        const std::optional<Members> snapshot2 = savedSnapshot(dir);
        QVERIFY(snapshot2);
        QCOMPARE(*snapshot2, byId(site->members(Community)));
        const QString fault2 = checkFollowsTheSite(*snapshot1, *snapshot2, changeLines(quiet), site->members(Community),
                                                   site->churnLog(Community));
        QVERIFY2(fault2.isEmpty(), qPrintable(fault2));
        QVERIFY(pressEnterOn(mainWindowWithBox()->second));

        QVERIFY(watch->apiRunsSeen() >= 6);
        verifyKeyKeptSecret();
    }
};

QTEST_GUILESS_MAIN(ApiEndToEnd)
#include "e2e_api_test.moc"
