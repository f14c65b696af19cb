#include "HistoryWindow.h"

#include "CaseFolding.h"
#include "CsvExport.h"
#include "EventLoopWait.h"
#include "HistoryEventModel.h"
#include "OffThread.h"
#include "ProfileUrl.h"
#include "TextPrimitives.h"
#include "UiServices.h"
#include "WindowPlacement.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

namespace kessamont {

namespace {

const HistoryRange Ranges[] = {HistoryRange::Week, HistoryRange::Month, HistoryRange::Year, HistoryRange::All};
const HistoryKinds Kinds[] = {HistoryKinds::All, HistoryKinds::Joined, HistoryKinds::Left};

QString exportCaption()
{
    return QStringLiteral("Экспорт в CSV");
}

} // namespace

HistoryWindow::HistoryWindow(const QDir &folder, const QString &community, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_community(community)
    , m_loader(folder)
    , m_model(new HistoryEventModel(this))
{
    setObjectName(QStringLiteral("HistoryWindow"));

    rangeBox = new QComboBox;
    rangeBox->addItems({QStringLiteral("неделя"), QStringLiteral("месяц"), QStringLiteral("год"),
                        QStringLiteral("всё")});
    rangeBox->setCurrentIndex(3);
    chart = new HistoryChart;
    chart->setMinimumHeight(200);

    searchEdit = new QLineEdit;
    searchEdit->setPlaceholderText(QStringLiteral("Поиск по имени"));
    searchEdit->setClearButtonEnabled(true);
    kindBox = new QComboBox;
    kindBox->addItems({QStringLiteral("все"), QStringLiteral("вошедшие"), QStringLiteral("вышедшие")});
    exportButton = new QPushButton(QStringLiteral("Экспорт в CSV…"));
    exportButton->setEnabled(false);

    eventTable = new QTableView;
    eventTable->setModel(m_model);
    eventTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    eventTable->setSelectionMode(QAbstractItemView::SingleSelection);
    eventTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    eventTable->setWordWrap(false);
    eventTable->setAlternatingRowColors(true);
    // Millions of rows: every row as high as the others and never measured,
    // every column as wide as set here (no column is sized to its contents).
    QHeaderView *rows = eventTable->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView *columns = eventTable->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(true);
    columns->resizeSection(HistoryEventModel::TimeColumn,
                           fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + 24);
    columns->resizeSection(HistoryEventModel::KindColumn,
                           fontMetrics().horizontalAdvance(QStringLiteral("Событие")) + 24);
    columns->resizeSection(HistoryEventModel::NameColumn, 320);

    statusLabel = new QLabel;
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setWordWrap(true);
    statusLabel->setTextFormat(Qt::PlainText);
    m_listPlace = new QStackedWidget;
    m_listPlace->addWidget(statusLabel);
    m_listPlace->addWidget(eventTable);

    auto *rangeRow = new QHBoxLayout;
    rangeRow->addWidget(new QLabel(QStringLiteral("Период:")));
    rangeRow->addWidget(rangeBox);
    rangeRow->addStretch();
    auto *top = new QWidget;
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addLayout(rangeRow);
    topLayout->addWidget(chart, 1);

    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(searchEdit, 1);
    searchRow->addWidget(kindBox);
    searchRow->addWidget(exportButton);
    auto *bottom = new QWidget;
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addLayout(searchRow);
    bottomLayout->addWidget(m_listPlace, 1);

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(top);
    splitter->addWidget(bottom);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setChildrenCollapsible(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter);

    connect(rangeBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { chart->setRange(Ranges[qBound(0, index, 3)]); });
    connect(searchEdit, &QLineEdit::textChanged, this, &HistoryWindow::applyQuery);
    connect(kindBox, &QComboBox::currentIndexChanged, this, &HistoryWindow::applyQuery);
    connect(exportButton, &QPushButton::clicked, this, &HistoryWindow::exportCsv);
    connect(eventTable, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { openMemberPage(index.row()); });
    connect(&m_loader, &HistoryLoader::checksLoaded, this, &HistoryWindow::onChecksLoaded);
    connect(&m_loader, &HistoryLoader::eventsLoaded, this, &HistoryWindow::onEventsLoaded);
    connect(&m_filter, &HistoryEventFilter::settled, this, &HistoryWindow::onFilterSettled);

    chart->setRange(Ranges[rangeBox->currentIndex()]);
    resize(900, 680);
    centreOnScreen(this);
    setCommunity(community);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::updateCaption()
{
    setWindowTitle(m_community.isEmpty() ? caption() : caption() + QStringLiteral(" — ") + m_community);
}

void HistoryWindow::setCommunity(const QString &community)
{
    const bool another = community != m_community || !m_filter.view().events;
    m_community = community;
    updateCaption();
    if (another) {
        // Nothing of the community before stays in sight, nor arrives later.
        m_loader.cancel();
        m_filter.setEvents(nullptr);
        chart->setChecks({});
        exportButton->setEnabled(false);
    }
    reload();
}

void HistoryWindow::reload()
{
    m_loader.load(m_community);
    if (!m_filter.view().events)
        showStatus(loadingText());
}

void HistoryWindow::onChecksLoaded(const QList<CheckPoint> &checks)
{
    m_historyEmpty = checks.isEmpty();
    chart->setChecks(checks);
}

void HistoryWindow::onEventsLoaded(const HistoryLoader::Events &events)
{
    m_readFailed = !events.list;
    if (m_readFailed) {
        m_filter.setEvents(nullptr);
        // The store says what went wrong in a sentence of its own.
        showStatus(events.error.isEmpty() ? QStringLiteral("Не удалось прочитать историю.") : events.error);
        return;
    }
    m_filter.setEvents(events.list); // with the search and the choice made meanwhile
}

void HistoryWindow::onFilterSettled()
{
    const HistoryEventView &view = m_filter.view();
    m_model->setView(view);
    if (!view.events) {
        exportButton->setEnabled(false);
        if (!m_loader.busy() && !m_readFailed)
            showStatus(emptyText());
        return;
    }
    exportButton->setEnabled(!m_exporting);
    if (view.events->size() == 0 && m_historyEmpty)
        showStatus(emptyText());
    else
        m_listPlace->setCurrentWidget(eventTable);
}

void HistoryWindow::showStatus(const QString &text)
{
    statusLabel->setText(text);
    m_listPlace->setCurrentWidget(statusLabel);
}

QString HistoryWindow::statusText() const
{
    return m_listPlace->currentWidget() == statusLabel ? statusLabel->text() : QString();
}

void HistoryWindow::applyQuery()
{
    const QByteArray typed = searchEdit->text().toUtf8();
    // A blank text searches for nothing; otherwise the text as typed,
    // spaces before or after included, as in the member browser.
    const QByteArray key = text::isBlank(typed) ? QByteArray() : SearchKey(typed);
    m_filter.setQuery(key, Kinds[qBound(0, kindBox->currentIndex(), 2)]);
}

const HistoryEventView &HistoryWindow::shownEvents() const
{
    return m_model->view();
}

void HistoryWindow::waitForEvents()
{
    waitInEventLoop([this] { return !m_loader.busy() && !m_filter.busy(); });
}

void HistoryWindow::openMemberPage(int row)
{
    const HistoryEventView &view = m_model->view();
    if (row < 0 || row >= view.count())
        return;
    // Only a path on the site itself: a link that leads elsewhere opens nothing.
    if (const std::optional<QUrl> url = profileUrl(view.events->link(view.entry(row)).toByteArray()))
        UiServices::instance().openUrl(*url);
}

void HistoryWindow::exportCsv()
{
    if (m_exporting)
        return;
    m_filter.waitUntilSettled(); // the rows that the text typed last shows
    // The user's documents; where that folder is not there (the desktop
    // names it, but nobody made it), the home folder: the file dialog would
    // otherwise open in the current folder, the program's own.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const std::optional<QString> path = UiServices::instance().askSaveFileName(
        this, exportCaption(), QDir(folder).filePath(QStringLiteral("история.csv")),
        QStringLiteral("CSV (*.csv)"));
    if (!path || path->isEmpty())
        return;

    const HistoryEventView view = m_model->view();
    m_exporting = true;
    exportButton->setEnabled(false);
    QString error;
    // Millions of rows take a while: the window keeps repainting meanwhile.
    const bool written = runOffThread([&] { return writeEventsCsv(*path, view, &error); });
    m_exporting = false;
    exportButton->setEnabled(bool(m_model->view().events));
    if (!written)
        UiServices::instance().showError(this, exportCaption(),
                                         QStringLiteral("Не удалось записать файл %1:\n%2")
                                             .arg(QDir::toNativeSeparators(*path), error));
}

} // namespace kessamont
