#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDialog>

class QLineEdit;
class QListWidget;
class QShowEvent;

namespace kessamont {

class AppContext;
class CheckReporter;
struct ScrapeResult;

// The member browser: the community's members as of the saved snapshot, an
// incremental search that narrows what is shown, and a double-click that opens
// a member's page. Created once at start-up; closing it only hides it.
class TForm3 : public QDialog
{
    Q_OBJECT
public:
    TForm3(AppContext &context, CheckReporter &reporter, QWidget *parent = nullptr);

    // Called once right after construction: loads the saved snapshot, or,
    // when a community is registered but has no snapshot yet, starts taking
    // the first one on a worker thread (firstSnapshotFinished tells the end).
    void FormCreate();

    // Sets the caption with the size of the snapshot; runs at every showing.
    void FormShow();

    // The whole saved snapshot again, unfiltered; the search text stays.
    void ShowSnapshot();

    // True from the start of the first snapshot until firstSnapshotFinished.
    bool firstSnapshotRunning() const { return m_firstSnapshotPending; }

    // The link of each entry shown, by index, and whether the list is narrowed.
    const QByteArrayList &ShownLinks() const { return m_shownLinks; }
    bool ListFiltered() const { return m_listFiltered; }

    // Handlers of the components (also callable directly).
    void Edit1Click();
    void Edit1Change();
    void ListBox1DblClick();

    static QString placeholderText();
    static QString captionFor(qsizetype snapshotSize);

    QLineEdit *Edit1;
    QListWidget *ListBox1;

signals:
    void firstSnapshotFinished(bool completed);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startFirstSnapshot();
    void onScrapeFinished(const kessamont::ScrapeResult &result);
    void setUpLists();
    void showNames(const QByteArrayList &names);

    AppContext &m_context;
    CheckReporter &m_reporter;

    QByteArrayList m_shownNames;  // the bytes of the entries of ListBox1, by index
    QByteArrayList m_shownLinks;  // the link of each entry of ListBox1, by index
    QByteArrayList m_matchedNames; // scratch of one filtering pass
    bool m_listFiltered = false;

    bool m_firstSnapshotPending = false; // waiting to start, or running
    bool m_firstSnapshotStarted = false; // our reading is the one under way
    bool m_retryQueued = false;
};

} // namespace kessamont
