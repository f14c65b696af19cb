// The member browser (TForm3): the snapshot that the check runner loads, the
// first snapshot taken off the GUI thread with the real wget against the
// fake site and shown, the search that narrows what is shown, the caption and
// opening a member's page.

#include "TestMain.h"
#include "AppContext.h"
#include "CheckReporter.h"
#include "CheckRunner.h"
#include "FakeSite.h"
#include "MemberCheck.h"
#include "SnapshotFaults.h"
#include "SnapshotStore.h"
#include "SequentialSearch.h"
#include "TextFiles.h"
#include "RecordingUiServices.h"
#include "Unit3.h"

#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>

using namespace kessamont;

namespace {

// The main window's side of a check or a scrape, as plain lists; the
// snapshot goes to the browser as the main window hands it over.
class RecordingReporter final : public CheckReporter
{
public:
    void appendEvent(const QByteArray &line, const QByteArray &) override { lines.append(line); }
    bool isTrayIconShown() const override { return false; }
    void showBalloon(const QString &text) override { messages.append(text); }
    void showMessage(const QString &text) override { messages.append(text); }
    void showSnapshot() override
    {
        ++snapshotShown;
        if (onShowSnapshot)
            onShowSnapshot();
    }
    void showError(const QString &caption, const QString &text) override { errors.append(caption + '|' + text); }
    void requestEnd() override { endRequested = true; }

    QByteArrayList lines;
    QStringList messages;
    QStringList errors;
    int snapshotShown = 0;
    bool endRequested = false;
    std::function<void()> onShowSnapshot;
};

using Members = QList<QPair<QByteArray, QByteArray>>; // (link, name)

QByteArrayList utf8(const QStringList &texts)
{
    QByteArrayList out;
    for (const QString &t : texts)
        out.append(t.toUtf8());
    return out;
}

// A program folder with its context, a reporter, the browser and the check
// runner that gives it its snapshots, wired as the main window wires them.
struct Browser
{
    QTemporaryDir dir;
    AppContext context{QDir(dir.path())};
    RecordingReporter reporter;
    TForm3 form{context};
    CheckRunner runner{context, reporter};

    Browser()
    {
        runner.setPrepareBrowserSnapshot(true);
        QObject::connect(&runner, &CheckRunner::snapshotLoadStarted, &form, &TForm3::ShowLoading);
        reporter.onShowSnapshot = [this] { form.ShowSnapshot(runner.takeWrittenSnapshot()); };
    }

    QString file(const QString &name) const { return context.file(name); }

    void writeSettings(const QByteArray &address)
    {
        QVERIFY(files::writeLines(file(QStringLiteral("settings.isf")), {address, "3600000"}));
        context.state.communityAddress = address;
    }
    void writeSnapshot(const QByteArrayList &names, const QByteArrayList &links)
    {
        QVERIFY(files::writeLines(file(SnapshotNamesFile), names));
        QVERIFY(files::writeLines(file(SnapshotLinksFile), links));
    }
    // A registered community with this saved snapshot, loaded at start-up.
    void load(const QByteArrayList &names, const QByteArrayList &links)
    {
        writeSettings("vk.com/club1");
        writeSnapshot(names, links);
        runner.startUp();
        form.waitForSnapshot();
    }
    void load(const QStringList &names)
    {
        QByteArrayList links;
        for (qsizetype i = 0; i < names.size(); ++i)
            links.append("/id" + QByteArray::number(i + 1));
        load(utf8(names), links);
    }

    int count() const { return form.ListBox1->model()->rowCount(); }
    QModelIndex row(int i) const { return form.ListBox1->model()->index(i, 0); }
    // The texts of the entries of ListBox1, as its model gives them to the view.
    QStringList shown() const
    {
        QStringList out;
        for (int i = 0; i < count(); ++i)
            out.append(row(i).data().toString());
        return out;
    }
    void selectRow(int i) { form.ListBox1->setCurrentIndex(row(i)); }
    void doubleClickRow(int i)
    {
        QListView *list = form.ListBox1;
        const QRect rect = list->visualRect(row(i));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

// The widget that Tab moves to from `widget`.
QWidget *nextTabStop(QWidget *widget)
{
    for (QWidget *next = widget->nextInFocusChain(); next != widget; next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled())
            return next;
    }
    return nullptr;
}

const QStringList FourNames{QStringLiteral("Иван Петров"), QStringLiteral("ИВАНОВА Анна"),
                            QStringLiteral("Пётр Сидоров"), QStringLiteral("Ivan Smith")};

} // namespace

class MemberBrowserTest : public QObject
{
    Q_OBJECT

private:
    RecordingUiServices *ui = nullptr;

private slots:
    void init()
    {
        auto services = std::make_unique<RecordingUiServices>();
        ui = services.get();
        UiServices::install(std::move(services));
    }
    void cleanup()
    {
        UiServices::install(nullptr);
        ui = nullptr;
    }

    void layoutAsDesigned()
    {
        Browser b;
        QCOMPARE(b.form.size(), QSize(390, 297));
        QCOMPARE(b.form.minimumSize(), b.form.maximumSize());
        QCOMPARE(b.form.windowTitle(), QStringLiteral("Состоящие в группе"));
        QCOMPARE(b.form.font().pixelSize(), 11);
        QCOMPARE(b.form.Edit1->geometry(), QRect(0, 0, 390, 21));
        QCOMPARE(b.form.ListBox1->geometry(), QRect(0, 22, 390, 276));
        QCOMPARE(b.form.Edit1->text(), TForm3::placeholderText());
        QCOMPARE(b.form.ListBox1->toolTip(),
                 QStringLiteral("Дважды щелкните на имени пользователя, чтобы перейти на его страницу."));
        QCOMPARE(b.form.ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(b.form.ListBox1->uniformItemSizes());
        // ListBox1 first in the tab order, Edit1 second.
        QCOMPARE(nextTabStop(b.form.ListBox1), b.form.Edit1);
        QCOMPARE(nextTabStop(b.form.Edit1), b.form.ListBox1);
    }

    void startUpWithoutSettingsDoesNothing()
    {
        Browser b;
        b.writeSnapshot({"Анна"}, {"/id1"});
        b.context.state.snapshotNames = {"kept"};
        b.runner.startUp();
        QCOMPARE(b.count(), 0);
        QCOMPARE(b.context.state.snapshotNames, QByteArrayList{"kept"});
        QVERIFY(!b.runner.preparing());
        QVERIFY(!b.context.scrape.isRunning());
    }

    void creationLoadsSavedSnapshotAsPlainText()
    {
        Browser b;
        const QByteArrayList names{"<b>Жирный</b>", "Tom &amp; Jerry", "  Анна  ", ""};
        const QByteArrayList links{"/id1", "/id2", "/id3", "/id4"};
        b.context.state.snapshotNames = {"old"};
        b.context.state.currentLinks = {"/old"};
        b.load(names, links);

        QVERIFY(!b.runner.preparing());
        QVERIFY(!b.context.scrape.isRunning());
        QCOMPARE(b.context.state.snapshotNames, names);
        QCOMPARE(b.context.state.currentLinks, links);
        QCOMPARE(b.shown(), (QStringList{QStringLiteral("<b>Жирный</b>"), QStringLiteral("Tom &amp; Jerry"),
                                         QStringLiteral("  Анна  "), QString()}));
        QCOMPARE(b.form.ShownLinks(), links);
        QVERIFY(!b.form.ListFiltered());
        // Loading the snapshot does not touch the search text.
        QCOMPARE(b.form.Edit1->text(), TForm3::placeholderText());
    }

    void creationWithoutLinksFileLeavesNoLinks()
    {
        Browser b;
        b.writeSettings("vk.com/club1");
        QVERIFY(files::writeLines(b.file(SnapshotNamesFile), {"Анна", "Борис"}));
        b.context.state.currentLinks = {"/stale"};
        b.runner.startUp();
        b.form.waitForSnapshot();
        QCOMPARE(b.shown(), (QStringList{QStringLiteral("Анна"), QStringLiteral("Борис")}));
        QVERIFY(b.context.state.currentLinks.isEmpty());
        b.selectRow(1);
        b.form.ListBox1DblClick();
        QVERIFY(ui->openedUrls.isEmpty());
    }

    void search_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("texts"); // typed one after the other
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<bool>("onWorker"); // the passes run on the worker thread

        // Every case twice: searched at once, and on the worker thread.
        struct Row { const char *name; QStringList names, texts, expected; bool filtered; };
        QList<Row> rows;
        auto add = [&rows](const char *name, const QStringList &names, const QStringList &texts,
                           const QStringList &expected, bool filtered) {
            rows.append({name, names, texts, expected, filtered});
        };

        const QStringList all = FourNames;
        const QStringList pair{"Иван Петров", "Петров Иван"};
        add("cyrillic small finds capitals", all, {"иван"}, {"Иван Петров", "ИВАНОВА Анна"}, true);
        add("latin capitals find latin only", all, {"IVAN"}, {"Ivan Smith"}, true);
        add("е is not ё", all, {"петр"}, {"Иван Петров"}, true);
        add("Ё folds to ё", all, {"ПЁТР"}, {"Пётр Сидоров"}, true);
        add("no match shows everything", all, {"xyz"}, all, false);
        add("match in the middle", all, {"ван"}, {"Иван Петров", "ИВАНОВА Анна"}, true);
        add("trailing space is searched for", pair, {"Иван "}, {"Иван Петров"}, true);
        add("leading space is searched for", pair, {" иван"}, {"Петров Иван"}, true);
        add("spaces only show everything", all, {"иван", "   "}, all, false);
        add("emptied text shows everything", all, {"иван", ""}, all, false);

        const QStringList five = all + QStringList{"Давид Ивлев"};
        add("narrowing keeps what was shown", five, {"ива", "ив"}, {"Иван Петров", "ИВАНОВА Анна"}, true);
        add("without narrowing the wider text finds more", five, {"ив"},
            {"Иван Петров", "ИВАНОВА Анна", "Давид Ивлев"}, true);
        add("narrowed then no match shows everything", five, {"ива", "иваz"}, five, false);
        add("each pass filters the list shown", five, {"иван", "анна"}, {"ИВАНОВА Анна"}, true);
        add("empty snapshot stays empty", {}, {"иван"}, {}, false);

        // A hit must never run from one name into the next.
        add("no match across two names", {"Аб", "вГ"}, {"бв"}, {"Аб", "вГ"}, false);
        add("narrowed, no match across two names", {"Аб", "вГ", "аб"}, {"б", "бв"}, {"Аб", "вГ", "аб"}, false);

        for (const bool onWorker : {false, true})
            for (const Row &row : rows)
                QTest::addRow("%s%s", row.name, onWorker ? " (worker)" : "")
                    << row.names << row.texts << row.expected << row.filtered << onWorker;
    }

    void search()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, expected);
        QFETCH(bool, filtered);
        QFETCH(bool, onWorker);

        Browser b;
        if (onWorker)
            b.form.setSearchInlineLimit(0);
        b.load(names);
        for (const QString &text : texts)
            b.form.Edit1->setText(text);
        if (onWorker)
            b.form.waitForSearch();
        QVERIFY(!b.form.searchRunning());

        QCOMPARE(b.shown(), expected);
        QCOMPARE(b.form.ListFiltered(), filtered);
        // Every entry shown keeps its own link.
        QByteArrayList expectedLinks;
        for (const QString &name : expected)
            expectedLinks.append("/id" + QByteArray::number(names.indexOf(name) + 1));
        QCOMPARE(b.form.ShownLinks(), expectedLinks);
        // The search never changes the snapshot itself.
        QCOMPARE(b.context.state.snapshotNames, utf8(names));
    }

    void typingFiltersAsItGoes()
    {
        Browser b;
        b.load(FourNames);
        b.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.form));
        b.form.Edit1->clear();
        QTest::keyClicks(b.form.Edit1, QStringLiteral("SMI"));
        QCOMPARE(b.shown(), QStringList{QStringLiteral("Ivan Smith")});
        QVERIFY(b.form.ListFiltered());
        QTest::keyClick(b.form.Edit1, Qt::Key_Backspace);
        QTest::keyClick(b.form.Edit1, Qt::Key_Backspace);
        QCOMPARE(b.form.Edit1->text(), QStringLiteral("S"));
        QCOMPARE(b.shown(), QStringList{QStringLiteral("Ivan Smith")}); // deleting brings nothing back
    }

    void placeholder()
    {
        Browser b;
        b.load(FourNames);
        b.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.form));
        QLineEdit *edit = b.form.Edit1;
        QSignalSpy changes(edit, &QLineEdit::textChanged);

        // Moving the focus in by other means leaves the placeholder.
        edit->setFocus(Qt::TabFocusReason);
        QCOMPARE(edit->text(), TForm3::placeholderText());

        QTest::mouseClick(edit, Qt::LeftButton);
        QCOMPARE(edit->text(), QString());
        QCOMPARE(changes.count(), 1); // the emptying is a change like a keystroke
        QCOMPARE(b.shown(), FourNames);
        QVERIFY(!b.form.ListFiltered());

        QTest::mouseClick(edit, Qt::LeftButton); // empty text: nothing happens
        QCOMPARE(changes.count(), 1);
        edit->setText(QStringLiteral("ива"));
        QTest::mouseClick(edit, Qt::LeftButton); // typed text: nothing happens
        QCOMPARE(edit->text(), QStringLiteral("ива"));
        QCOMPARE(b.shown(), (QStringList{QStringLiteral("Иван Петров"), QStringLiteral("ИВАНОВА Анна")}));
    }

    void placeholderLeftInTheTextIsSearchedFor()
    {
        Browser b;
        b.load(FourNames);
        b.form.Edit1->end(false);
        b.form.Edit1->insert(QStringLiteral("иван"));
        QCOMPARE(b.form.Edit1->text(), TForm3::placeholderText() + QStringLiteral("иван"));
        QCOMPARE(b.shown(), FourNames);
        QVERIFY(!b.form.ListFiltered());
    }

    void caption_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("caption");
        QTest::newRow("whole list") << 1234 << QString() << QStringLiteral("Состоящие в группе (1234)");
        QTest::newRow("filtered list") << 1234 << QStringLiteral("Участник 12")
                                       << QStringLiteral("Состоящие в группе (1234)");
        QTest::newRow("empty snapshot") << 0 << QString() << QStringLiteral("Состоящие в группе (0)");
    }

    void caption()
    {
        QFETCH(int, members);
        QFETCH(QString, search);
        QFETCH(QString, caption);

        Browser b;
        QStringList names;
        for (int i = 1; i <= members; ++i)
            names.append(QStringLiteral("Участник %1").arg(i));
        b.load(names);
        if (!search.isEmpty()) {
            b.form.Edit1->setText(search);
            QVERIFY(b.form.ListFiltered());
            QVERIFY(b.count() < members);
        }
        b.form.show();
        QCOMPARE(b.form.windowTitle(), caption);
        // Hiding and showing again counts anew; nothing else is reset.
        b.form.hide();
        b.context.state.currentLinks.append("/id999999");
        b.form.show();
        QCOMPARE(b.form.windowTitle(), QStringLiteral("Состоящие в группе (%1)").arg(members + 1));
        QCOMPARE(b.form.ListFiltered(), !search.isEmpty());
    }

    void closingOnlyHides()
    {
        Browser b;
        b.load(FourNames);
        b.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.form));
        b.form.Edit1->setText(QStringLiteral("иван"));
        QPointer<TForm3> guard(&b.form);
        QVERIFY(b.form.close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard);
        QVERIFY(!b.form.isVisible());
        b.form.show();
        QCOMPARE(b.form.Edit1->text(), QStringLiteral("иван"));
        QVERIFY(b.form.ListFiltered());
        QCOMPARE(b.count(), 2);
    }

    void openProfile_data()
    {
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<QByteArray>("url"); // empty: nothing is opened

        QTest::newRow("id") << QByteArray("/id42") << QByteArray("http://vk.com/id42");
        QTest::newRow("short name") << QByteArray("/durov") << QByteArray("http://vk.com/durov");
        QTest::newRow("escapes kept") << QByteArray("/a%2Fb?x=1#y") << QByteArray("http://vk.com/a%2Fb?x=1#y");
        QTest::newRow("space") << QByteArray("/club 1") << QByteArray("http://vk.com/club%201");
        QTest::newRow("utf-8 bytes") << QByteArray("/путь") << QByteArray("http://vk.com/%D0%BF%D1%83%D1%82%D1%8C");
        QTest::newRow("double slash stays a path") << QByteArray("//evil.example/x")
                                                   << QByteArray("http://vk.com//evil.example/x");
        QTest::newRow("no slash") << QByteArray("id42") << QByteArray();
        QTest::newRow("other host by suffix") << QByteArray(".evil.example/x") << QByteArray();
        QTest::newRow("user info") << QByteArray("@evil.example/") << QByteArray();
        QTest::newRow("port") << QByteArray(":8080/x") << QByteArray();
        QTest::newRow("full address") << QByteArray("http://evil.example/") << QByteArray();
        QTest::newRow("leading blank") << QByteArray(" /id1") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void openProfile()
    {
        QFETCH(QByteArray, link);
        QFETCH(QByteArray, url);

        Browser b;
        b.load({"Анна", "Борис"}, {"/id1", link});
        b.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.form));
        b.doubleClickRow(1);

        if (url.isEmpty()) {
            QVERIFY(ui->openedUrls.isEmpty());
            return;
        }
        QCOMPARE(ui->openedUrls.size(), 1);
        QCOMPARE(ui->openedUrls.first().toEncoded(), url);
        QCOMPARE(ui->openedUrls.first().host(), QStringLiteral("vk.com"));
    }

    void filteredEntryOpensItsOwnLink()
    {
        Browser b;
        b.load({"Анна Смирнова", "Борис", "Анна Иванова"}, {"/id1", "/id2", "/id3"});
        b.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.form));
        b.form.Edit1->setText(QStringLiteral("анна"));
        QCOMPARE(b.shown(), (QStringList{QStringLiteral("Анна Смирнова"), QStringLiteral("Анна Иванова")}));

        b.doubleClickRow(1);
        QCOMPARE(ui->openedUrls, QList<QUrl>{QUrl(QStringLiteral("http://vk.com/id3"))});

        // Unfiltered, the entry's link is taken from CurrentLinks.
        b.form.Edit1->setText(QString());
        b.context.state.currentLinks = QByteArrayList{"/id1", "/changed", "/id3"};
        b.doubleClickRow(1);
        QCOMPARE(ui->openedUrls.last(), QUrl(QStringLiteral("http://vk.com/changed")));
    }

    void doubleClickWithoutAnythingToOpen_data()
    {
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<QByteArrayList>("links");
        QTest::addColumn<int>("row"); // -1: nothing selected
        QTest::newRow("no selection") << QByteArrayList{"Анна", "Борис"} << QByteArrayList{"/id1", "/id2"} << -1;
        QTest::newRow("blank entry") << QByteArrayList{"Анна", " \t "} << QByteArrayList{"/id1", "/id2"} << 1;
        QTest::newRow("empty entry") << QByteArrayList{"Анна", ""} << QByteArrayList{"/id1", "/id2"} << 1;
        QTest::newRow("links fall short") << QByteArrayList{"Анна", "Борис"} << QByteArrayList{"/id1"} << 1;
    }

    void doubleClickWithoutAnythingToOpen()
    {
        QFETCH(QByteArrayList, names);
        QFETCH(QByteArrayList, links);
        QFETCH(int, row);

        Browser b;
        b.load(names, links);
        if (row >= 0)
            b.selectRow(row);
        else
            b.form.ListBox1->clearSelection();
        b.form.ListBox1DblClick();
        QVERIFY(ui->openedUrls.isEmpty());
    }

    void showSnapshotResetsTheFilter()
    {
        Browser b;
        b.load(FourNames);
        b.form.Edit1->setText(QStringLiteral("иван"));
        QVERIFY(b.form.ListFiltered());

        // A check has saved a new snapshot meanwhile.
        b.writeSnapshot({"Иван Новиков", "Ольга"}, {"/id10", "/id11"});
        QSignalSpy changes(b.form.Edit1, &QLineEdit::textChanged);
        b.form.ShowSnapshot();
        QCOMPARE(changes.count(), 0);
        QCOMPARE(b.form.Edit1->text(), QStringLiteral("иван"));
        QCOMPARE(b.shown(), (QStringList{QStringLiteral("Иван Новиков"), QStringLiteral("Ольга")}));
        QCOMPARE(b.form.ShownLinks(), (QByteArrayList{"/id10", "/id11"}));
        QVERIFY(!b.form.ListFiltered());

        // The next change of the text filters the new snapshot.
        b.form.Edit1->setText(QStringLiteral("ольг"));
        QCOMPARE(b.shown(), QStringList{QStringLiteral("Ольга")});
        QCOMPARE(b.form.ShownLinks(), QByteArrayList{"/id11"});

        // Without the files the list is empty.
        files::remove(b.file(SnapshotNamesFile));
        files::remove(b.file(SnapshotLinksFile));
        b.form.ShowSnapshot();
        QCOMPARE(b.count(), 0);
        QVERIFY(b.form.ShownLinks().isEmpty());
        QVERIFY(!b.form.ListFiltered());
    }

    // Texts typed faster than a long list is searched: several changes queue
    // up behind a pass on the worker thread, checks save new snapshots in
    // between, and in the end the list is exactly what the passes give when
    // each runs on its own, one after the other, on what the one before left.
    void fastTypingEndsAsIfTypedOneByOne()
    {
        const QStringList syllables{"Ан", "ан", "АН", "на", "Ив", "ив", "ё", "Ё", "е", " ", "a", "A", "о"};
        const QStringList pieces{"а", "н", "ив", "ё", "е", " ", "a", "A", "Ан", "о", "z"};
        int typedBehindARunningPass = 0;
        for (quint32 seed = 1; seed <= 40; ++seed) {
            QRandomGenerator random(seed);
            auto pick = [&random](const QStringList &from) { return from.at(random.bounded(from.size())); };
            auto randomSnapshot = [&] {
                QPair<QByteArrayList, QByteArrayList> lists;
                const int size = random.bounded(60);
                for (int i = 0; i < size; ++i) {
                    QString name;
                    for (int k = random.bounded(1, 5); k > 0; --k)
                        name += pick(syllables);
                    lists.first.append(name.toUtf8());
                    lists.second.append("/id" + QByteArray::number(random.bounded(100000)));
                }
                return lists;
            };

            Browser b;
            if (seed % 4 != 0)
                b.form.setSearchInlineLimit(random.bounded(0, 30)); // mostly on the worker
            const auto first = randomSnapshot();
            b.load(first.first, first.second);
            SequentialSearch expected(b.dir.path());
            expected.showSnapshot();

            for (int step = 0; step < 60; ++step) {
                const int what = random.bounded(100);
                if (what < 75) {
                    QString text;
                    for (int k = random.bounded(0, 4); k > 0; --k)
                        text += pick(pieces);
                    if (text == b.form.Edit1->text())
                        continue; // the same text again is no change
                    if (b.form.searchRunning())
                        ++typedBehindARunningPass;
                    b.form.Edit1->setText(text);
                    expected.change(text);
                } else if (what < 85) {
                    QCoreApplication::processEvents(); // outcomes of finished passes may arrive
                } else if (what < 92) {
                    b.form.waitForSearch();
                    QCOMPARE(b.shown(), expected.shownTexts());
                    QCOMPARE(b.form.ShownLinks(), expected.links);
                    QCOMPARE(b.form.ListFiltered(), expected.filtered);
                } else {
                    // A check saves a new snapshot and has the browser show it. Now
                    // and then the lists in memory differ from what the files hold.
                    const auto next = randomSnapshot();
                    b.writeSnapshot(next.first, next.second);
                    b.context.state.snapshotNames = next.first;
                    b.context.state.currentLinks = next.second;
                    if (random.bounded(3) == 0)
                        b.context.state.snapshotNames.append("не в файле");
                    b.form.ShowSnapshot();
                    expected.showSnapshot();
                }
            }
            b.form.waitForSearch();
            QVERIFY(!b.form.searchRunning());
            QCOMPARE(b.shown(), expected.shownTexts());
            QCOMPARE(b.form.ShownLinks(), expected.links);
            QCOMPARE(b.form.ListFiltered(), expected.filtered);
        }
        QVERIFY(typedBehindARunningPass > 100); // the case this test is about did happen
    }

    // A check that wrote lists which the files hold exactly hands them over
    // as a ready snapshot: shown as it is, and kept while the files stay as
    // written; a file changed afterwards is read again.
    void showSnapshotOfTheListsACheckWrote()
    {
        Browser b;
        b.load(FourNames);
        b.form.Edit1->setText(QStringLiteral("иван"));
        QVERIFY(b.form.ListFiltered());

        const QByteArrayList names{"Ольга", "Пётр Иванов"}, links{"/id5", "/id6"};
        b.writeSnapshot(names, links);
        b.context.state.snapshotNames = names;
        b.context.state.currentLinks = links;
        auto written = std::make_shared<const MemberSnapshot>(names, links);
        written->keys();
        b.form.ShowSnapshot(written);
        QCOMPARE(b.form.shownView().snapshot, std::shared_ptr<const MemberSnapshot>(written));
        QVERIFY(!b.form.ListFiltered());
        QCOMPARE(b.form.Edit1->text(), QStringLiteral("иван"));
        QCOMPARE(b.shown(), (QStringList{QStringLiteral("Ольга"), QStringLiteral("Пётр Иванов")}));
        QCOMPARE(b.form.ShownLinks(), links);

        // A text that matches nobody, and a cleared one: the files are as
        // written, the same snapshot again.
        for (const QString &text : {QStringLiteral("xyz"), QString()}) {
            b.form.Edit1->setText(text);
            QCOMPARE(b.form.shownView().snapshot, std::shared_ptr<const MemberSnapshot>(written));
        }

        // Replaced behind the browser's back: read again.
        b.writeSnapshot({"Вера"}, {"/v"});
        b.form.Edit1->setText(QStringLiteral("qqq"));
        QCOMPARE(b.shown(), QStringList{QStringLiteral("Вера")});
        QCOMPARE(b.form.ShownLinks(), QByteArrayList{"/v"});

        // Nothing handed over (the files may differ from the lists): read.
        b.writeSnapshot({"Анна", "Карл"}, {"/id7", "/id8"});
        b.context.state.snapshotNames = {"Анна\r\nКарл"};
        b.form.ShowSnapshot(nullptr);
        QCOMPARE(b.shown(), (QStringList{QStringLiteral("Анна"), QStringLiteral("Карл")}));
        QCOMPARE(b.form.ShownLinks(), (QByteArrayList{"/id7", "/id8"}));
    }

    // The same with a list long enough for its passes to be split over two
    // threads, and narrowed lists short enough to be searched at once: texts
    // typed in bursts end as if each change had been applied on its own.
    void longListTypingEndsAsIfTypedOneByOne()
    {
        const QStringList syllables{"Ан", "ан", "на", "Ив", "ё", "е", " ", "a", "о", "Ол", "га", "Ё"};
        QRandomGenerator random(20261216);
        auto pick = [&random](const QStringList &from) { return from.at(random.bounded(from.size())); };
        QByteArrayList names, links;
        const int size = int(MemberSearch::SplitRowsFrom) * 3 / 2;
        for (int i = 0; i < size; ++i) {
            QString name;
            for (int k = random.bounded(1, 6); k > 0; --k)
                name += pick(syllables);
            names.append(name.toUtf8());
            links.append("/id" + QByteArray::number(i));
        }

        Browser b;
        b.load(names, links);
        SequentialSearch expected(b.dir.path());
        expected.showSnapshot();
        const QStringList pieces{"а", "н", "ив", "ё", "е", " ", "a", "Ан", "о", "лга", "z"};
        for (int burst = 0; burst < 12; ++burst) {
            for (int step = random.bounded(1, 4); step > 0; --step) {
                QString text = b.form.Edit1->text();
                if (text.isEmpty() || random.bounded(3) != 0)
                    text += pick(pieces);
                else
                    text.chop(1);
                if (random.bounded(10) == 0)
                    text.clear();
                if (text == b.form.Edit1->text())
                    continue;
                b.form.Edit1->setText(text);
                expected.change(text);
            }
            b.form.waitForSearch();
            QCOMPARE(b.count(), expected.names.size());
            QCOMPARE(b.form.ListFiltered(), expected.filtered);
            QCOMPARE(b.form.ShownLinks(), expected.links);
        }
        QCOMPARE(b.shown(), expected.shownTexts());
    }

    void showSnapshotShowsWhatTheFilesHold()
    {
        Browser b;
        b.load(FourNames);
        QVERIFY(b.form.shownView().snapshot->names().isSharedWith(b.context.state.snapshotNames));

        // A check has saved a snapshot whose lists in memory equal the files:
        // the browser shows them without holding the names a second time.
        const QByteArrayList names{"Ольга", "Пётр"}, links{"/id5", "/id6"};
        b.writeSnapshot(names, links);
        b.context.state.snapshotNames = files::readLinesOrEmpty(b.file(SnapshotNamesFile));
        b.context.state.currentLinks = links;
        b.form.ShowSnapshot();
        QCOMPARE(b.shown(), (QStringList{QStringLiteral("Ольга"), QStringLiteral("Пётр")}));
        QVERIFY(b.form.shownView().snapshot->names().isSharedWith(b.context.state.snapshotNames));
        QVERIFY(b.form.ShownLinks().isSharedWith(b.context.state.currentLinks));

        // Lists in memory that differ from the files (a name with a line break
        // in it is two lines in the file): the files count.
        b.writeSnapshot({"Анна", "Карл"}, {"/id7", "/id8"});
        b.context.state.snapshotNames = {"Анна\r\nКарл"};
        b.context.state.currentLinks = {"/id7"};
        b.form.ShowSnapshot();
        QCOMPARE(b.shown(), (QStringList{QStringLiteral("Анна"), QStringLiteral("Карл")}));
        QCOMPARE(b.form.ShownLinks(), (QByteArrayList{"/id7", "/id8"}));

        // Files changed behind the browser's back: clearing the search text
        // and a text that matches nobody read them again.
        for (const QString &text : {QString(), QStringLiteral("xyz")}) {
            b.writeSnapshot({"Анна", "Карл"}, {"/id7", "/id8"});
            b.form.ShowSnapshot();
            b.form.Edit1->setText(QStringLiteral("анна"));
            QCOMPARE(b.shown(), QStringList{QStringLiteral("Анна")});
            const QByteArray last = "Дина" + QByteArray(text.size(), '!');
            b.writeSnapshot({"Вера", "Глеб", last}, {"/v", "/g", "/d"});
            b.form.Edit1->setText(text);
            QCOMPARE(b.shown(), (QStringList{QStringLiteral("Вера"), QStringLiteral("Глеб"), QString::fromUtf8(last)}));
            QCOMPARE(b.form.ShownLinks(), (QByteArrayList{"/v", "/g", "/d"}));
            QVERIFY(!b.form.ListFiltered());
        }
    }

    void filteredOnTheWorkerEntryOpensItsOwnLink()
    {
        Browser b;
        b.form.setSearchInlineLimit(0);
        b.load({"Анна Смирнова", "Борис", "Анна Иванова", "Анатолий"}, {"/id1", "/id2", "/id3", "/id4"});
        b.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b.form));
        b.form.Edit1->setText(QStringLiteral("ан"));
        b.form.Edit1->setText(QStringLiteral("анн"));
        b.form.waitForSearch();
        QCOMPARE(b.shown(), (QStringList{QStringLiteral("Анна Смирнова"), QStringLiteral("Анна Иванова")}));
        b.doubleClickRow(1);
        QCOMPARE(ui->openedUrls, QList<QUrl>{QUrl(QStringLiteral("http://vk.com/id3"))});
    }

    // The first snapshot: settings.isf present, last.txt absent. The check
    // runner takes it; the browser shows it.

    void firstSnapshotIsTakenOffTheGuiThreadAndShown()
    {
        FakeSite site;
        QVERIFY(site.isRunning());
        site.routeProcessTraffic();
        site.setGeneratedMembers(QStringLiteral("club7"), 120);

        Browser b;
        b.writeSettings("vk.com/club7");
        b.form.show();
        // Every step of the write is made on another thread than this one.
        QThread *const gui = QThread::currentThread();
        std::atomic_int stepsOnTheGuiThread{0};
        std::atomic_int steps{0};
        setSnapshotFaultHook([&](SnapshotStep) {
            ++steps;
            if (QThread::currentThread() == gui)
                ++stepsOnTheGuiThread;
            return SnapshotFault{};
        });
        const auto noHook = qScopeGuard([] { setSnapshotFaultHook({}); });
        b.runner.startUp();
        // startUp came back while the reading goes on elsewhere.
        QVERIFY(b.runner.takingFirstSnapshot());
        QVERIFY(b.context.scrape.isRunning());
        QCOMPARE(b.reporter.snapshotShown, 0);

        QTRY_VERIFY_WITH_TIMEOUT(!b.runner.takingFirstSnapshot(), 600000);
        QCOMPARE(steps.load(), SnapshotStepCount);
        QCOMPARE(stepsOnTheGuiThread.load(), 0);

        QByteArrayList names, links;
        for (int i = 1; i <= 120; ++i) {
            names.append("Участник " + QByteArray::number(i));
            links.append("/id" + QByteArray::number(i));
        }
        QCOMPARE(files::readAll(b.file(SnapshotNamesFile)).value_or("missing"),
                 names.join("\r\n") + "\r\n");
        QCOMPARE(files::readAll(b.file(SnapshotLinksFile)).value_or("missing"),
                 links.join("\r\n") + "\r\n");
        QCOMPARE(b.context.state.snapshotNames, names);
        QCOMPARE(b.context.state.currentLinks, links);
        QCOMPARE(b.reporter.snapshotShown, 1);
        QCOMPARE(b.count(), 120);
        QCOMPARE(b.row(119).data().toString(), QStringLiteral("Участник 120"));
        QCOMPARE(b.form.ShownLinks(), links);
        QVERIFY(!b.form.ListFiltered());
        // Shown with its search keys made on the reading's thread.
        QVERIFY(b.form.shownView().snapshot->keysReady());
        QVERIFY(b.reporter.lines.isEmpty());
        QVERIFY(b.reporter.messages.isEmpty());
        QVERIFY(b.reporter.errors.isEmpty());
        QVERIFY(!b.reporter.endRequested);

        const QStringList requests = site.requests();
        for (int offset : {0, 45, 90, 135})
            QVERIFY2(requests.contains(QStringLiteral("GET /club7?act=members&offset=%1").arg(offset)),
                     qPrintable(requests.join(u'\n')));
        // No scratch file of the reading is left behind.
        QCOMPARE(QDir(b.dir.path()).entryList(QDir::Files, QDir::Name),
                 (QStringList{"last.txt", "last_ids.txt", "settings.isf"}));

        b.form.hide();
        b.form.show();
        QCOMPARE(b.form.windowTitle(), QStringLiteral("Состоящие в группе (120)"));
    }

    void failedFirstSnapshotWritesNothing()
    {
        FakeSite site;
        QVERIFY(site.isRunning());
        site.routeProcessTraffic();
        site.setGeneratedMembers(QStringLiteral("club8"), 120);
        site.setConf(QStringLiteral("club8"), "status 1 500\n");

        Browser b;
        b.writeSettings("vk.com/club8");
        b.runner.startUp();
        QVERIFY(b.runner.takingFirstSnapshot());
        QTRY_VERIFY_WITH_TIMEOUT(!b.runner.takingFirstSnapshot(), 600000);

        QVERIFY(!files::isFile(b.file(SnapshotNamesFile)));
        QVERIFY(!files::isFile(b.file(SnapshotLinksFile)));
        QVERIFY(b.context.state.snapshotNames.isEmpty());
        QVERIFY(b.context.state.currentLinks.isEmpty());
        QCOMPARE(b.reporter.snapshotShown, 0);
        QCOMPARE(b.count(), 0);
        QVERIFY(!b.form.ListFiltered());
        QCOMPARE(b.reporter.lines.size(), 1);
        const QByteArray prefix = firstSnapshotFailedLine(QString()).left(firstSnapshotFailedLine(QString()).size() - 1);
        QVERIFY2(b.reporter.lines.first().startsWith(prefix), b.reporter.lines.first().constData());
        QVERIFY(b.reporter.lines.first().size() > prefix.size() + 1); // says why
        QVERIFY(b.reporter.errors.isEmpty());
        QVERIFY(!b.reporter.endRequested);
    }
};

KESSAMONT_TEST_MAIN(MemberBrowserTest)
#include "member_browser_test.moc"
