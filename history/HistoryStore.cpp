#include "HistoryStore.h"

#include "HistoryFaults.h"
#include "HistoryJournal.h"
#include "JournalAtStart.h"
#include "JournalImport.h"
#include "PlatformFiles.h"
#include "TextFiles.h"

// SQLite's C API rather than QtSql: the writer runs on the reading's worker
// thread, and a QSqlDatabase connection is tied to the thread that made it
// and needs its driver plugin deployed beside the program; the C API needs
// neither (one connection per store, used by one thread at a time).
#include <sqlite3.h>

#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace kessamont {

namespace {

// Dates are kept as UTC milliseconds since the epoch and given back in local time.
constexpr qint64 NoDate = std::numeric_limits<qint64>::min();

// The schema of SchemaVersion.
// - Dates are UTC milliseconds since the epoch; an unknown member count is NULL.
// - A check's events are one run of rowids, first_event..last_event (both
//   NULL when it has none), in the order recorded: left, then joined. The
//   window reads them as a range of the table, newest first, without an
//   index over check_id: that index would be about 15 % of the file, and its
//   lookup of every row a fifth of the read (measured with 2.2 million events).
// - joins_by_link holds the joins only (a partial index): memberSince looks
//   up nothing else, and the index is half the size of one over every event.
const char *const Schema = R"sql(
CREATE TABLE checks(
  id INTEGER PRIMARY KEY,
  community TEXT NOT NULL,
  started INTEGER,
  ended INTEGER,
  kind INTEGER NOT NULL,
  completed INTEGER NOT NULL,
  reason TEXT,
  members INTEGER,
  left_count INTEGER NOT NULL,
  joined_count INTEGER NOT NULL,
  first_event INTEGER,
  last_event INTEGER
);
CREATE INDEX checks_by_community ON checks(community, started);
CREATE TABLE events(
  id INTEGER PRIMARY KEY,
  check_id INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  name TEXT NOT NULL,
  link TEXT NOT NULL
);
CREATE INDEX joins_by_link ON events(link) WHERE kind = 1;
)sql";

const QStringList KnownTables = {QStringLiteral("checks"), QStringLiteral("events")};

bool isDamage(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// SQLite's message, with the system's where a file operation failed.
QString sqliteMessage(sqlite3 *db, int rc)
{
    if (!db)
        return QString::fromUtf8(sqlite3_errstr(rc));
    QString message = QString::fromUtf8(sqlite3_errmsg(db));
    const int primary = rc & 0xff;
    const int system = sqlite3_system_errno(db);
    if (system != 0 && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL))
        message += QStringLiteral(" (%1)").arg(qt_error_string(system));
    return message;
}

int exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The first column of the first row as an integer (0 when there is no row).
int queryInt(sqlite3 *db, const char *sql, qint64 &value)
{
    value = 0;
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        value = sqlite3_column_int64(stmt, 0);
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return rc;
}

// Every row's first column as text.
int queryTexts(sqlite3 *db, const char *sql, QStringList &texts)
{
    texts.clear();
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        texts.append(QString::fromUtf8(text, sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void bindText(sqlite3_stmt *stmt, int index, const QByteArray &utf8)
{
    // The bytes live until the statement has run (SQLITE_STATIC). Empty text
    // is text all the same, never NULL.
    sqlite3_bind_text(stmt, index, utf8.isNull() ? "" : utf8.constData(), int(utf8.size()), SQLITE_STATIC);
}

void bindDate(sqlite3_stmt *stmt, int index, const QDateTime &when)
{
    if (when.isValid())
        sqlite3_bind_int64(stmt, index, when.toMSecsSinceEpoch());
    else
        sqlite3_bind_null(stmt, index);
}

QDateTime dateOf(sqlite3_stmt *stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return {};
    return QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt, column));
}

QString textOf(sqlite3_stmt *stmt, int column)
{
    const auto text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

QByteArray fileNameBytes(const QString &path)
{
    // SQLite takes UTF-8 file names on every system.
    return path.toUtf8();
}

QMutex hookMutex;
HistoryFaultHook faultHook;

// The code a test's fault makes the step fail with; 0 for none.
int injectedFault(HistoryStep step)
{
    // Called outside the lock: a test's hook may hold a step back for a while.
    HistoryFaultHook hook;
    {
        QMutexLocker lock(&hookMutex);
        hook = faultHook;
    }
    return hook ? hook(step) : 0;
}

int stopWhenCancelled(void *flag)
{
    return static_cast<const std::atomic_bool *>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

// How long a set-aside waits for a reader that holds the file open: on
// Windows a file that is open cannot be renamed. (The readers open it for
// one read at a time.)
constexpr auto SetAsideWait = std::chrono::seconds(5);
constexpr auto SetAsideRetry = std::chrono::milliseconds(100);

} // namespace

void setHistoryFaultHook(HistoryFaultHook hook)
{
    QMutexLocker lock(&hookMutex);
    faultHook = std::move(hook);
}

HistoryStore::HistoryStore(const QDir &folder)
    : m_folder(folder)
{
}

HistoryStore::~HistoryStore()
{
    close();
}

void HistoryStore::setBusyTimeout(int milliseconds)
{
    m_busyTimeout = milliseconds;
    if (m_db)
        sqlite3_busy_timeout(m_db, milliseconds);
}

QString HistoryStore::failure(const QString &what) const
{
    return QStringLiteral("%1: %2").arg(what, sqliteMessage(m_db, sqlite3_errcode(m_db)));
}

sqlite3_stmt *HistoryStore::statement(sqlite3_stmt *&slot, const char *sql) const
{
    if (slot)
        return slot;
    const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
    if (rc != SQLITE_OK) {
        m_error = sqliteMessage(m_db, rc);
        sqlite3_finalize(slot);
        slot = nullptr;
    }
    return slot;
}

void HistoryStore::finalizeStatements()
{
    for (sqlite3_stmt **slot : {&m_insertCheck, &m_insertEvent, &m_selectLastEvent, &m_selectChecks, &m_selectCheckStarts,
                                &m_selectEvents, &m_selectLastJoin, &m_selectFirstCompleted}) {
        sqlite3_finalize(*slot);
        *slot = nullptr;
    }
}

void HistoryStore::close()
{
    if (!m_db)
        return;
    finalizeStatements();
    // The last connection to close checkpoints the WAL into the file and
    // removes it (but for a reader's, or one of a file found damaged).
    std::lock_guard lock(m_handleMutex);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void HistoryStore::setCancelFlag(const std::atomic_bool *flag)
{
    m_cancel = flag;
    if (m_db)
        sqlite3_progress_handler(m_db, m_cancel ? 1000 : 0, m_cancel ? &stopWhenCancelled : nullptr,
                                 const_cast<std::atomic_bool *>(m_cancel));
}

void HistoryStore::interrupt()
{
    std::lock_guard lock(m_handleMutex);
    if (m_db)
        sqlite3_interrupt(m_db);
}

int HistoryStore::openConnection(const QString &file, int flags)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(fileNameBytes(file).constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (db) {
        sqlite3_busy_timeout(db, m_busyTimeout);
        if (m_cancel)
            sqlite3_progress_handler(db, 1000, &stopWhenCancelled, const_cast<std::atomic_bool *>(m_cancel));
    }
    std::lock_guard lock(m_handleMutex);
    m_db = db; // also when it failed: its message is read before it is closed
    return rc;
}

QStringList HistoryStore::takeNotices()
{
    return std::exchange(m_notices, {});
}

bool HistoryStore::open(const QString &importCommunity, const JournalAtStart *journal)
{
    close();
    m_error.clear();
    m_damaged = false;
    if (const int injected = injectedFault(HistoryStep::Open)) {
        m_error = QStringLiteral("История не открыта: %1").arg(QString::fromUtf8(sqlite3_errstr(injected)));
        return false;
    }
    // Without the journal as it stood at the start: as it stands now.
    std::optional<JournalAtStart> now;
    if (!journal && !importCommunity.isEmpty())
        journal = &now.emplace(m_folder);
    QString problem;
    switch (tryOpen(importCommunity, journal, problem)) {
    case Attempt::Opened:
        return true;
    case Attempt::Failed:
        m_error = problem;
        return false;
    case Attempt::SetAside:
        break;
    }
    if (!setAside(problem))
        return false;
    QString again;
    switch (tryOpen(importCommunity, journal, again)) {
    case Attempt::Opened:
        return true;
    case Attempt::Failed:
        m_error = again;
        return false;
    case Attempt::SetAside:
        // Not again: what was just begun is no better.
        m_error = QStringLiteral("История не открыта: новый файл %1 не начат.").arg(fileName());
        return false;
    }
    return false;
}

bool HistoryStore::openForReading()
{
    close();
    m_error.clear();
    m_noHistory = false;
    const QString file = path();
    if (platform::isFolder(file)) {
        m_error = QStringLiteral("История не открыта: на месте файла %1 стоит папка.").arg(file);
        return false;
    }
    if (!files::isFile(file)) {
        m_error = QStringLiteral("Файла истории %1 нет.").arg(file);
        m_noHistory = true;
        return false;
    }
    // Read-write all the same: a WAL reader needs the shared-memory file,
    // which only a connection that may write can create. Nothing is written:
    // not even the WAL into the file when this connection closes last.
    int rc = openConnection(file, SQLITE_OPEN_READWRITE);
    if (rc == SQLITE_OK) {
        exec(m_db, "PRAGMA query_only = 1");
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    qint64 applicationId = 0, version = 0;
    QStringList tables;
    if (rc == SQLITE_OK
        && ((rc = queryInt(m_db, "PRAGMA application_id", applicationId)) != SQLITE_OK
            || (rc = queryInt(m_db, "PRAGMA user_version", version)) != SQLITE_OK
            || (rc = queryTexts(m_db, "SELECT name FROM sqlite_schema WHERE type = 'table' "
                                      "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name", tables)) != SQLITE_OK)) {
        m_error = QStringLiteral("История не прочитана: файл %1: %2").arg(file, sqliteMessage(m_db, rc));
        close();
        return false;
    }
    if (rc != SQLITE_OK) {
        m_error = QStringLiteral("История не открыта: файл %1 не открывается: %2").arg(file, sqliteMessage(m_db, rc));
        close();
        return false;
    }
    if (applicationId == 0 && version == 0 && tables.isEmpty()) {
        // Nothing begun in it yet: the writer is beginning it, or could not.
        m_error = QStringLiteral("История в файле %1 ещё не начата.").arg(fileName());
        m_noHistory = true;
        close();
        return false;
    }
    if (applicationId != ApplicationId || version != SchemaVersion || tables != KnownTables) {
        m_error = QStringLiteral("Файл истории %1 повреждён или чужой.").arg(fileName());
        close();
        return false;
    }
    return true;
}

// Opens the file as it is. SetAside, with the notice to give in `problem`,
// when it is not this program's history that this version can read;
// Failed, with the reason, when it cannot be opened at all.
HistoryStore::Attempt HistoryStore::tryOpen(const QString &importCommunity, const JournalAtStart *journal,
                                            QString &problem)
{
    const QString file = path();
    if (platform::isFolder(file)) {
        problem = QStringLiteral("История не открыта: на месте файла %1 стоит папка.").arg(file);
        return Attempt::Failed;
    }
    // Told to stop before it began: the file is not even touched.
    if (m_cancel && m_cancel->load()) {
        problem = QStringLiteral("История не открыта: %1").arg(QString::fromUtf8(sqlite3_errstr(SQLITE_INTERRUPT)));
        return Attempt::Failed;
    }
    int rc = openConnection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (rc != SQLITE_OK) {
        problem = QStringLiteral("История не открыта: файл %1 не открывается: %2").arg(file, sqliteMessage(m_db, rc));
        close();
        return Attempt::Failed;
    }

    const QString setAsideNotice = QStringLiteral("Файл истории %1 повреждён или чужой").arg(fileName());
    // A file to set aside is left as it is: no checkpoint of its WAL into
    // it, and the WAL not removed, when the connection closes.
    const auto putAside = [&](const QString &notice) {
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        problem = notice;
        close();
        return Attempt::SetAside;
    };
    const auto fail = [&](int code, const QString &what, const QString &message = {}) {
        if (isDamage(code))
            return putAside(setAsideNotice);
        problem = QStringLiteral("История не открыта: %1: %2")
                      .arg(what, message.isEmpty() ? sqliteMessage(m_db, code) : message);
        close();
        return Attempt::Failed;
    };

    // What the file is: its header and its tables.
    qint64 applicationId = 0, version = 0, objects = 0;
    QStringList tables;
    if ((rc = queryInt(m_db, "PRAGMA application_id", applicationId)) != SQLITE_OK
        || (rc = queryInt(m_db, "PRAGMA user_version", version)) != SQLITE_OK
        || (rc = queryInt(m_db, "SELECT count(*) FROM sqlite_schema", objects)) != SQLITE_OK
        || (rc = queryTexts(m_db, "SELECT name FROM sqlite_schema WHERE type = 'table' "
                                  "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name", tables)) != SQLITE_OK)
        return fail(rc, QStringLiteral("файл не прочитан"));
    const bool empty = applicationId == 0 && version == 0 && objects == 0;
    if (!empty) {
        if (version > SchemaVersion && applicationId == ApplicationId)
            return putAside(QStringLiteral("Файл истории %1 записан более новой версией программы").arg(fileName()));
        if (applicationId != ApplicationId || version != SchemaVersion || tables != KnownTables)
            return putAside(setAsideNotice);
    }

    // WAL: the window reads while a check is written. NORMAL is safe in WAL
    // mode (a power cut may lose the last commits, never the file); the WAL
    // is cut back after a large check.
    if ((rc = exec(m_db, "PRAGMA journal_mode = WAL")) != SQLITE_OK
        || (rc = exec(m_db, "PRAGMA synchronous = NORMAL")) != SQLITE_OK
        || (rc = exec(m_db, "PRAGMA journal_size_limit = 16777216")) != SQLITE_OK)
        return fail(rc, QStringLiteral("режим журнала не установлен"));

    if (!empty) {
        // The check reads the whole file: not begun when the store is to stop
        // (interrupt() stops one under way).
        if (m_cancel && m_cancel->load())
            return fail(SQLITE_INTERRUPT, QStringLiteral("файл не проверен"), QString::fromUtf8(sqlite3_errstr(SQLITE_INTERRUPT)));
        QStringList verdict;
        rc = queryTexts(m_db, "PRAGMA quick_check", verdict);
        if (rc != SQLITE_OK)
            return fail(rc, QStringLiteral("файл не проверен"));
        if (verdict != QStringList{QStringLiteral("ok")})
            return putAside(setAsideNotice);
        return Attempt::Opened;
    }

    QString message;
    if ((rc = createSchema(importCommunity, journal, message)) != SQLITE_OK)
        return fail(rc, QStringLiteral("новый файл не начат"), message);
    return Attempt::Opened;
}

// A new file: the schema and, where a journal lies, what it tells, in one
// transaction: a file that holds the schema holds the journal's readings, and
// one whose beginning failed is begun again, journal and all, by the next
// opening. Another connection that began the file meanwhile wins.
int HistoryStore::createSchema(const QString &importCommunity, const JournalAtStart *journal, QString &message)
{
    int rc = exec(m_db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        message = sqliteMessage(m_db, rc);
        return rc;
    }
    // Any step that fails: its error kept, then everything undone.
    const auto failed = [&](int code, const QString &why = {}) {
        message = why.isEmpty() ? sqliteMessage(m_db, code) : why;
        exec(m_db, "ROLLBACK");
        return code;
    };
    qint64 objects = 0;
    if ((rc = queryInt(m_db, "SELECT count(*) FROM sqlite_schema", objects)) != SQLITE_OK)
        return failed(rc);
    if (objects == 0) {
        if (const int injected = injectedFault(HistoryStep::NewFile))
            return failed(injected, QString::fromUtf8(sqlite3_errstr(injected)));
        const QByteArray header = QStringLiteral("PRAGMA application_id = %1; PRAGMA user_version = %2;")
                                      .arg(ApplicationId)
                                      .arg(SchemaVersion)
                                      .toLatin1();
        if ((rc = exec(m_db, Schema)) != SQLITE_OK || (rc = exec(m_db, header.constData())) != SQLITE_OK)
            return failed(rc);
        if (!importCommunity.isEmpty() && journal) {
            QString why;
            if ((rc = importJournal(importCommunity, *journal, why)) != SQLITE_OK)
                return failed(rc, why);
        }
    }
    if ((rc = exec(m_db, "COMMIT")) != SQLITE_OK)
        return failed(rc);
    return SQLITE_OK;
}

// The readings of the journal as it stood at the start (its older generation
// first) into the new file, with the notice of how many. An SQLite result
// code, with the reason in `message`, when the journal could not be read or
// its readings not written: the new file is then not begun at all.
int HistoryStore::importJournal(const QString &community, const JournalAtStart &journal, QString &message)
{
    const JournalAtStart::Content content = journal.read();
    if (!content.error.isEmpty()) {
        message = QStringLiteral("журнал не прочитан: %1").arg(content.error);
        return SQLITE_IOERR;
    }
    const QString sources = content.sources.join(QStringLiteral(" и "));
    const QList<CheckRecord> records = content.bytes.isEmpty() ? QList<CheckRecord>() : checksFromJournal(content.bytes);
    qsizetype own = 0;
    for (const CheckRecord &record : records) {
        // Every reading under the community the journal names for it (none:
        // unknown, never the one watched now), so that none is lost and none
        // is shown as another community's.
        if (record.community == community)
            ++own;
        if (!insertCheck(record)) {
            message = QStringLiteral("проверки из %1 не перенесены: %2").arg(sources, m_error);
            m_error.clear();
            const int code = sqlite3_errcode(m_db);
            return code == SQLITE_OK ? SQLITE_ERROR : code;
        }
    }
    if (own > 0)
        m_notices.append(QStringLiteral("История дополнена из %1: проверок: %2.").arg(sources).arg(own));
    if (own < records.size())
        m_notices.append(QStringLiteral("Проверки из %1 других сообществ или без названного сообщества (%2) "
                                        "в историю этого сообщества не попали.")
                             .arg(sources)
                             .arg(records.size() - own));
    if (!content.lost.isEmpty())
        m_notices.append(QStringLiteral("Журнал %1 не перенесён в историю: с запуска программы он сменился.")
                             .arg(content.lost.join(QStringLiteral(" и "))));
    return SQLITE_OK;
}

bool HistoryStore::setAside(const QString &problem)
{
    close();
    const QString file = path();
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QString target;
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? QStringLiteral("history-%1.sqlite").arg(date)
                                    : QStringLiteral("history-%1-%2.sqlite").arg(date).arg(n);
        target = m_folder.filePath(name);
        if (!platform::exists(target) && !platform::exists(target + QStringLiteral("-wal"))
            && !platform::exists(target + QStringLiteral("-shm")))
            break;
    }
    // The file and its WAL stay together under the new name; a WAL left
    // beside a new file would be read into it.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (!platform::exists(file + suffix))
            continue;
        int failed = platform::replaceFile(file + suffix, target + suffix);
        // On Windows a reader that holds the file open (for one read) keeps
        // it in place: it is waited for a little.
        for (auto waited = std::chrono::milliseconds(0); failed == EACCES && waited < SetAsideWait;
             waited += SetAsideRetry) {
            std::this_thread::sleep_for(SetAsideRetry);
            failed = platform::replaceFile(file + suffix, target + suffix);
        }
        if (failed) {
            if (!suffix.isEmpty() && platform::removeFile(file + suffix) == 0)
                continue;
            m_error = QStringLiteral("История не открыта: %1, но его не удалось отложить: %2")
                          .arg(problem, qt_error_string(failed));
            return false;
        }
    }
    m_notices.append(QStringLiteral("%1: он сохранён как %2, начата новая история.")
                         .arg(problem, QFileInfo(target).fileName()));
    return true;
}

bool HistoryStore::insertCheck(const CheckRecord &check)
{
    sqlite3_stmt *insert = statement(m_insertCheck,
        "INSERT INTO checks(community, started, ended, kind, completed, reason, members, left_count, joined_count, "
        "first_event, last_event) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    sqlite3_stmt *insertEvent = statement(m_insertEvent,
        "INSERT INTO events(id, check_id, kind, name, link) VALUES(?1, ?2, ?3, ?4, ?5)");
    sqlite3_stmt *lastEvent = statement(m_selectLastEvent, "SELECT max(id) FROM events");
    if (!insert || !insertEvent || !lastEvent)
        return false;

    // The events get the rowids after the last one, in a run of their own:
    // the write lock is held, nobody else adds any meanwhile.
    int rc = sqlite3_step(lastEvent);
    const qint64 firstEvent = (rc == SQLITE_ROW ? sqlite3_column_int64(lastEvent, 0) : 0) + 1;
    if (rc != SQLITE_ROW) {
        m_error = sqliteMessage(m_db, rc);
        sqlite3_reset(lastEvent);
        return false;
    }
    sqlite3_reset(lastEvent);
    const qint64 eventCount = check.left.size() + check.joined.size();

    const QByteArray community = check.community.toUtf8();
    const QByteArray reason = check.reason.toUtf8();
    bindText(insert, 1, community);
    bindDate(insert, 2, check.started);
    bindDate(insert, 3, check.ended);
    sqlite3_bind_int(insert, 4, int(check.kind));
    sqlite3_bind_int(insert, 5, check.completed ? 1 : 0);
    if (check.reason.isEmpty())
        sqlite3_bind_null(insert, 6);
    else
        bindText(insert, 6, reason);
    if (check.members < 0)
        sqlite3_bind_null(insert, 7);
    else
        sqlite3_bind_int(insert, 7, check.members);
    sqlite3_bind_int64(insert, 8, check.left.size());
    sqlite3_bind_int64(insert, 9, check.joined.size());
    if (eventCount > 0) {
        sqlite3_bind_int64(insert, 10, firstEvent);
        sqlite3_bind_int64(insert, 11, firstEvent + eventCount - 1);
    } else {
        sqlite3_bind_null(insert, 10);
        sqlite3_bind_null(insert, 11);
    }
    rc = sqlite3_step(insert);
    if (rc != SQLITE_DONE) {
        m_error = sqliteMessage(m_db, rc);
        sqlite3_reset(insert);
        return false;
    }
    sqlite3_reset(insert);

    sqlite3_bind_int64(insertEvent, 2, sqlite3_last_insert_rowid(m_db));
    qint64 eventId = firstEvent;
    for (const auto &[kind, events] : {std::pair(HistoryEventKind::Left, &check.left),
                                       std::pair(HistoryEventKind::Joined, &check.joined)}) {
        sqlite3_bind_int(insertEvent, 3, int(kind));
        for (const HistoryEvent &event : *events) {
            const QByteArray name = event.name.toUtf8();
            const QByteArray link = event.link.toUtf8();
            sqlite3_bind_int64(insertEvent, 1, eventId++);
            bindText(insertEvent, 4, name);
            bindText(insertEvent, 5, link);
            rc = sqlite3_step(insertEvent);
            if (rc != SQLITE_DONE) {
                m_error = sqliteMessage(m_db, rc);
                sqlite3_reset(insertEvent);
                return false;
            }
            sqlite3_reset(insertEvent);
        }
    }
    return true;
}

void HistoryStore::noteFailure(int code)
{
    if (!isDamage(code))
        return;
    // Nothing more goes into a damaged file: not even the WAL when the
    // connection closes. The next open() checks it and sets it aside.
    m_damaged = true;
    if (m_db)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

bool HistoryStore::record(const CheckRecord &check)
{
    m_damaged = false;
    if (!m_db) {
        m_error = QStringLiteral("История не записана: файл истории не открыт");
        return false;
    }
    if (const int injected = injectedFault(HistoryStep::Record)) {
        m_error = QStringLiteral("История не записана: %1").arg(QString::fromUtf8(sqlite3_errstr(injected)));
        noteFailure(injected);
        return false;
    }
    // IMMEDIATE: the write lock is taken before anything is written, waiting
    // up to the busy timeout for another writer. (Readers never hold it up in
    // WAL mode; a deferred transaction could fail at its first write instead
    // of waiting.)
    if (exec(m_db, "BEGIN IMMEDIATE") != SQLITE_OK) {
        m_error = failure(QStringLiteral("История не записана"));
        noteFailure(sqlite3_errcode(m_db));
        return false;
    }
    bool written = insertCheck(check);
    if (!written)
        m_error = QStringLiteral("История не записана: %1").arg(m_error);
    if (written && exec(m_db, "COMMIT") != SQLITE_OK) {
        m_error = failure(QStringLiteral("История не записана"));
        written = false;
    }
    if (!written) {
        noteFailure(sqlite3_errcode(m_db));
        // Nothing of the reading is kept.
        if (sqlite3_get_autocommit(m_db) == 0)
            exec(m_db, "ROLLBACK");
        return false;
    }
    m_error.clear();
    return true;
}

QList<CheckPoint> HistoryStore::checks(const QString &community) const
{
    QList<CheckPoint> out;
    if (!m_db)
        return out;
    sqlite3_stmt *select = statement(m_selectChecks,
        "SELECT id, started, ended, kind, completed, reason, members, left_count, joined_count "
        "FROM checks WHERE community = ?1 ORDER BY started, id");
    if (!select) {
        m_error = QStringLiteral("История не прочитана: %1").arg(m_error);
        return out;
    }
    const QByteArray name = community.toUtf8();
    bindText(select, 1, name);
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        CheckPoint point;
        point.id = sqlite3_column_int64(select, 0);
        point.started = dateOf(select, 1);
        point.ended = dateOf(select, 2);
        point.kind = sqlite3_column_int(select, 3) == int(HistoryCheckKind::Snapshot) ? HistoryCheckKind::Snapshot
                                                                                       : HistoryCheckKind::Check;
        point.completed = sqlite3_column_int(select, 4) != 0;
        point.reason = textOf(select, 5);
        point.members = sqlite3_column_type(select, 6) == SQLITE_NULL ? -1 : sqlite3_column_int(select, 6);
        point.left = sqlite3_column_int(select, 7);
        point.joined = sqlite3_column_int(select, 8);
        out.append(point);
    }
    if (rc != SQLITE_DONE)
        m_error = failure(QStringLiteral("История не прочитана"));
    sqlite3_reset(select);
    return out;
}

bool HistoryStore::forEachEvent(const QString &community,
                                const std::function<void(const HistoryEventRow &)> &visit) const
{
    if (!m_db) {
        m_error = QStringLiteral("История не прочитана: файл истории не открыт");
        return false;
    }
    sqlite3_stmt *checkStarts = statement(m_selectCheckStarts,
        "SELECT id, started, first_event, last_event FROM checks WHERE community = ?1 AND first_event IS NOT NULL "
        "ORDER BY started DESC, id DESC");
    sqlite3_stmt *events = statement(m_selectEvents,
        "SELECT id, kind, name, link FROM events WHERE id BETWEEN ?1 AND ?2 ORDER BY id DESC");
    if (!checkStarts || !events) {
        m_error = QStringLiteral("История не прочитана: %1").arg(m_error);
        return false;
    }

    // One read transaction: the checks and their events as of one moment,
    // whatever the writer commits meanwhile.
    if (exec(m_db, "BEGIN") != SQLITE_OK) {
        m_error = failure(QStringLiteral("История не прочитана"));
        return false;
    }
    auto end = qScopeGuard([&] {
        sqlite3_reset(checkStarts);
        sqlite3_reset(events);
        exec(m_db, "COMMIT");
    });

    // The checks with events are few (one a day for years): listed first, newest first.
    struct Check
    {
        qint64 id, started, firstEvent, lastEvent;
    };
    std::vector<Check> list;
    const QByteArray name = community.toUtf8();
    bindText(checkStarts, 1, name);
    int rc;
    while ((rc = sqlite3_step(checkStarts)) == SQLITE_ROW)
        list.push_back({sqlite3_column_int64(checkStarts, 0),
                        sqlite3_column_type(checkStarts, 1) == SQLITE_NULL ? NoDate : sqlite3_column_int64(checkStarts, 1),
                        sqlite3_column_int64(checkStarts, 2), sqlite3_column_int64(checkStarts, 3)});
    if (rc != SQLITE_DONE) {
        m_error = failure(QStringLiteral("История не прочитана"));
        return false;
    }
    sqlite3_reset(checkStarts);

    // The events stream from SQLite's pages to the visitor one row at a time.
    HistoryEventRow row;
    for (const Check &check : list) {
        row.checkId = check.id;
        row.when = check.started == NoDate ? QDateTime() : QDateTime::fromMSecsSinceEpoch(check.started);
        sqlite3_bind_int64(events, 1, check.firstEvent);
        sqlite3_bind_int64(events, 2, check.lastEvent);
        while ((rc = sqlite3_step(events)) == SQLITE_ROW) {
            row.id = sqlite3_column_int64(events, 0);
            row.kind = sqlite3_column_int(events, 1) == int(HistoryEventKind::Joined) ? HistoryEventKind::Joined
                                                                                     : HistoryEventKind::Left;
            const auto name = reinterpret_cast<const char *>(sqlite3_column_text(events, 2));
            row.name = QString::fromUtf8(name, sqlite3_column_bytes(events, 2));
            const auto link = reinterpret_cast<const char *>(sqlite3_column_text(events, 3));
            row.link = QString::fromUtf8(link, sqlite3_column_bytes(events, 3));
            visit(row);
        }
        if (rc != SQLITE_DONE) {
            m_error = failure(QStringLiteral("История не прочитана"));
            return false;
        }
        sqlite3_reset(events);
    }
    return true;
}

std::optional<QDateTime> HistoryStore::memberSince(const QString &community, const QString &link,
                                                   bool *atFirstReading) const
{
    if (atFirstReading)
        *atFirstReading = false;
    if (!m_db || link.isEmpty())
        return std::nullopt;
    // `e.kind = 1` as written: what lets SQLite use the index of the joins.
    sqlite3_stmt *lastJoin = statement(m_selectLastJoin,
        "SELECT max(c.started) FROM events AS e JOIN checks AS c ON c.id = e.check_id "
        "WHERE e.link = ?1 AND e.kind = 1 AND c.community = ?2");
    sqlite3_stmt *firstCompleted = statement(m_selectFirstCompleted,
        "SELECT started FROM checks WHERE community = ?1 AND completed = 1 AND started IS NOT NULL "
        "ORDER BY started, id LIMIT 1");
    if (!lastJoin || !firstCompleted) {
        m_error = QStringLiteral("История не прочитана: %1").arg(m_error);
        return std::nullopt;
    }
    const QByteArray linkBytes = link.toUtf8();
    const QByteArray communityBytes = community.toUtf8();

    std::optional<QDateTime> since;
    bindText(lastJoin, 1, linkBytes);
    bindText(lastJoin, 2, communityBytes);
    int rc = sqlite3_step(lastJoin);
    if (rc == SQLITE_ROW && sqlite3_column_type(lastJoin, 0) != SQLITE_NULL)
        since = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(lastJoin, 0));
    else if (rc != SQLITE_ROW)
        m_error = failure(QStringLiteral("История не прочитана"));
    sqlite3_reset(lastJoin);
    if (since || rc != SQLITE_ROW)
        return since;

    bindText(firstCompleted, 1, communityBytes);
    rc = sqlite3_step(firstCompleted);
    if (rc == SQLITE_ROW) {
        since = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(firstCompleted, 0));
        if (atFirstReading)
            *atFirstReading = true;
    } else if (rc != SQLITE_DONE)
        m_error = failure(QStringLiteral("История не прочитана"));
    sqlite3_reset(firstCompleted);
    return since;
}

} // namespace kessamont
