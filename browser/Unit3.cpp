#include "Unit3.h"

#include "AppContext.h"
#include "BackgroundScrape.h"
#include "CaseFolding.h"
#include "CheckReporter.h"
#include "MemberCheck.h"
#include "ServiceConfig.h"
#include "TextFiles.h"
#include "TextPrimitives.h"
#include "UiServices.h"
#include "WindowPlacement.h"
#include "ProfileUrl.h"
#include "SettingsFile.h"

#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QUrl>

namespace kessamont {

namespace {

const int ClientWidth = 390;
const int ClientHeight = 297;

QString designCaption()
{
    return QStringLiteral("Состоящие в группе");
}

QString listHint()
{
    return QStringLiteral("Дважды щелкните на имени пользователя, чтобы перейти на его страницу.");
}

} // namespace

TForm3::TForm3(AppContext &context, CheckReporter &reporter, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_reporter(reporter)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(designCaption());
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    QFont smallFont = font();
    smallFont.setPixelSize(11);
    setFont(smallFont);
    setFixedSize(ClientWidth, ClientHeight);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(0, 0, 390, 21);
    // Ordinary text, not a grey hint: a click removes it (Edit1Click).
    Edit1->setText(placeholderText());

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(0, 22, 390, 276);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setSortingEnabled(false);
    ListBox1->setToolTip(listHint());

    setTabOrder(ListBox1, Edit1);
    ListBox1->setFocus();

    // Connected only after the initial text is in place, so that setting it up
    // does not filter anything.
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    Edit1->installEventFilter(this);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { ListBox1DblClick(); });
    connect(&m_context.scrape, &BackgroundScrape::finished, this, &TForm3::onScrapeFinished);

    centreOnScreen(this);
}

QString TForm3::placeholderText()
{
    return QStringLiteral("Начните вводить имя участника...");
}

QString TForm3::captionFor(qsizetype snapshotSize)
{
    return QStringLiteral("Состоящие в группе (%1)").arg(snapshotSize);
}

void TForm3::FormCreate()
{
    if (!files::isFile(m_context.file(settings::FileName)))
        return; // no community registered: nothing to show in this run

    MonitorState &state = m_context.state;
    if (files::isFile(m_context.file(SnapshotNamesFile))) {
        // Only last.txt is tested; a missing last_ids.txt leaves no links.
        state.snapshotNames = files::readLinesOrEmpty(m_context.file(SnapshotNamesFile));
        state.currentLinks = files::readLinesOrEmpty(m_context.file(SnapshotLinksFile));
        setUpLists();
        return;
    }

    m_firstSnapshotPending = true;
    startFirstSnapshot();
}

void TForm3::startFirstSnapshot()
{
    // One reading at a time: when another one is under way, onScrapeFinished
    // tries again after it has ended.
    if (m_context.scrape.start(m_context.state.communityAddress))
        m_firstSnapshotStarted = true;
}

void TForm3::onScrapeFinished(const ScrapeResult &result)
{
    if (!m_firstSnapshotPending)
        return;
    if (!m_firstSnapshotStarted) {
        // Someone else's reading has ended. Its owner may start the next one
        // from the same signal, so try only once that has settled.
        if (!m_retryQueued) {
            m_retryQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_retryQueued = false;
                    if (m_firstSnapshotPending && !m_firstSnapshotStarted)
                        startFirstSnapshot();
                },
                Qt::QueuedConnection);
        }
        return;
    }

    m_firstSnapshotStarted = false;
    m_firstSnapshotPending = false;

    MonitorState &state = m_context.state;
    const bool completed =
        applyScrape(state, state.snapshotNames, /*forCheck*/ false, result, m_context.engine, m_reporter);
    if (result.status == ScrapeResult::Status::Failed)
        m_reporter.appendEvent(firstSnapshotFailedLine(result.reason));
    setUpLists();
    emit firstSnapshotFinished(completed);
}

void TForm3::setUpLists()
{
    const MonitorState &state = m_context.state;
    m_listFiltered = false;
    m_matchedNames.clear();
    m_shownLinks = state.currentLinks;
    showNames(state.snapshotNames);
}

void TForm3::showNames(const QByteArrayList &names)
{
    m_shownNames = names;
    QStringList texts;
    texts.reserve(names.size());
    for (const QByteArray &name : names)
        texts.append(QString::fromUtf8(name));
    ListBox1->clear();
    ListBox1->addItems(texts); // list items are plain text, never markup
}

void TForm3::showEvent(QShowEvent *event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TForm3::FormShow()
{
    // The size of the whole snapshot, also while the list is narrowed.
    setWindowTitle(captionFor(m_context.state.currentLinks.size()));
}

bool TForm3::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Edit1 && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && Edit1->rect().contains(mouse->position().toPoint()))
            Edit1Click();
    }
    return QDialog::eventFilter(watched, event);
}

void TForm3::Edit1Click()
{
    // Raises the change event like a keystroke, so the whole snapshot is shown.
    if (Edit1->text() == placeholderText())
        Edit1->setText(QString());
}

void TForm3::Edit1Change()
{
    const QByteArray typed = Edit1->text().toUtf8();
    if (text::isBlank(typed)) {
        ShowSnapshot();
        return;
    }

    // The query is searched for as typed: spaces before or after are part of it.
    const QByteArray query = SearchKey(typed);
    m_matchedNames.clear();
    QByteArrayList matchedLinks;
    // Each pass narrows what is shown now, not the whole snapshot.
    for (qsizetype i = 0; i < m_shownNames.size(); ++i) {
        if (!SearchKey(m_shownNames.at(i)).contains(query))
            continue;
        m_matchedNames.append(m_shownNames.at(i));
        matchedLinks.append(m_shownLinks.value(i)); // empty when the links fell short
    }

    if (m_matchedNames.isEmpty()) {
        ShowSnapshot(); // never an empty list for a text that matches nobody
        return;
    }
    showNames(m_matchedNames);
    m_shownLinks = matchedLinks;
    m_listFiltered = true;
}

void TForm3::ListBox1DblClick()
{
    const int index = ListBox1->currentRow();
    const QListWidgetItem *item = ListBox1->currentItem();
    if (index < 0 || !item || !item->isSelected())
        return;
    if (text::isBlank(m_shownNames.value(index)))
        return;

    const QByteArrayList &links = m_listFiltered ? m_shownLinks : m_context.state.currentLinks;
    if (index >= links.size())
        return; // the snapshot's files are out of step: this entry has no link
    if (const std::optional<QUrl> url = profileUrl(links.at(index)))
        UiServices::instance().openUrl(*url);
}

void TForm3::ShowSnapshot()
{
    m_shownLinks = files::readLinesOrEmpty(m_context.file(SnapshotLinksFile));
    showNames(files::readLinesOrEmpty(m_context.file(SnapshotNamesFile)));
    m_listFiltered = false;
}

} // namespace kessamont
