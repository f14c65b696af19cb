#include "Unit3.h"

#include "AppContext.h"
#include "CaseFolding.h"
#include "EventLoopWait.h"
#include "MemberCheck.h"
#include "MemberListModel.h"
#include "ServiceConfig.h"
#include "TextFiles.h"
#include "TextPrimitives.h"
#include "UiServices.h"
#include "WindowPlacement.h"
#include "ProfileUrl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QUrl>

#include <cerrno>
#include <utility>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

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

// The lines of the file; when they equal one of the lists already in memory,
// that list itself, so that the same names are not held twice. No lines when
// the file cannot be read.
LineList readLinesSharing(const QString &path, std::initializer_list<const LineList *> known)
{
    // Compared on the disk first: a large file that holds a list in memory
    // is then not read whole beside it.
    for (const LineList *list : known)
        if (files::holdsExactly(path, list->text()) && list->linesSplitBack())
            return *list;
    const LineList lines = files::readLineListOrEmpty(path);
    for (const LineList *list : known)
        if (lines == *list)
            return *list;
    return lines;
}

} // namespace

TForm3::FileStamp TForm3::FileStamp::of(const QString &path)
{
    FileStamp stamp;
#ifdef Q_OS_WIN
    // A rewrite renames a new file into place: it has a creation time of its own.
    const QFileInfo info(path);
    stamp.known = true;
    if (!info.exists())
        return stamp;
    stamp.exists = true;
    stamp.size = info.size();
    stamp.modified = info.lastModified().toMSecsSinceEpoch();
    stamp.changed = info.birthTime().toMSecsSinceEpoch();
#else
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        stamp.known = errno == ENOENT;
        return stamp;
    }
    stamp.known = true;
    stamp.exists = true;
    stamp.device = quint64(info.st_dev);
    stamp.inode = quint64(info.st_ino);
    stamp.size = info.st_size;
    stamp.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changed = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
#endif
    return stamp;
}

TForm3::TForm3(AppContext &context, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_model(new MemberListModel(this))
    , m_search([this] { return loadSnapshotFiles(/*reuseUnchanged*/ true); })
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

    ListBox1 = new QListView(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(0, 22, 390, 276);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A million rows: every row the same height, so no row is asked for its
    // size; laid out in batches, so that the rows in sight are painted first
    // and the rest follows between other events.
    ListBox1->setUniformItemSizes(true);
    ListBox1->setLayoutMode(QListView::Batched);
    ListBox1->setBatchSize(20000);
    ListBox1->setToolTip(listHint());
    ListBox1->setModel(m_model); // in the order of the snapshot, never sorted

    setTabOrder(ListBox1, Edit1);
    ListBox1->setFocus();

    // Connected only after the initial text is in place, so that setting it up
    // does not filter anything.
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    Edit1->installEventFilter(this);
    connect(ListBox1, &QListView::doubleClicked, this, [this] { ListBox1DblClick(); });
    connect(&m_search, &MemberSearch::settled, this, &TForm3::onSearchSettled);
    onSearchSettled(); // an empty list until the snapshot is loaded

    centreOnScreen(this);
}

TForm3::~TForm3() = default;

void TForm3::setMemberSince(MemberSinceLookup lookup)
{
    m_memberSince = std::move(lookup);
    if (!m_memberSince) {
        m_model->setToolTips({});
        return;
    }
    // Asked only for the row under the mouse: one look-up per tooltip.
    m_model->setToolTips([this](qsizetype entry) {
        const MemberView &view = m_model->view();
        QString text = listHint();
        if (!m_memberSince || !view.snapshot || entry >= view.snapshot->links().size())
            return text;
        if (const std::optional<MemberSince> since = m_memberSince(view.snapshot->links().at(entry).toByteArray()))
            text += QLatin1Char('\n') + memberSinceText(since->since, since->atFirstReading);
        return text;
    });
}

QString TForm3::memberSinceText(const QDateTime &since, bool atFirstReading)
{
    const QString when = since.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    // Who was there at the first reading may have joined any time before it.
    return atFirstReading ? QStringLiteral("В сообществе с первой проверки (%1).").arg(when)
                          : QStringLiteral("В сообществе с %1.").arg(when);
}

QString TForm3::rowToolTip(int row) const
{
    return m_model->data(m_model->index(row), Qt::ToolTipRole).toString();
}

QString TForm3::placeholderText()
{
    return QStringLiteral("Начните вводить имя участника...");
}

QString TForm3::captionFor(qsizetype snapshotSize)
{
    return QStringLiteral("Состоящие в группе (%1)").arg(snapshotSize);
}

void TForm3::ShowLoading()
{
    m_loading = true;
}

void TForm3::waitForSnapshot()
{
    waitInEventLoop([this] { return !m_loading; });
}

std::shared_ptr<const MemberSnapshot> TForm3::loadSnapshotFiles(bool reuseUnchanged)
{
    if (m_loading)
        return m_search.view().snapshot; // the load shows the files once they are read
    const QString namesFile = m_context.file(SnapshotNamesFile);
    const QString linksFile = m_context.file(SnapshotLinksFile);
    const FileStamp names = FileStamp::of(namesFile);
    const FileStamp links = FileStamp::of(linksFile);
    if (reuseUnchanged && m_loaded && names.known && links.known && names == m_namesStamp
        && links == m_linksStamp)
        return m_loaded; // neither file has changed since it was read

    const MonitorState &state = m_context.state;
    const MemberSnapshot &before = *m_search.view().snapshot;
    m_loaded = std::make_shared<MemberSnapshot>(
        readLinesSharing(namesFile, {&state.snapshotNames, &before.names()}),
        readLinesSharing(linksFile, {&state.currentLinks, &before.links()}));
    m_namesStamp = names;
    m_linksStamp = links;
    return m_loaded;
}

void TForm3::onSearchSettled()
{
    m_model->setView(m_search.view());
}

const MemberView &TForm3::shownView() const
{
    return m_model->view();
}

bool TForm3::ListFiltered() const
{
    return m_model->view().filtered;
}

const LineList &TForm3::ShownLinks() const
{
    const MemberView &view = m_model->view();
    if (!view.filtered)
        return view.snapshot->links();
    if (m_shownLinksRows != view.rows) {
        const LineList &links = view.snapshot->links();
        m_shownLinks.clear();
        m_shownLinks.reserve(view.count(), 0);
        for (const quint32 entry : *view.rows)
            m_shownLinks.append(links.value(entry)); // empty when the links fell short
        m_shownLinksRows = view.rows;
    }
    return m_shownLinks;
}

void TForm3::waitForSearch()
{
    m_search.waitUntilSettled();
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
    if (m_loading) {
        // Nothing to search yet: the passes wait for the snapshot. A blank
        // text shows the whole snapshot, which the load does anyway.
        if (text::isBlank(typed))
            m_typedWhileLoading.clear();
        else
            m_typedWhileLoading.push_back(SearchKey(typed));
        return;
    }
    if (text::isBlank(typed)) {
        m_search.showAll(loadSnapshotFiles(/*reuseUnchanged*/ true));
        return;
    }
    // The query is searched for as typed: spaces before or after are part of
    // it. Each pass narrows what the passes before it left, not the whole
    // snapshot; one that matches nobody shows the whole snapshot again.
    m_search.filter(SearchKey(typed));
}

void TForm3::ListBox1DblClick()
{
    const QModelIndex current = ListBox1->currentIndex();
    if (!current.isValid() || !ListBox1->selectionModel()->isSelected(current))
        return;
    const MemberView &view = m_model->view();
    const qsizetype entry = view.entry(current.row());
    if (text::isBlank(view.snapshot->names().value(entry)))
        return;

    // Unfiltered, row i is entry i of the snapshot and of CurrentLinks.
    const LineList &links = view.filtered ? view.snapshot->links() : m_context.state.currentLinks;
    if (entry >= links.size())
        return; // the snapshot's files are out of step: this entry has no link
    if (const std::optional<QUrl> url = profileUrl(links.at(entry).toByteArray()))
        UiServices::instance().openUrl(*url);
}

void TForm3::ShowSnapshot()
{
    ShowSnapshot(nullptr);
}

void TForm3::ShowSnapshot(std::shared_ptr<const MemberSnapshot> written)
{
    const bool wasLoading = std::exchange(m_loading, false);
    if (written) {
        // The files hold exactly these lists: stamped now, after they were
        // written or read, so that a later change of either file is read again.
        m_loaded = std::move(written);
        m_namesStamp = FileStamp::of(m_context.file(SnapshotNamesFile));
        m_linksStamp = FileStamp::of(m_context.file(SnapshotLinksFile));
        m_search.showAll(m_loaded);
    } else {
        // Read them in any case (two writes close together may leave the same
        // stamp), but keep holding the lists in memory when the files hold
        // the same lines.
        m_search.showAll(loadSnapshotFiles(/*reuseUnchanged*/ false));
    }
    if (!wasLoading)
        return;
    // What was typed meanwhile, pass by pass, as if typed now.
    for (QByteArray &key : std::exchange(m_typedWhileLoading, {}))
        m_search.filter(key);
    if (isVisible())
        FormShow(); // the caption with the snapshot's size
}

} // namespace kessamont
