// The main window's event list: a check's lines arrive in one batch, in order,
// each with its link; the list follows the newest line unless the user has
// scrolled up; long lines can be scrolled to sideways.

#include "TestMain.h"
#include "app_test_support.h"

#include "EventListModel.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace apptest;
using namespace kessamont;

namespace {

QList<EventLine> memberLines(int count, int from = 0)
{
    QList<EventLine> lines;
    for (int i = from; i < from + count; ++i) {
        const QByteArray link = "/id" + QByteArray::number(i);
        lines.append({"---вошел Участник " + QByteArray::number(i) + " (" + link + ")", link});
    }
    lines.append(EventLine());
    return lines;
}

} // namespace

class AppEventListTest : public QObject
{
    Q_OBJECT

private:
    struct Window
    {
        QTemporaryDir dir;
        AppContext context{QDir(dir.path())};
        TForm1 form{context};

        QStringList texts() const
        {
            QStringList out;
            const QAbstractItemModel *model = form.ListBox3->model();
            for (int i = 0; i < model->rowCount(); ++i)
                out.append(model->index(i, 0).data().toString());
            return out;
        }
        QByteArrayList links() const
        {
            QByteArrayList out;
            const QAbstractItemModel *model = form.ListBox3->model();
            for (int i = 0; i < model->rowCount(); ++i)
                out.append(model->index(i, 0).data(TForm1::LinkRole).toByteArray());
            return out;
        }
        QScrollBar *scroll() const { return form.ListBox3->verticalScrollBar(); }
        // The row at the top of the visible part of the list.
        int topRow() const { return form.ListBox3->indexAt(QPoint(2, 2)).row(); }
        bool rowVisible(int row) const
        {
            const QRect rect = form.ListBox3->visualRect(form.ListBox3->model()->index(row, 0));
            return form.ListBox3->viewport()->rect().contains(rect);
        }
        int lastRow() const { return form.ListBox3->model()->rowCount() - 1; }
    };

    std::unique_ptr<Window> shownWindow()
    {
        auto window = std::make_unique<Window>();
        window->form.Timer1->stop();
        window->form.Timer2->stop();
        window->form.show();
        if (!QTest::qWaitForWindowExposed(&window->form))
            return nullptr;
        return window;
    }

private slots:
    void initTestCase()
    {
        initAppResources();
        UiServices::install(std::make_unique<RecordingUiServices>());
    }

    // A journal that cannot be written (a folder stands in its place) is said
    // once in the event list, not at every line that fails after it; every
    // line, that one included, goes into the journal once it can be written.
    void anUnwritableJournalIsToldOnceAndLosesNothing()
    {
        const std::unique_ptr<Window> window = shownWindow();
        QVERIFY(window);
        const QDir folder(window->dir.path());
        QVERIFY(folder.mkdir(QStringLiteral("history.log")));
        const auto told = [&window] {
            return window->texts().filter(
                QRegularExpression(QStringLiteral("^Журнал history\\.log не записан: .+\\. Его строки будут записаны")));
        };
        const auto append = [&window](const QByteArray &line) {
            window->form.appendEvent(line);
            window->context.journal.waitUntilWritten();
            QCoreApplication::processEvents();
        };
        append("первая");
        QTRY_COMPARE(told().size(), 1);
        append("вторая");
        append("третья");
        QCOMPARE(told().size(), 1);

        QVERIFY(folder.rmdir(QStringLiteral("history.log")));
        append("четвёртая");
        QStringList journal;
        const QByteArray written =
            kessamont::files::readAll(folder.filePath(QStringLiteral("history.log"))).value_or(QByteArray());
        for (const QByteArray &line : written.split('\n'))
            if (!line.isEmpty())
                journal.append(QString::fromUtf8(line.mid(20).chopped(1)));
        QCOMPARE(journal, (QStringList{QStringLiteral("Сообщество не выбрано."), QStringLiteral("первая"),
                                       told().first(), QStringLiteral("вторая"), QStringLiteral("третья"),
                                       QStringLiteral("четвёртая")}));
        QCOMPARE(told().size(), 1);
    }

    void batchLandsInOrderWithItsLinks()
    {
        Window window;
        QSignalSpy inserted(window.form.ListBox3->model(), &QAbstractItemModel::rowsInserted);

        window.form.appendEvent("9:05:07: проведена проверка.");
        const QList<EventLine> report{{"---вышел Анна (/id1)", "/id1"},
                                      {"---вошел <b>Борис</b> (/id2)", "/id2"},
                                      {"---вошел Вера (Верочка) (/id3)", "/id3"},
                                      {}};
        window.form.appendEvents(report);
        window.form.appendEvents({});
        window.form.appendEvent("Интервал проверки успешно изменен...");

        QCOMPARE(window.texts(), (QStringList{"9:05:07: проведена проверка.", "---вышел Анна (/id1)",
                                              "---вошел <b>Борис</b> (/id2)", "---вошел Вера (Верочка) (/id3)",
                                              "", "Интервал проверки успешно изменен..."}));
        QCOMPARE(window.links(), (QByteArrayList{"", "/id1", "/id2", "/id3", "", ""}));
        // One insertion per append; the empty batch inserts nothing.
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(inserted.at(1).at(1).toInt(), 1);
        QCOMPARE(inserted.at(1).at(2).toInt(), 4);

        // Each line of a large batch keeps its own link.
        window.form.appendEvents(memberLines(20000));
        QCOMPARE(window.form.ListBox3->model()->rowCount(), 6 + 20001);
        const QModelIndex row = window.form.ListBox3->model()->index(6 + 12345, 0);
        QCOMPARE(row.data().toString(), QStringLiteral("---вошел Участник 12345 (/id12345)"));
        QCOMPARE(row.data(TForm1::LinkRole).toByteArray(), QByteArray("/id12345"));
    }

    void doubleClickOpensTheLinkOfTheLineInALargeBatch()
    {
        auto window = shownWindow();
        QVERIFY(window);
        auto &ui = static_cast<RecordingUiServices &>(UiServices::instance());
        ui.openedUrls.clear();
        window->form.appendEvents(memberLines(3000));
        const QModelIndex row = window->form.ListBox3->model()->index(2999, 0);
        window->form.ListBox3->scrollTo(row);
        const QRect rect = window->form.ListBox3->visualRect(row);
        QTest::mouseClick(window->form.ListBox3->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(window->form.ListBox3->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(window->form.ListBox3->currentIndex().row(), 2999);
        QCOMPARE(ui.openedUrls, QList<QUrl>{QUrl(QStringLiteral("http://vk.com/id2999"))});

        // The separator after it opens nothing.
        ui.openedUrls.clear();
        window->form.ListBox3->setCurrentIndex(window->form.ListBox3->model()->index(3000, 0));
        window->form.ListBox3DblClick();
        QVERIFY(ui.openedUrls.isEmpty());
    }

    void followsTheNewestLineWhileAtTheBottom()
    {
        auto window = shownWindow();
        QVERIFY(window);
        window->form.appendEvents(memberLines(500));
        QCoreApplication::processEvents();
        QVERIFY(window->scroll()->maximum() > 0);
        QCOMPARE(window->scroll()->value(), window->scroll()->maximum());
        QVERIFY(window->rowVisible(window->lastRow()));

        // Single lines and further batches are followed as well.
        window->form.appendEvent("9:05:07: проведена проверка.");
        window->form.appendEvents(memberLines(700, 500));
        QCoreApplication::processEvents();
        QCOMPARE(window->scroll()->value(), window->scroll()->maximum());
        QVERIFY(window->rowVisible(window->lastRow()));
    }

    void staysWhereTheUserScrolledTo()
    {
        auto window = shownWindow();
        QVERIFY(window);
        window->form.appendEvents(memberLines(500));
        QCoreApplication::processEvents();
        window->scroll()->setValue(window->scroll()->maximum() / 2);
        QCoreApplication::processEvents();
        const int value = window->scroll()->value();
        const int top = window->topRow();
        QVERIFY(top > 0);

        window->form.appendEvents(memberLines(700, 500));
        window->form.appendEvent(QByteArray());
        QCoreApplication::processEvents();
        QCOMPARE(window->scroll()->value(), value);
        QCOMPARE(window->topRow(), top);
        QVERIFY(!window->rowVisible(window->lastRow()));

        // Back at the bottom, the list follows again.
        window->scroll()->setValue(window->scroll()->maximum());
        window->form.appendEvents(memberLines(10, 1200));
        QCoreApplication::processEvents();
        QCOMPARE(window->scroll()->value(), window->scroll()->maximum());
        QVERIFY(window->rowVisible(window->lastRow()));
    }

    void aLongLineCanBeScrolledToItsEnd()
    {
        auto window = shownWindow();
        QVERIFY(window);
        window->form.appendEvent("9:05:07: проведена проверка.");
        QCoreApplication::processEvents();
        QCOMPARE(window->form.ListBox3->horizontalScrollBar()->maximum(), 0);

        const QByteArray name = QByteArray("Очень длинное имя участника ").repeated(6);
        window->form.appendEvents({{"---вошел " + name + "(/id1)", "/id1"}, {}});
        QCoreApplication::processEvents();
        const int wide = window->form.ListBox3->horizontalScrollBar()->maximum();
        QVERIFY(wide > 0);
        const QModelIndex row = window->form.ListBox3->model()->index(1, 0);
        QVERIFY(window->form.ListBox3->visualRect(row).width()
                >= window->form.ListBox3->fontMetrics().horizontalAdvance(row.data().toString()));
        // Every row is one line high, the long one as well.
        QCOMPARE(window->form.ListBox3->visualRect(row).height(),
                 window->form.ListBox3->visualRect(row.siblingAtRow(0)).height());

        // A shorter line later does not narrow the list.
        window->form.appendEvents(memberLines(5));
        QCoreApplication::processEvents();
        QCOMPARE(window->form.ListBox3->horizontalScrollBar()->maximum(), wide);
    }
};

KESSAMONT_TEST_MAIN(AppEventListTest)
#include "app_eventlist_test.moc"
