#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kessamont {

class JournalAtStart;

// The event list's lines kept on disk: `history.log` in the program's folder,
// one line per event behind its local date and time ("2026-12-16T09:05:07 "),
// UTF-8 with CR LF. A batch goes to the file in one write of the whole batch
// to a file opened for appending, so a killed run loses at most the batch
// being written and never tears an earlier line. Once the file passes the
// size limit it becomes `history.1.log`, replacing the older generation.
//
// The checks' lines name their community: once a community is set, the first
// batch of a run, the first after a rotation and the first after the
// community changed begin with a line that names it ("Отслеживаемое
// сообщество: <address>", or "Сообщество не выбрано."); every line up to the
// next such line is that community's. A file of a version before these lines
// has none: its checks are of no known community.
//
// A batch that cannot be written (a full disk, a folder in the file's place)
// leaves the file as it was and is kept: the next append() writes it first,
// in its place and with its own stamp.
class HistoryJournal
{
public:
    static constexpr qint64 DefaultLimitBytes = 10 * 1024 * 1024;
    // What is kept of batches not written, at most; beyond it the oldest
    // lines go.
    static constexpr qint64 UnwrittenLimitBytes = 32 * 1024 * 1024;

    explicit HistoryJournal(const QDir &folder, qint64 limitBytes = DefaultLimitBytes);

    static QString fileName() { return QStringLiteral("history.log"); }
    static QString oldFileName() { return QStringLiteral("history.1.log"); }

    // Appends the batches kept from failed writes, then the lines, each
    // behind `when`. False when the file could not be written (the reason in
    // errorString()); they are then kept for the next call.
    bool append(const QStringList &lines, const QDateTime &when = QDateTime::currentDateTime());
    // Bytes of batches kept from failed writes.
    qsizetype unwrittenBytes() const { return m_unwritten.size(); }

    // The community whose lines come from now on (its address as
    // settings.isf holds it; empty: none chosen). Until it is set, no line
    // names a community.
    void setCommunity(const QByteArray &address);

    // The line that names the community, and the community a line names
    // (nothing when it names none; an empty address for "none chosen").
    static QString communityLine(const QByteArray &address);
    static std::optional<QString> communityOf(QByteArrayView text);

    // The batch's bytes as append() writes them.
    static QByteArray format(const QStringList &lines, const QDateTime &when);

    QString path() const { return m_folder.filePath(fileName()); }
    QString errorString() const { return m_error; }

    // What the files held when the program started: every rotation goes
    // through it from now on, so that it knows where those bytes are.
    void setAtStart(std::shared_ptr<JournalAtStart> atStart) { m_atStart = std::move(atStart); }

private:
    // Keeps a batch that was not written for the next append().
    void keepUnwritten(QByteArray batch, const QDateTime &when);

    QDir m_folder;
    qint64 m_limit;
    QString m_error;
    std::shared_ptr<JournalAtStart> m_atStart;
    QByteArray m_unwritten; // batches whose write failed, as they are to be written
    std::optional<QByteArray> m_community;       // whose lines come now
    std::optional<QByteArray> m_namedCommunity;  // what the file's last naming line says, as far as this run knows
};

} // namespace kessamont
