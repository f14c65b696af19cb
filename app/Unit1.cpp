#include "Unit1.h"

#include "AccessKeyFile.h"
#include "ApiSourceCheck.h"
#include "AppContext.h"
#include "CheckRunner.h"
#include "CommunityEntry.h"
#include "EngineError.h"
#include "EventListModel.h"
#include "MemberCheck.h"
#include "OffThread.h"
#include "ProgramRestart.h"
#include "Probes.h"
#include "SessionAutostart.h"
#include "SettingsFile.h"
#include "SnapshotStore.h"
#include "SourceDialog.h"
#include "TextFiles.h"
#include "UiServices.h"
#include "WindowPlacement.h"
#include "ProfileUrl.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

#ifdef KESSAMONT_WITH_HISTORY
#include "HistoryStore.h"
#include "HistoryWindow.h"
#include "HistoryWriter.h"
#endif

#include <QActionGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace kessamont {

namespace {

const int ClientWidth = 454;
const int ClientHeight = 375;
const int DeferredCheckDelayMs = 100;

const QString AppTitle = QStringLiteral("Kessamont");
const QString StatusPrefix = QStringLiteral("Отслеживаемое сообщество: ");
const QByteArray IntervalChangedLine = QByteArrayLiteral("Интервал проверки успешно изменен...");
const QByteArray ChecksStoppedLine =
    QByteArrayLiteral("Выбрано другое сообщество: проверки возобновятся после перезапуска программы.");
const QByteArray SourceChangedLine =
    QByteArrayLiteral("Выбран другой источник списка участников: проверки возобновятся после перезапуска программы.");
const QByteArray KeyUnreadableLine =
    QByteArrayLiteral("Проверки остановлены: ключ доступа VK API не прочитан. Укажите его заново: "
                      "«Настройки» → «Источник списка участников…».");

QToolButton *makeSpeedButton(QWidget *parent, const char *name, const QString &text, const QString &glyph,
                             int glyphSize, const QRect &geometry)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setIcon(QIcon(glyph));
    button->setIconSize(QSize(glyphSize, glyphSize));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true); // flat until the mouse is over it
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(geometry);
    return button;
}

// The buttons keep their sizes. Where the desktop's font is wider than the
// one they were laid out for, the toolbar's captions get one smaller font,
// so that none of them is cut short.
void fitCaptions(const QList<QToolButton *> &buttons)
{
    QFont font = buttons.first()->font();
    const auto fits = [&font](const QToolButton *button) {
        const int needed = button->iconSize().width() + 4 + QFontMetrics(font).horizontalAdvance(button->text()) + 2;
        return needed <= button->width();
    };
    while (font.pixelSize() > 8 && !std::all_of(buttons.begin(), buttons.end(), fits))
        font.setPixelSize(font.pixelSize() - 1);
    for (QToolButton *button : buttons)
        button->setFont(font);
}

QIcon trayPicture()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/tray-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/tray-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icons/tray.png"), QSize(64, 64));
    return icon;
}

} // namespace

TForm1::TForm1(AppContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
    , m_context(context)
    , m_checksStoppedLine(ChecksStoppedLine)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(AppTitle);
    QFont smallFont = font();
    smallFont.setPixelSize(11);
    setFont(smallFont);
    setFixedSize(ClientWidth, ClientHeight);

    SpeedButton6 = makeSpeedButton(this, "SpeedButton6", QStringLiteral("Проверка"),
                                   QStringLiteral(":/glyphs/check.png"), 18, QRect(8, 8, 80, 22));
    SpeedButton7 = makeSpeedButton(this, "SpeedButton7", QStringLiteral("Список людей"),
                                   QStringLiteral(":/glyphs/members.png"), 16, QRect(96, 8, 96, 22));
    SpeedButton8 = makeSpeedButton(this, "SpeedButton8", QStringLiteral("Настройки"),
                                   QStringLiteral(":/glyphs/settings.png"), 16, QRect(200, 8, 79, 22));
    SpeedButton9 = makeSpeedButton(this, "SpeedButton9", QStringLiteral("О программе"),
                                   QStringLiteral(":/glyphs/about.png"), 16, QRect(288, 8, 96, 22));
    SpeedButton10 = makeSpeedButton(this, "SpeedButton10", QStringLiteral("Выйти"),
                                    QStringLiteral(":/glyphs/exit.png"), 16, QRect(392, 8, 55, 22));
    fitCaptions({SpeedButton6, SpeedButton7, SpeedButton8, SpeedButton9, SpeedButton10});
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
    connect(SpeedButton7, &QToolButton::clicked, this, [this] { SpeedButton7Click(); });
    connect(SpeedButton8, &QToolButton::clicked, this, [this] { SpeedButton8Click(); });
    connect(SpeedButton9, &QToolButton::clicked, this, [this] { SpeedButton9Click(); });
    connect(SpeedButton10, &QToolButton::clicked, this, [this] { SpeedButton10Click(); });

    // A check of a large community appends thousands of lines at once: the
    // list is a view over a model of its own, with rows of one size.
    m_events = new EventListModel(this);
    ListBox3 = new QListView(this);
    ListBox3->setObjectName(QStringLiteral("ListBox3"));
    ListBox3->setGeometry(8, 32, 441, 312);
    ListBox3->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox3->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBox3->setUniformItemSizes(true);
    ListBox3->setModel(m_events);
    ListBox3->setToolTip(QStringLiteral(
        "Дважды щелкните на вышедшем или вошедшем участнике, чтобы перейти на его страницу"));
    connect(ListBox3, &QListView::doubleClicked, this, [this] { ListBox3DblClick(); });
    ListBox3->viewport()->installEventFilter(this); // the whole of a line too long to be seen

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText); // the address comes from the user
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setGeometry(8, 344, 440, 28);

    // Its second line holds the watch's state; Label1 keeps to the first.
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextFormat(Qt::PlainText);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setGeometry(8, 358, 440, 14);

    // The tray icon and its menu.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    MenuItem17 = PopupMenu1->addAction(QStringLiteral("Развернуть"));
    MenuItem17->setObjectName(QStringLiteral("MenuItem17"));
    MenuItem14 = PopupMenu1->addAction(QStringLiteral("Провести проверку"));
    MenuItem14->setObjectName(QStringLiteral("MenuItem14"));
    HistoryTrayItem = PopupMenu1->addAction(QStringLiteral("История сообщества…"));
    HistoryTrayItem->setObjectName(QStringLiteral("HistoryTrayItem"));
    connect(HistoryTrayItem, &QAction::triggered, this, [this] { HistoryItemClick(); });
    MenuItem1 = PopupMenu1->addAction(QStringLiteral("Выйти"));
    MenuItem1->setObjectName(QStringLiteral("MenuItem1"));
    connect(MenuItem17, &QAction::triggered, this, [this] { MenuItem17Click(); });
    connect(MenuItem14, &QAction::triggered, this, [this] { MenuItem14Click(); });
    connect(MenuItem1, &QAction::triggered, this, [this] { MenuItem1Click(); });

    TrayIcon1 = new QSystemTrayIcon(trayPicture(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(AppTitle);
    TrayIcon1->setContextMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            TrayIcon1DblClick();
    });

    // The settings menu.
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    MenuItem2 = PopupMenu2->addAction(QStringLiteral("Следить за другим сообществом"));
    MenuItem2->setObjectName(QStringLiteral("MenuItem2"));
    connect(MenuItem2, &QAction::triggered, this, [this] { MenuItem2Click(); });
    MenuItem3Menu = PopupMenu2->addMenu(QStringLiteral("Интервал проверки"));
    MenuItem3Menu->setObjectName(QStringLiteral("MenuItem3Menu"));
    MenuItem3 = MenuItem3Menu->menuAction();
    MenuItem3->setObjectName(QStringLiteral("MenuItem3"));
    struct IntervalItem
    {
        QAction **action;
        const char *name;
        QString caption;
        int interval; // what its handler sets
        void (TForm1::*handler)();
    };
    const IntervalItem intervalItems[] = {
        {&MenuItem4, "MenuItem4", QStringLiteral("30 минут (для небольших сообществ)"), 1800000, &TForm1::MenuItem8Click},
        {&MenuItem5, "MenuItem5", QStringLiteral("1 час"), 3600000, &TForm1::MenuItem9Click},
        {&MenuItem6, "MenuItem6", QStringLiteral("2 часа"), 7200000, &TForm1::MenuItem10Click},
        {&MenuItem7, "MenuItem7", QStringLiteral("6 часов"), 21600000, &TForm1::MenuItem11Click},
        {&MenuItem8, "MenuItem8", QStringLiteral("12 часов"), 43200000, &TForm1::MenuItem12Click},
        {&MenuItem9, "MenuItem9", QStringLiteral("24 часа (для крупных сообществ)"), 86400000, &TForm1::MenuItem13Click},
    };
    // The interval in force is ticked (none where settings.isf holds another).
    IntervalGroup = new QActionGroup(this);
    IntervalGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const IntervalItem &item : intervalItems) {
        *item.action = MenuItem3Menu->addAction(item.caption);
        (*item.action)->setObjectName(QString::fromLatin1(item.name));
        (*item.action)->setCheckable(true);
        (*item.action)->setData(item.interval);
        IntervalGroup->addAction(*item.action);
        connect(*item.action, &QAction::triggered, this, item.handler);
    }
    SourceItem = PopupMenu2->addAction(QStringLiteral("Источник списка участников…"));
    SourceItem->setObjectName(QStringLiteral("SourceItem"));
    connect(SourceItem, &QAction::triggered, this, [this] { SourceItemClick(); });
    HistoryItem = PopupMenu2->addAction(QStringLiteral("История сообщества…"));
    HistoryItem->setObjectName(QStringLiteral("HistoryItem"));
    connect(HistoryItem, &QAction::triggered, this, [this] { HistoryItemClick(); });
    AutostartItem = PopupMenu2->addAction(QStringLiteral("Запускать при входе в систему"));
    AutostartItem->setObjectName(QStringLiteral("AutostartItem"));
    AutostartItem->setCheckable(true);
    connect(AutostartItem, &QAction::triggered, this, [this] { AutostartItemClick(); });
    // The entry may change outside the program: read anew at every showing.
    connect(PopupMenu2, &QMenu::aboutToShow, this, &TForm1::showAutostartState);
    showAutostartState();

    // The status line and the tray tooltip follow the reading under way.
    // Connected before the check runner, so the status line is back before a
    // check shows its summary.
    connect(&m_context.scrape, &BackgroundScrape::progress, this, &TForm1::onReadingProgress);
    connect(&m_context.scrape, &BackgroundScrape::finished, this, [this] { updateReadingState(); });
    m_checks = new CheckRunner(m_context, *this, this);
    connect(m_checks, &CheckRunner::readingStarted, this, &TForm1::updateReadingState);
    // Without a first snapshot there is nothing to compare with: the deferred
    // check is dropped, also when its tick is still to come.
    connect(m_checks, &CheckRunner::firstSnapshotFinished, this, [this](bool saved) {
        if (!saved)
            m_firstCheckPending = false;
    });

    setUpHistory();
    // A journal that cannot be written is said once, until it can be again.
    connect(&m_context.journal, &JournalFeed::writeFailed, this,
            [this](const QString &reason) { appendEvent(JournalFeed::failureLine(reason).toUtf8()); });

    qApp->installEventFilter(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(settings::DefaultCheckInterval);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Timer1, &QTimer::timeout, this, &TForm1::showStatus); // the next check's time
    Timer1->start();

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(DeferredCheckDelayMs);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    Timer2->start();
}

// ---- The community's history ---------------------------------------------

// The history's store and its window are there wherever SQLite is. Without
// them the window's menu items are not offered.
struct TForm1::History
{
#ifdef KESSAMONT_WITH_HISTORY
    std::shared_ptr<HistoryWriter> writer;
    QPointer<HistoryWindow> window;
#endif
    explicit History([[maybe_unused]] AppContext &context)
#ifdef KESSAMONT_WITH_HISTORY
        : writer(std::make_shared<HistoryWriter>(context.folder, context.journalAtStart))
#endif
    {
    }
};

void TForm1::setUpHistory()
{
    m_history = std::make_unique<History>(m_context);
#ifdef KESSAMONT_WITH_HISTORY
    m_checks->setRecorder(m_history->writer);
    // The reading is recorded on its own thread before it is reported
    // finished: an open window shows it then.
    connect(&m_context.scrape, &BackgroundScrape::finished, this, [this] {
        if (m_history->window && m_history->window->isVisible())
            m_history->window->reload();
    });
#else
    HistoryItem->setVisible(false);
    HistoryTrayItem->setVisible(false);
#endif
}

void TForm1::openHistoryStore()
{
#ifdef KESSAMONT_WITH_HISTORY
    // Once, at start-up, off this thread: the window neither waits for the
    // opening nor for a reading being written; it is only told what the
    // opening has to say.
    m_history->writer->openInBackground(m_context.state.communityAddress, this, [this](const QStringList &lines) {
        for (const QString &line : lines)
            appendEvent(line.toUtf8());
    });
#endif
}

bool TForm1::historyOpening() const
{
#ifdef KESSAMONT_WITH_HISTORY
    return m_history && m_history->writer->opening();
#else
    return false;
#endif
}

QWidget *TForm1::historyWindow() const
{
#ifdef KESSAMONT_WITH_HISTORY
    return m_history ? m_history->window.data() : nullptr;
#else
    return nullptr;
#endif
}

void TForm1::HistoryItemClick()
{
#ifdef KESSAMONT_WITH_HISTORY
    const QString community = QString::fromUtf8(m_context.state.communityAddress);
    if (!m_history->window) {
        m_history->window = new HistoryWindow(m_context.folder, community, this);
    } else if (m_history->window->community() != community) {
        m_history->window->setCommunity(community);
    } else if (!m_history->window->isVisible()) {
        m_history->window->reload();
    }
    m_history->window->show();
    m_history->window->raise();
    m_history->window->activateWindow();
#endif
}

void TForm1::setUpMemberSince()
{
#ifdef KESSAMONT_WITH_HISTORY
    if (!m_form3)
        return;
    m_form3->setMemberSince([this](const QByteArray &link) -> std::optional<TForm3::MemberSince> {
        // The file is opened for each look-up and closed after it: one set
        // aside meanwhile is never read again (and, on Windows, can be set
        // aside at all). Opening reads the file's header and schema only. A
        // tooltip never waits: when the file is busy it goes without the date.
        HistoryStore reader(m_context.folder);
        reader.setBusyTimeout(0);
        if (!reader.openForReading())
            return std::nullopt;
        TForm3::MemberSince since;
        const std::optional<QDateTime> when = reader.memberSince(
            QString::fromUtf8(m_context.state.communityAddress), QString::fromUtf8(link), &since.atFirstReading);
        if (!when)
            return std::nullopt;
        since.since = *when;
        return since;
    });
#endif
}

TForm1::~TForm1()
{
    TrayIcon1->hide();
#ifdef KESSAMONT_WITH_HISTORY
    // What the store's opening has to say is posted to this window: nothing
    // is, once it is gone (a reading under way may hold the writer longer).
    // The program ends: an opening under way stops rather than holding the
    // end up (a reading waiting for it is being cancelled).
    m_history->writer->stop();
#endif
}

void TForm1::setMemberBrowser(TForm3 *form3)
{
    m_form3 = form3;
    m_checks->setPrepareBrowserSnapshot(m_form3 != nullptr);
    if (!m_form3)
        return;
    // The saved snapshot is being read: the browser waits for it.
    connect(m_checks, &CheckRunner::snapshotLoadStarted, m_form3, &TForm3::ShowLoading);
    setUpMemberSince();
}

void TForm1::setAboutDialog(TForm4 *form4)
{
    m_form4 = form4;
}

QString TForm1::settingsPath() const
{
    return m_context.file(settings::FileName);
}

bool TForm1::isSetUp() const
{
    return files::isFile(settingsPath());
}

// ---- Start-up and showing ------------------------------------------------

void TForm1::FormCreate()
{
    const std::optional<settings::Values> values = settings::read(settingsPath());
    if (!values)
        return; // first run: nothing is watched
    m_context.state.communityAddress = values->communityAddress;
    applyInterval(values->checkInterval);
    openHistoryStore();
    // The links come with the names: the check runner loads the saved
    // snapshot, or takes the first one, off the GUI thread.
    m_context.state.currentLinks.clear();
}

void TForm1::showAtStartUp()
{
    // On a first run the window would only be hidden again by its show
    // handler; it is not put on screen at all.
    if (!isSetUp())
        return;
    centreOnScreen(this);
    show();
}

void TForm1::startInTray()
{
    centreOnScreen(this);
    FormClose();
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TForm1::FormShow()
{
    const std::optional<settings::Values> values = settings::read(settingsPath());
    if (!values) {
        // settings.isf has gone: there is nothing to watch. The window goes
        // back where it came from (the tray), from where the program can
        // still be ended. Hiding has to wait until the showing is over.
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                FormClose();
        });
        return;
    }
    m_context.state.communityAddress = values->communityAddress;
    applyInterval(values->checkInterval);
    showStatus();
}

void TForm1::applyInterval(int interval)
{
    // The same interval again leaves the running countdown alone; QTimer
    // would restart it.
    if (Timer1->interval() != interval)
        Timer1->setInterval(interval);
    for (QAction *item : IntervalGroup->actions())
        item->setChecked(item->data().toInt() == interval);
    showStatus();
}

// ---- The reading under way ---------------------------------------------

QString TForm1::statusText() const
{
    if (m_context.scrape.isRunning()) {
        if (!m_progressText.isEmpty())
            return m_progressText;
        return m_checks->isRunning() ? QStringLiteral("Проверка: чтение списка участников...")
                                     : QStringLiteral("Получение списка участников...");
    }
    return StatusPrefix + QString::fromUtf8(m_context.state.communityAddress);
}

void TForm1::onReadingProgress(int page, int namesSoFar)
{
    if (!m_context.scrape.isRunning())
        return;
    const QString format = m_checks->isRunning()
                               ? QStringLiteral("Проверка: страница %1, найдено участников: %2")
                               : QStringLiteral("Получение списка участников: страница %1, найдено участников: %2");
    m_progressText = format.arg(page + 1).arg(namesSoFar);
    updateReadingState();
}

void TForm1::updateReadingState()
{
    const bool reading = m_context.scrape.isRunning();
    if (!reading)
        m_progressText.clear();
    TrayIcon1->setToolTip(reading ? QStringLiteral("Kessamont — идёт проверка...") : AppTitle);
    showStatus();
}

namespace {

// A time of today by its hour and minute; another day's with its date.
QString shortTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    return local.toString(local.date() == QDate::currentDate() ? QStringLiteral("HH:mm")
                                                               : QStringLiteral("dd.MM HH:mm"));
}

// "1 участник", "3 участника", "5 участников".
QString membersText(qsizetype count)
{
    const qsizetype lastTwo = count % 100;
    const qsizetype last = count % 10;
    const char *word = (last == 1 && lastTwo != 11)                               ? "участник"
                       : (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) ? "участника"
                                                                                   : "участников";
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(word));
}

// The text in `width` pixels of `label`'s font: cut short with "…" where it
// does not fit, and then whole in the tooltip.
void setOneLine(QLabel *label, const QString &text, int width)
{
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, width);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

} // namespace

QString TForm1::stateText() const
{
    const MonitorState &state = m_context.state;
    QString text = state.source == MemberSourceKind::Api ? QStringLiteral("Через VK API: ")
                                                         : QStringLiteral("Через сайт: ");
    const QFileInfo list(m_context.file(SnapshotNamesFile));
    if (m_checks->snapshotLoading())
        text += QStringLiteral("список участников загружается");
    else if (!list.isFile())
        text += QStringLiteral("список участников ещё не получен");
    else
        text += QStringLiteral("%1 на %2").arg(membersText(state.snapshotNames.size()), shortTime(list.lastModified()));
    const QString separator = QStringLiteral(" · ");
    if (m_checks->isStopped())
        text += separator + QStringLiteral("проверки остановлены");
    else if (Timer1->isActive())
        text += separator
                + QStringLiteral("следующая проверка в %1")
                      .arg(shortTime(QDateTime::currentDateTime().addMSecs(std::max(0, Timer1->remainingTime()))));
    return text;
}

void TForm1::showStatus()
{
    if (!Timer1)
        return; // still being made
    // The status line as ever; the state on its second line while the first
    // holds the status whole (a long address or reading's progress wraps
    // into the second line, its whole text in the tooltip).
    const QString status = statusText();
    const int width = Label1->width() - 4;
    const bool oneLine = Label1->fontMetrics().horizontalAdvance(status) <= width;
    Label1->setText(status);
    Label1->setToolTip(oneLine ? QString() : status);
    Label2->setVisible(oneLine && isSetUp());
    if (isSetUp())
        setOneLine(Label2, stateText(), width);
    else
        Label2->clear();
}

// ---- Tray ------------------------------------------------------------------

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ListBox3->viewport() && event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (showWholeLine(help->pos(), help->globalPos()))
            return true;
    }
    // The application's end request closes every visible window first and
    // is called off when one refuses; this one must not refuse then.
    if (watched == qApp && event->type() == QEvent::Quit)
        m_applicationEnding = true;
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (m_applicationEnding) {
        event->accept();
        return;
    }
    event->ignore(); // the user's close never ends the program
    FormClose();
}

void TForm1::FormClose()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the window could never come back: it only minimises.
        showMinimized();
        return;
    }
    hide();
    TrayIcon1->show();
}

void TForm1::TrayIcon1DblClick()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    TrayIcon1->hide();
}

void TForm1::MenuItem17Click()
{
    TrayIcon1DblClick();
}

void TForm1::MenuItem14Click()
{
    requestCheck();
}

void TForm1::MenuItem1Click()
{
    TrayIcon1->hide();
    requestEnd();
}

// ---- Toolbar ---------------------------------------------------------------

void TForm1::SpeedButton6Click()
{
    if (m_checks->isStopped()) {
        appendEvent(m_checksStoppedLine);
        return;
    }
    if (m_checks->waitsForKey()) {
        appendEvent(checksWaitForKeyLine());
        return;
    }
    if (!m_checks->canStart() && !m_checks->preparing())
        return; // a reading is under way; the browser stays as it is
    if (m_form3 && m_form3->isVisible())
        m_form3->close();
    m_checks->start();
}

void TForm1::SpeedButton7Click()
{
    if (!m_form3)
        return;
    m_form3->show();
    m_form3->raise();
    m_form3->activateWindow();
}

QPoint TForm1::settingsMenuPoint() const
{
    // The window's outer frame, the button's lower right corner, and 20
    // pixels that stand for the title bar.
    const QRect frame = frameGeometry();
    return {frame.left() + SpeedButton8->x() + SpeedButton8->width(),
            frame.top() + SpeedButton8->y() + SpeedButton8->height() + 20};
}

void TForm1::SpeedButton8Click()
{
    PopupMenu2->popup(settingsMenuPoint());
}

void TForm1::SpeedButton9Click()
{
    if (!m_form4)
        return;
    m_form4->show();
    m_form4->raise();
    m_form4->activateWindow();
}

void TForm1::SpeedButton10Click()
{
    TrayIcon1->hide();
    requestEnd();
}

// ---- Event list ------------------------------------------------------------

void TForm1::ListBox3DblClick()
{
    const QModelIndex current = ListBox3->currentIndex();
    if (!current.isValid() || !ListBox3->selectionModel()->isSelected(current))
        return;
    const QString text = m_events->text(current.row());
    if (!text.contains(QStringLiteral("вошел")) && !text.contains(QStringLiteral("вышел")))
        return;
    // The link kept with the line, not a cut of its text: a name may hold "(".
    if (const std::optional<QUrl> url = profileUrl(current.data(LinkRole).toByteArray()))
        UiServices::instance().openUrl(*url);
}

// ---- CheckReporter -----------------------------------------------------------

void TForm1::appendEvent(const QByteArray &line, const QByteArray &link)
{
    appendEvents({EventLine{line, link}});
}

void TForm1::appendEvents(const QList<EventLine> &lines)
{
    if (lines.isEmpty())
        return;
    QScrollBar *scroll = ListBox3->verticalScrollBar();
    const bool atEnd = scroll->value() == scroll->maximum();
    if (m_events->append(lines))
        fitRowWidth();
    m_context.journal.addBatch(lines);
    if (atEnd)
        ListBox3->scrollToBottom(); // follow the newest lines unless the user scrolled up
    showStatus(); // what the lines tell of (checks stopped, a new list)
}

bool TForm1::showWholeLine(const QPoint &viewportPos, const QPoint &globalPos)
{
    const QModelIndex index = ListBox3->indexAt(viewportPos);
    if (!index.isValid())
        return false;
    const QString text = m_events->text(index.row());
    const QRect row = ListBox3->visualRect(index);
    const int textWidth = ListBox3->fontMetrics().horizontalAdvance(text) + 8; // the row's own margins
    if (row.left() >= 0 && row.left() + textWidth <= ListBox3->viewport()->width())
        return false;
    // Rich text, so that the tooltip wraps the line instead of running off the screen.
    QToolTip::showText(globalPos, QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()), ListBox3->viewport(), row);
    return true;
}

void TForm1::fitRowWidth()
{
    // Every row is as wide as the longest line, so that the list scrolls
    // sideways to the end of each line rather than cutting it short.
    const QSize before = m_events->rowSize();
    m_events->setRowSize(QSize());
    const QSize longest = ListBox3->sizeHintForIndex(m_events->index(m_events->longestRow()));
    m_events->setRowSize(before.isValid() ? longest.expandedTo(before) : longest);
}

bool TForm1::isTrayIconShown() const
{
    return TrayIcon1->isVisible();
}

void TForm1::showBalloon(const QString &text)
{
    TrayIcon1->showMessage(AppTitle, text, QSystemTrayIcon::Information, 3000);
}

void TForm1::showMessage(const QString &text)
{
    UiServices::instance().showMessage(this, text);
}

void TForm1::showSnapshot()
{
    if (m_form3)
        m_form3->ShowSnapshot(m_checks->takeWrittenSnapshot());
    showStatus(); // the new list's count and time
}

void TForm1::showError(const QString &caption, const QString &text)
{
    UiServices::instance().showError(this, caption, text);
}

void TForm1::requestEnd()
{
    // Takes effect once the current handler has returned.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

// ---- Timers and checks -----------------------------------------------------

void TForm1::requestCheck()
{
    if (m_checks->isStopped()) {
        appendEvent(m_checksStoppedLine);
        return;
    }
    if (m_checks->waitsForKey()) {
        appendEvent(checksWaitForKeyLine());
        return;
    }
    m_checks->start(); // ignored while a reading is under way
}

void TForm1::Timer1Timer()
{
    if (isSetUp())
        m_checks->start();
}

void TForm1::Timer2Timer()
{
    Timer2->stop(); // stopped before a check can start: it runs once
    if (!isSetUp() || !m_firstCheckPending)
        return;
    m_firstCheckPending = false;
    // Held while the saved snapshot is loaded or the first one taken; it then
    // compares against it (and is dropped when there is none).
    m_checks->start();
}

// ---- Settings menu -------------------------------------------------------------

// Each sets the interval that its item carries (see the constructor's table).
void TForm1::MenuItem8Click() { setCheckInterval(MenuItem4->data().toInt()); }  // 30 minutes
void TForm1::MenuItem9Click() { setCheckInterval(MenuItem5->data().toInt()); }  // 1 hour
void TForm1::MenuItem10Click() { setCheckInterval(MenuItem6->data().toInt()); } // 2 hours
void TForm1::MenuItem11Click() { setCheckInterval(MenuItem7->data().toInt()); } // 6 hours
void TForm1::MenuItem12Click() { setCheckInterval(MenuItem8->data().toInt()); } // 12 hours
void TForm1::MenuItem13Click() { setCheckInterval(MenuItem9->data().toInt()); } // 24 hours

void TForm1::setCheckInterval(int interval)
{
    applyInterval(interval);
    QString error;
    if (settings::rewriteCheckInterval(settingsPath(), interval, &error))
        appendEvent(IntervalChangedLine);
    else
        appendEvent(QStringLiteral("Не удалось сохранить интервал проверки: %1").arg(error).toUtf8());
    requestCheck();
}

void TForm1::showAutostartState()
{
    AutostartItem->setChecked(SessionAutostart().isEnabled());
}

void TForm1::AutostartItemClick()
{
    // The click has flipped the check mark to what the user asks for; after
    // the attempt it shows what is really set.
    const bool enable = AutostartItem->isChecked();
    SessionAutostart autostart;
    QString error;
    const bool done = autostart.setEnabled(enable, &error);
    AutostartItem->setChecked(autostart.isEnabled());
    if (!done) {
        UiServices::instance().showError(
            this, QStringLiteral("Ошибка записи настроек"),
            (enable ? QStringLiteral("Не удалось включить запуск при входе в систему: %1.")
                    : QStringLiteral("Не удалось отключить запуск при входе в систему: %1."))
                .arg(error));
    }
}

void TForm1::MenuItem2Click()
{
    if (m_changingCommunity)
        return;
    m_changingCommunity = true;
    const auto done = qScopeGuard([this] { m_changingCommunity = false; });

    // Checks resume when no community is chosen after all; stopped checks
    // (waiting for a restart) stay stopped.
    const bool wereStopped = m_checks->isStopped();
    bool checksPaused = false;
    bool switching = false;
    const auto resumeChecks = qScopeGuard([&] {
        if (checksPaused && !switching && !wereStopped)
            m_checks->resume();
    });

    UiServices &ui = UiServices::instance();
    // With the API the new community is looked up with the key in force.
    const bool api = m_context.state.source == MemberSourceKind::Api;
    if (api && (m_accessKeyUnreadable || m_context.state.accessKey.isEmpty())) {
        ui.showError(this, QStringLiteral("Ключ доступа VK API не прочитан"),
                     QStringLiteral("Сначала укажите ключ доступа заново: «Настройки» → «Источник списка "
                                    "участников…»."));
        return;
    }
    QByteArray entry;
    for (;;) {
        const std::optional<QString> answer = ui.askText(this, QStringLiteral("Сменить группу"),
                                                         QStringLiteral("Введите адрес группы"),
                                                         QString::fromUtf8(entry));
        if (!answer)
            return; // cancelled: nothing changes
        entry = answer->toUtf8();
        const std::optional<QByteArray> address = communityEntry(entry);
        if (!address) {
            ui.showError(this, TForm2::NoAddressCaption, TForm2::NoAddressText);
            continue; // asked again, nothing probed
        }
        entry = *address;

        // The probe downloads too: a check's reading must not run beside it.
        // Checks wait until the address has been settled.
        if (!checksPaused) {
            checksPaused = true;
            m_checks->stopAll(QStringLiteral("прервана проверкой нового адреса сообщества"));
            endReading();
        }

        if (api) {
            const ApiSourceCheck check =
                checkApiSource(m_context, QString::fromLatin1(m_context.state.accessKey), entry, KeyOrigin::InForce);
            if (check.passed)
                break;
            ui.showError(this, check.caption, check.text);
            // The address is asked for again where the community was the
            // matter; a refused key or a failed request ends the command.
            using Outcome = CommunityLookup::Outcome;
            const Outcome outcome = check.lookup.outcome;
            if (outcome != Outcome::BadAddress && outcome != Outcome::NoSuchCommunity && outcome != Outcome::Closed
                && outcome != Outcome::MembersHidden)
                return;
            continue;
        }

        bool exists = false;
        try {
            // The probe downloads; the windows keep repainting meanwhile.
            exists = runOffThread(
                [this, entry] { return CommunityExists(entry, m_context.downloader, m_context.folder); });
        } catch (const EngineError &error) {
            ui.showError(this, QStringLiteral("Не удалось проверить сообщество"), error.message());
            return;
        }
        if (exists)
            break;
        ui.showError(this, QStringLiteral("Не удалось найти сообщество"),
                     QStringLiteral("Не удалось найти введенное вами сообщество. Проверьте правильность ввода."));
    }
    switching = true;
    switchCommunity(entry);
}

void TForm1::endReading()
{
    if (m_context.scrape.isRunning()) {
        m_context.scrape.cancel();
        QEventLoop loop;
        connect(&m_context.scrape, &BackgroundScrape::finished, &loop, &QEventLoop::quit);
        if (m_context.scrape.isRunning())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    m_checks->waitForLoad();
}

void TForm1::switchCommunity(const QByteArray &address)
{
    // From here on no check of the old community may run: one would write
    // its members into the snapshot that the new community starts from. A
    // reading under way ends first, a snapshot write it began included, so
    // that nothing of the old community is written after its snapshot went.
    m_checks->stopAll();
    endReading();

    UiServices &ui = UiServices::instance();
    QString error;
    if (!settings::rewriteCommunity(settingsPath(), address, Timer1->interval(), &error)) {
        ui.showError(this, QStringLiteral("Ошибка записи настроек"),
                     QStringLiteral("Не удалось сохранить настройки: %1").arg(error));
        m_checks->resume();
        return;
    }
    // The old snapshot goes whole, with what an unfinished write left beside
    // it: the new community's first check must not find the old members.
    if (!removeSnapshot(m_context.folder, &error)) {
        QString ignored;
        settings::rewriteCommunity(settingsPath(), m_context.state.communityAddress, Timer1->interval(), &ignored);
        ui.showError(this, QStringLiteral("Ошибка смены сообщества"),
                     QStringLiteral("Не удалось удалить список участников прежнего сообщества: %1. "
                                    "Сообщество не изменено.")
                         .arg(error));
        m_checks->resume();
        return;
    }

    if (!RestartProgram(this)) {
        // The error box has said so; this instance goes on running, but
        // checks wait for the restart.
        m_checksStoppedLine = ChecksStoppedLine;
        appendEvent(m_checksStoppedLine);
    }
}

// ---- The source of the member list --------------------------------------------

SourceDialog *TForm1::sourceDialog() const
{
    return static_cast<SourceDialog *>(m_sourceDialog.data());
}

void TForm1::SourceItemClick()
{
    if (m_sourceDialog) {
        m_sourceDialog->raise();
        m_sourceDialog->activateWindow();
        return;
    }
    // Modal to the program without a loop of its own: checks and timers go
    // on while it is open, and it is driven like any window.
    auto *dialog = new SourceDialog(m_context, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    connect(dialog, &SourceDialog::chosen, this,
            [this](MemberSourceKind source, const QByteArray &key, const QString &found) {
                // Once the dialog has closed: a restart's message box is not its child.
                QMetaObject::invokeMethod(
                    this, [this, source, key, found] { applySource(source, key, found); }, Qt::QueuedConnection);
            });
    m_sourceDialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void TForm1::reportAccessKeyProblem(const QString &problem)
{
    m_accessKeyUnreadable = true;
    // Never the pages instead: their snapshot would be compared with the API's.
    m_checks->stopAll(QStringLiteral("ключ доступа VK API не прочитан"));
    m_checksStoppedLine = KeyUnreadableLine;
    appendEvent(KeyUnreadableLine);
    QString text = problem.trimmed();
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    UiServices::instance().showError(
        this, QStringLiteral("Ключ доступа VK API не прочитан"),
        QStringLiteral("%1.\n\nПроверки не проводятся, пока ключ не указан заново: «Настройки» → «Источник списка "
                       "участников…». Сохранённый список участников не изменён.")
            .arg(text));
}

void TForm1::applySource(MemberSourceKind source, const QByteArray &key, const QString &found)
{
    UiServices &ui = UiServices::instance();
    MonitorState &state = m_context.state;
    const QString keyFile = m_context.file(accesskey::FileName);
    QString error;
    const auto keyNotSaved = [&] {
        ui.showError(this, QStringLiteral("Ошибка записи настроек"),
                     QStringLiteral("Не удалось сохранить ключ доступа: %1").arg(error));
    };

    if (source == state.source) {
        // The API with a new key: same community, same snapshot.
        if (!accesskey::write(keyFile, key, &error)) {
            keyNotSaved();
            return;
        }
        if (m_accessKeyUnreadable) {
            // The checks were stopped for want of a key: the program starts
            // over with it.
            appendEvent(QStringLiteral("Ключ доступа VK API сохранён. %1.").arg(found).toUtf8());
            if (!RestartProgram(this))
                appendEvent(m_checksStoppedLine);
            return;
        }
        state.accessKey = key; // the next reading takes it, and asks what it is
        state.keyProfile.reset();
        appendEvent(QStringLiteral("Ключ доступа VK API заменён. %1.").arg(found).toUtf8());
        if (std::exchange(state.keyRefused, false))
            requestCheck(); // the checks waited for it
        return;
    }

    // A change of source: no list of one source is ever compared with one
    // of the other. The old snapshot goes, and the program starts over with
    // a new first snapshot, as after a change of the community.
    const bool wereStopped = m_checks->isStopped();
    m_checks->stopAll(QStringLiteral("выбран другой источник списка участников"));
    endReading();
    const auto giveUp = [&](const QString &caption, const QString &text) {
        ui.showError(this, caption, text);
        if (!wereStopped)
            m_checks->resume();
    };

    if (source == MemberSourceKind::Api ? !accesskey::write(keyFile, key, &error)
                                        : !accesskey::remove(keyFile, &error)) {
        giveUp(QStringLiteral("Ошибка записи настроек"),
               (source == MemberSourceKind::Api ? QStringLiteral("Не удалось сохранить ключ доступа: %1")
                                                : QStringLiteral("Не удалось удалить ключ доступа VK API: %1"))
                   .arg(error));
        return;
    }
    if (!removeSnapshot(m_context.folder, &error)) {
        // The source stays as it was.
        QString ignored;
        if (state.source == MemberSourceKind::Api && !state.accessKey.isEmpty())
            accesskey::write(keyFile, state.accessKey, &ignored);
        else if (state.source == MemberSourceKind::Pages)
            accesskey::remove(keyFile, &ignored);
        giveUp(QStringLiteral("Ошибка смены источника"),
               QStringLiteral("Не удалось удалить список участников, прочитанный прежним способом: %1. "
                              "Источник не изменён.")
                   .arg(error));
        return;
    }

    appendEvent(source == MemberSourceKind::Api
                    ? QStringLiteral("Источник списка участников: VK API. %1.").arg(found).toUtf8()
                    : QByteArrayLiteral("Источник списка участников: мобильный сайт."));
    m_checksStoppedLine = SourceChangedLine;
    if (!RestartProgram(this))
        appendEvent(m_checksStoppedLine);
}

} // namespace kessamont
