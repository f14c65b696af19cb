#pragma once

#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>

#include <memory>

namespace kessamont {

class JournalAtStart;

// The event list's lines kept on disk: `history.log` in the program's folder,
// one line per event behind its local date and time ("2026-12-16T09:05:07 "),
// UTF-8 with CR LF. A batch goes to the file in one write of the whole batch
// to a file opened for appending, so a killed run loses at most the batch
// being written and never tears an earlier line. Once the file passes the
// size limit it becomes `history.1.log`, replacing the older generation.
class HistoryJournal
{
public:
    static constexpr qint64 DefaultLimitBytes = 10 * 1024 * 1024;

    explicit HistoryJournal(const QDir &folder, qint64 limitBytes = DefaultLimitBytes);

    static QString fileName() { return QStringLiteral("history.log"); }
    static QString oldFileName() { return QStringLiteral("history.1.log"); }

    // Appends the lines, each behind `when`. False when the file could not be
    // written (the reason in errorString()).
    bool append(const QStringList &lines, const QDateTime &when = QDateTime::currentDateTime());

    // The batch's bytes as append() writes them.
    static QByteArray format(const QStringList &lines, const QDateTime &when);

    QString path() const { return m_folder.filePath(fileName()); }
    QString errorString() const { return m_error; }

    // What the files held when the program started: every rotation goes
    // through it from now on, so that it knows where those bytes are.
    void setAtStart(std::shared_ptr<JournalAtStart> atStart) { m_atStart = std::move(atStart); }

private:
    QDir m_folder;
    qint64 m_limit;
    QString m_error;
    std::shared_ptr<JournalAtStart> m_atStart;
};

} // namespace kessamont
