#pragma once

#include "HistoryChart.h"
#include "HistoryEventFilter.h"
#include "HistoryLoader.h"
#include "HistoryStore.h"

#include <QDir>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace kessamont {

class HistoryEventModel;

// The community's history in a window of its own: above, a chart of the
// member count and of the joins and leaves per day over a chosen range;
// below, every event, newest first, with a search by name, a choice of the
// kind, a double-click that opens the member's page and an export of the
// rows shown to CSV. The history is read on a worker thread from the moment
// the window is made, so that it is there by the time the window is shown:
// the readings first, the events after them.
class HistoryWindow final : public QWidget
{
    Q_OBJECT
public:
    HistoryWindow(const QDir &folder, const QString &community, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    QString community() const { return m_community; }
    // Shows another community's history; nothing of the one before stays.
    void setCommunity(const QString &community);

    // The history is being read; what is typed meanwhile applies when the events come.
    bool eventsLoading() const { return m_loader.busy(); }
    // Returns once the readings and events are read and the search and
    // choice applied (tests and measurements).
    void waitForEvents();
    // Lists of up to this many rows are searched on the GUI thread (tests
    // lower it to exercise the worker).
    void setSearchInlineLimit(qsizetype rows) { m_filter.setInlineLimit(rows); }

    // What the list shows.
    const HistoryEventView &shownEvents() const;
    // The text shown in the list's place (loading, empty, unreadable); empty
    // while the list itself is shown.
    QString statusText() const;

    // Opens the page of the member of this row (the double-click).
    void openMemberPage(int row);
    // Asks for a file and writes the rows shown to it (the export button).
    void exportCsv();

    static QString caption() { return QStringLiteral("История сообщества"); }
    static QString loadingText() { return QStringLiteral("Загрузка…"); }
    static QString emptyText() { return QStringLiteral("История пока пуста."); }

    HistoryChart *chart;
    QComboBox *rangeBox;  // неделя, месяц, год, всё
    QLineEdit *searchEdit;
    QComboBox *kindBox;   // все, вошедшие, вышедшие
    QPushButton *exportButton;
    QTableView *eventTable;
    QLabel *statusLabel;

public slots:
    // Reads the history again (after a check was recorded); the chart and
    // the list shown stay until the new ones come.
    void reload();

private:
    void onChecksLoaded(const QList<CheckPoint> &checks);
    void onEventsLoaded(const HistoryLoader::Events &events);
    void onFilterSettled();
    void applyQuery();
    void showStatus(const QString &text);
    void updateCaption();

    QString m_community;
    bool m_historyEmpty = true;
    bool m_readFailed = false;
    bool m_exporting = false;

    HistoryLoader m_loader;
    HistoryEventFilter m_filter;
    HistoryEventModel *m_model;
    QStackedWidget *m_listPlace;
};

} // namespace kessamont
