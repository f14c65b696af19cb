#pragma once

#include "MemberSearch.h"

#include <QByteArray>
#include "LineList.h"
#include <QDialog>


#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QListView;
class QShowEvent;

namespace kessamont {

class AppContext;
class MemberListModel;

// The member browser: the community's members as of the saved snapshot, an
// incremental search that narrows what is shown, and a double-click that opens
// a member's page. Created once at start-up; closing it only hides it. It
// shows the snapshots it is given (the check runner loads and takes them);
// its search reads the files again when they have changed.
class TForm3 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm3(AppContext &context, QWidget *parent = nullptr);
    ~TForm3() override;

    // The saved snapshot is being read: until the next ShowSnapshot the list
    // is empty and what is typed waits for it.
    void ShowLoading();
    bool snapshotLoading() const { return m_loading; }

    // Returns once the snapshot being loaded is shown (tests and measurements).
    void waitForSnapshot();

    // Sets the caption with the size of the snapshot; runs at every showing.
    void FormShow();

    // The whole saved snapshot again, unfiltered, read from last.txt and
    // last_ids.txt; the search text stays. Search passes not yet applied are
    // dropped; those typed while the snapshot was loading are applied now.
    void ShowSnapshot();
    // The same when the files hold exactly the lines of `written` (just
    // written or just read): shown without reading them again. Null: read
    // them (the plain ShowSnapshot).
    void ShowSnapshot(std::shared_ptr<const MemberSnapshot> written);

    // The link of each entry shown, by index, and whether the list is narrowed.
    const LineList &ShownLinks() const;
    bool ListFiltered() const;

    // What ListBox1 shows: the snapshot and the rows of it that are shown.
    const MemberView &shownView() const;

    // Returns once every search pass typed so far is applied and shown. A
    // long list is searched on a worker thread; tests and measurements wait
    // here for the outcome.
    void waitForSearch();
    bool searchRunning() const { return m_search.busy(); }

    // Lists of up to this many entries shown are searched at once, on the GUI
    // thread; longer ones on a worker. Tests lower it to exercise the worker.
    void setSearchInlineLimit(qsizetype entries) { m_search.setInlineLimit(entries); }

    // Since when a member (by his link) has been seen in the community, when
    // that is known: each row's tooltip says so. Empty: nothing is known.
    struct MemberSince
    {
        QDateTime since;
        // He was there at the first reading: `since` is its start, not a join.
        bool atFirstReading = false;
    };
    using MemberSinceLookup = std::function<std::optional<MemberSince>(const QByteArray &link)>;
    void setMemberSince(MemberSinceLookup lookup);
    // The tooltip of the row shown at `row`.
    QString rowToolTip(int row) const;
    static QString memberSinceText(const QDateTime &since, bool atFirstReading = false);

    // Handlers of the components (also callable directly).
    void Edit1Click();
    void Edit1Change();
    void ListBox1DblClick();

    static QString placeholderText();
    static QString captionFor(qsizetype snapshotSize);

    QLineEdit *Edit1;
    QListView *ListBox1;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What identifies one version of a file: a rewrite, which replaces the
    // file, changes it.
    struct FileStamp
    {
        bool known = false;  // false: nothing is known about the file
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0; // nanoseconds (milliseconds on Windows)
        qint64 changed = 0;  // nanoseconds; the creation time on Windows
        static FileStamp of(const QString &path);
        bool operator==(const FileStamp &) const = default;
    };

    // The lines of last.txt and last_ids.txt. With reuseUnchanged, the lists
    // read before when neither file has changed since.
    std::shared_ptr<const MemberSnapshot> loadSnapshotFiles(bool reuseUnchanged);
    void onSearchSettled();

    AppContext &m_context;

    MemberListModel *m_model;
    MemberSearch m_search;

    // The snapshot as last read (or known to equal last.txt and last_ids.txt
    // as they were then); reused while neither file has changed.
    std::shared_ptr<const MemberSnapshot> m_loaded;
    FileStamp m_namesStamp;
    FileStamp m_linksStamp;

    mutable LineList m_shownLinks; // ShownLinks() of a filtered list, made on demand
    mutable std::shared_ptr<const MemberRows> m_shownLinksRows; // the rows it was made for

    MemberSinceLookup m_memberSince;
    bool m_loading = false; // the saved snapshot is being read
    std::vector<QByteArray> m_typedWhileLoading; // search passes that wait for it
};

} // namespace kessamont
