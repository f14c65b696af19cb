#pragma once

#include <QDateTime>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace kessamont {

class JournalAtStart;

// Every check of a community across runs: `history.sqlite` in the program's
// folder, an SQLite database in WAL mode. One row per reading (a check or a
// snapshot taken instead of one): when it started and ended, the community,
// whether it completed (else why not), the member count, and how many left
// and joined; one row per member who left or joined: the check, the kind,
// the name and the link.
//
// A store is one connection to the file: use it from one thread at a time
// (but for interrupt()). The writer (the reading's thread) keeps its own open;
// the history window and the member browser's tooltip open one for each
// read; WAL lets them read while a check is written.
enum class HistoryEventKind { Left = 0, Joined = 1 };

struct HistoryEvent
{
    HistoryEventKind kind = HistoryEventKind::Left;
    QString name;
    QString link;
};

enum class HistoryCheckKind {
    Check = 0,    // compared with the saved snapshot
    Snapshot = 1, // the first snapshot of the community (nothing compared)
};

// One reading as it is recorded.
struct CheckRecord
{
    QString community;        // the community's address as settings.isf holds it
    QDateTime started;
    QDateTime ended;
    HistoryCheckKind kind = HistoryCheckKind::Check;
    bool completed = false;
    QString reason;           // why it did not complete (Russian, as the event list says)
    int members = -1;         // -1: unknown (imported from the journal)
    QList<HistoryEvent> left;
    QList<HistoryEvent> joined;
};

// One recorded reading as the window reads it back (without its events).
struct CheckPoint
{
    qint64 id = 0;
    QDateTime started;
    QDateTime ended;
    HistoryCheckKind kind = HistoryCheckKind::Check;
    bool completed = false;
    QString reason;
    int members = -1; // -1: unknown
    int left = 0;
    int joined = 0;
};

// One event as the window reads it back.
struct HistoryEventRow
{
    qint64 id = 0;
    qint64 checkId = 0;
    QDateTime when; // the check's start
    HistoryEventKind kind = HistoryEventKind::Left;
    QString name;
    QString link;
};

class HistoryStore
{
public:
    explicit HistoryStore(const QDir &folder);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    static QString fileName() { return QStringLiteral("history.sqlite"); }
    QString path() const { return m_folder.filePath(fileName()); }

    // Opens the file, creating it when missing. A file that is not this
    // program's history (corrupt or foreign) is set aside under a dated name
    // and a new one begun; notices() then says so. Every new file begun
    // (a missing or empty one, or the one after a file set aside) takes the
    // journal over as it stood when the program started (`journal`; without
    // one, as it stands now): its checks, dates, names and links; member
    // counts unknown. Each check goes in under the community that the
    // journal names for it, under none (an empty community, never shown for
    // any) where it names none (a journal of an older version);
    // `importCommunity` is the community watched, whose checks the notice
    // counts; without one nothing is imported. The file and the
    // journal's readings are begun in one transaction: a new file that holds
    // the schema holds them too, and one whose beginning failed (a full disk)
    // is begun again, journal and all, by the next open().
    // False, with errorString(), when no history can be opened at all.
    // An existing file is checked whole (PRAGMA quick_check) on every open.
    bool open(const QString &importCommunity = {}, const JournalAtStart *journal = nullptr);
    bool isOpen() const { return m_db != nullptr; }
    void close();

    // What the store runs (from now on, and in the connections it opens)
    // stops soon, with an error, once *flag is true (set on any thread): a
    // long read, an opening with the journal's import. Null: never.
    void setCancelFlag(const std::atomic_bool *flag);
    // Stops what the store runs now, the whole-file check of an opening
    // included, with an error. May be called on any thread, at any time.
    void interrupt();

    // Opens an existing history only to read it (the history window, the
    // member browser's tooltip): never creates, imports, writes or sets
    // anything aside, and skips the whole-file check that open() makes (the
    // writer's open() has made it). Readers open the file for each read and
    // close it after, so that a file set aside is never read again (and, on
    // Windows, can be set aside at all). False, with errorString(), when the
    // file is missing, is not this program's history, or cannot be opened;
    // foundNoHistory() then tells whether there is simply none yet (no file,
    // or one in which nothing has been begun).
    bool openForReading();
    bool foundNoHistory() const { return m_noHistory; }

    // Lines for the event list, each said once, about what open() did to the
    // file (set aside, imported); empty when nothing worth saying happened.
    QStringList takeNotices();

    // Records one reading and its events as one transaction. False, with
    // errorString(), when it could not be written; nothing of it is then
    // kept, and a later call may succeed. foundDamaged() then tells whether
    // the file was found damaged: the next open() checks it and sets it
    // aside (nothing more is written into it, not even at close).
    // (Which list an event is in says whether he left or joined:
    // HistoryEvent::kind is not read here.)
    bool record(const CheckRecord &check);

    QString errorString() const { return m_error; }
    bool foundDamaged() const { return m_damaged; }

    // How long a write waits for another connection's write to end before
    // it fails (readers never hold a write up in WAL mode); 5 s unless set.
    // Takes effect at once and at every open().
    void setBusyTimeout(int milliseconds);
    static constexpr int DefaultBusyTimeoutMs = 5000;

    // What the file carries to tell it apart: PRAGMA application_id and the
    // version of the schema (PRAGMA user_version).
    static constexpr int ApplicationId = 0x4B534D48; // "KSMH"
    static constexpr int SchemaVersion = 1;

    // --- reading back -----------------------------------------------------
    // The community's recorded readings, oldest first.
    QList<CheckPoint> checks(const QString &community) const;

    // The community's events, newest first (by check, then the reverse of
    // their order in it), each handed to `visit`. False on a read error.
    bool forEachEvent(const QString &community, const std::function<void(const HistoryEventRow &)> &visit) const;

    // Since when the member with this link has been seen in the community:
    // the start of the check of his last join, else the start of the first
    // completed reading; nothing when the community has no completed reading.
    // An empty link names nobody: nothing. `atFirstReading`, when given, says
    // whether it is the first reading's start (he was there then; when he
    // joined is not known) rather than a join's.
    std::optional<QDateTime> memberSince(const QString &community, const QString &link,
                                         bool *atFirstReading = nullptr) const;

private:
    enum class Attempt { Opened, SetAside, Failed };
    Attempt tryOpen(const QString &importCommunity, const JournalAtStart *journal, QString &problem);
    int openConnection(const QString &file, int flags);
    bool setAside(const QString &problem);
    int createSchema(const QString &importCommunity, const JournalAtStart *journal, QString &message);
    int importJournal(const QString &community, const JournalAtStart &journal, QString &message);
    void noteFailure(int code);
    bool insertCheck(const CheckRecord &check);
    sqlite3_stmt *statement(sqlite3_stmt *&slot, const char *sql) const;
    void finalizeStatements();
    QString failure(const QString &what) const;

    QDir m_folder;
    sqlite3 *m_db = nullptr;
    std::mutex m_handleMutex; // m_db against interrupt() from another thread
    const std::atomic_bool *m_cancel = nullptr;
    QStringList m_notices;
    mutable QString m_error;
    bool m_damaged = false;
    bool m_noHistory = false;
    int m_busyTimeout = DefaultBusyTimeoutMs;
    // Prepared once, reused for every call.
    mutable sqlite3_stmt *m_insertCheck = nullptr;
    mutable sqlite3_stmt *m_insertEvent = nullptr;
    mutable sqlite3_stmt *m_selectLastEvent = nullptr;
    mutable sqlite3_stmt *m_selectChecks = nullptr;
    mutable sqlite3_stmt *m_selectCheckStarts = nullptr;
    mutable sqlite3_stmt *m_selectEvents = nullptr;
    mutable sqlite3_stmt *m_selectLastJoin = nullptr;
    mutable sqlite3_stmt *m_selectFirstCompleted = nullptr;
};

} // namespace kessamont
