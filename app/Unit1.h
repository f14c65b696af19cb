#pragma once

#include "CheckReporter.h"
#include "EventListModel.h"
#include "MonitorState.h"

#include <QByteArray>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QActionGroup;
class QCloseEvent;
class QLabel;
class QListView;
class QMenu;
class QShowEvent;
class QSystemTrayIcon;
class QTimer;
class QToolButton;

namespace kessamont {

class AppContext;
class CheckRunner;
class SourceDialog;
class TForm3;
class TForm4;

// The main window: the event list into which every check writes who left and
// who joined, the status line, the toolbar, the settings menu, the tray icon
// into which the window closes, and the two timers that start the automatic
// checks. It is also what a check reports to.
class TForm1 : public QWidget, public CheckReporter
{
    Q_OBJECT
public:
    explicit TForm1(AppContext &context, QWidget *parent = nullptr);
    ~TForm1() override;

    // The member browser and the About dialog, created after this window.
    void setMemberBrowser(TForm3 *form3);
    void setAboutDialog(TForm4 *form4);

    // Reads settings.isf (address, interval) and starts opening the
    // community's history off the GUI thread.
    void FormCreate();
    // At every showing: reads settings.isf anew and fills the status line;
    // without the file the window hides again. Never waits for the history.
    void FormShow();
    // The first showing at start-up, centred on the screen. Without a
    // settings file the window is not put on screen at all.
    void showAtStartUp();
    // The start in the tray (--tray): the window is not put on screen, the
    // tray icon is; out of the tray it comes up where showAtStartUp puts it.
    void startInTray();

    // Handlers of the components.
    void FormClose();
    void TrayIcon1DblClick();
    void MenuItem17Click(); // "Развернуть"
    void MenuItem14Click(); // "Провести проверку"
    void MenuItem1Click();  // "Выйти" (tray)
    void SpeedButton6Click();  // "Проверка"
    void SpeedButton7Click();  // "Список людей"
    void SpeedButton8Click();  // "Настройки"
    void SpeedButton9Click();  // "О программе"
    void SpeedButton10Click(); // "Выйти"
    void ListBox3DblClick();
    void Timer1Timer();
    void Timer2Timer();
    void MenuItem2Click();  // "Следить за другим сообществом"
    void MenuItem8Click();  // "30 минут (для небольших сообществ)"
    void MenuItem9Click();  // "1 час"
    void MenuItem10Click(); // "2 часа"
    void MenuItem11Click(); // "6 часов"
    void MenuItem12Click(); // "12 часов"
    void MenuItem13Click(); // "24 часа (для крупных сообществ)"
    void SourceItemClick();    // "Источник списка участников…"
    void AutostartItemClick(); // "Запускать при входе в систему"
    void HistoryItemClick();   // "История сообщества…" (settings menu and tray menu)

    // CheckReporter
    void appendEvent(const QByteArray &line, const QByteArray &link = {}) override;
    void appendEvents(const QList<EventLine> &lines) override;
    bool isTrayIconShown() const override;
    void showBalloon(const QString &text) override;
    void showMessage(const QString &text) override;
    void showSnapshot() override;
    void showError(const QString &caption, const QString &text) override;
    void requestEnd() override;

    // The access key's file is there but gave no key at start-up: says so
    // (an error box and a line of the event list) and stops the checks until
    // the user gives the key again in the source's dialog.
    void reportAccessKeyProblem(const QString &problem);

    // Puts a checked choice of the source's dialog into force. A new key for
    // the same source is written and used from the next check on, the
    // snapshot kept; a change of source (either way) deletes the snapshot and
    // restarts the program, which takes a new first snapshot.
    void applySource(MemberSourceKind source, const QByteArray &key, const QString &found);

    // The source's dialog while it is open; else null.
    SourceDialog *sourceDialog() const;

    // Where "Настройки" pops the settings menu up, in screen coordinates.
    QPoint settingsMenuPoint() const;

    // Refreshes the status line and the tray tooltip for the reading under
    // way (a check or the first snapshot), or for none.
    void updateReadingState();

    CheckRunner &checks() const { return *m_checks; }
    // The history window once it has been opened; else null.
    QWidget *historyWindow() const;
    // The history is being opened (at start-up, off the GUI thread).
    bool historyOpening() const;
    bool firstCheckPending() const { return m_firstCheckPending; }
    QString statusText() const;
    // The second line of the status line: where the list comes from, how
    // many members the last list had and when it was read, when the next
    // automatic check is due.
    QString stateText() const;

    // The link kept with each line of the event list.
    static constexpr int LinkRole = EventListModel::LinkRole;

    // The lines of ListBox3.
    EventListModel &events() const { return *m_events; }

    QToolButton *SpeedButton6;
    QToolButton *SpeedButton7;
    QToolButton *SpeedButton8;
    QToolButton *SpeedButton9;
    QToolButton *SpeedButton10;
    QListView *ListBox3;
    QLabel *Label1;
    QLabel *Label2; // the state (stateText), below the status line's first line
    QSystemTrayIcon *TrayIcon1;
    QMenu *PopupMenu1; // the tray icon's menu
    QAction *MenuItem17;
    QAction *MenuItem14;
    QAction *MenuItem1;
    QMenu *PopupMenu2; // the settings menu
    QAction *MenuItem2;
    QAction *MenuItem3;
    QMenu *MenuItem3Menu;
    QAction *MenuItem4;
    QAction *MenuItem5;
    QAction *MenuItem6;
    QAction *MenuItem7;
    QAction *MenuItem8;
    QAction *MenuItem9;
    QActionGroup *IntervalGroup; // the interval in force carries the check mark
    QAction *SourceItem;    // "Источник списка участников…"
    QAction *AutostartItem; // checked while the program starts with the session
    QAction *HistoryItem;     // the settings menu's "История сообщества…"
    QAction *HistoryTrayItem; // the tray menu's
    QTimer *Timer1 = nullptr;
    QTimer *Timer2;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showAutostartState();
    void setCheckInterval(int interval);
    void applyInterval(int interval);
    void requestCheck();
    void onReadingProgress(int page, int namesSoFar);
    void switchCommunity(const QByteArray &address);
    // Stops the reading under way (and waits for a load of the snapshot) and
    // returns once it has really ended, its snapshot write included; the
    // windows keep repainting meanwhile.
    void endReading();
    void fitRowWidth();
    // Label1 and Label2 anew; a line too long for the window is cut short
    // with "…", whole in its tooltip.
    void showStatus();
    // An event line that the list cannot show whole: the whole line in a
    // tooltip. False where the line fits (the list's own hint then).
    bool showWholeLine(const QPoint &viewportPos, const QPoint &globalPos);
    QString settingsPath() const;
    bool isSetUp() const;

    void setUpHistory();
    void openHistoryStore();
    void setUpMemberSince();

    AppContext &m_context;
    CheckRunner *m_checks;
    // The community's history: where the build has it, what records each
    // reading, the window, and what the member browser asks for its tooltips.
    struct History;
    std::unique_ptr<History> m_history;
    EventListModel *m_events;
    TForm3 *m_form3 = nullptr;
    TForm4 *m_form4 = nullptr;
    bool m_firstCheckPending = true; // the deferred first check has not run yet
    bool m_changingCommunity = false;
    // What a check asked for says while checks are stopped (a change of the
    // community or of the source waits for the restart; the key is unreadable).
    QByteArray m_checksStoppedLine;
    bool m_accessKeyUnreadable = false;
    QPointer<QWidget> m_sourceDialog;
    bool m_applicationEnding = false; // the application's end request is under way
    QString m_progressText;
};

} // namespace kessamont
