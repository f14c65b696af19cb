#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace kessamont {

// The history journal (HistoryJournal: history.1.log, history.log) as it
// stood when the program started: the two files' sizes then. The community's
// history takes over exactly these bytes when it begins a new file, whenever
// during the run that happens; whatever the running program appends after
// them is never part of them.
//
// The journal renames history.log to history.1.log once it passes its limit
// (replacing the older generation); it does so through rotate(), so that the
// bytes are always found where the renames have put them. Until release(),
// the bytes a rotation is about to replace are first kept in memory: a
// history that cannot be opened for a long while still gets the whole
// journal once it can. Thread-safe: the journal rotates on the GUI thread,
// the history reads on a thread of its own (a rotation waits for a read
// under way, which happens once per new history file).
class JournalAtStart
{
public:
    // Notes the sizes of the two files now, before this run writes a line.
    explicit JournalAtStart(const QDir &folder);

    // The two generations as they stood.
    qint64 olderSize() const { return m_sizes[Older]; }
    qint64 newerSize() const { return m_sizes[Newer]; }

    struct Content
    {
        // The older generation's bytes, then the newer's; a generation that
        // does not end with a line break gets one, so that a torn last line
        // does not run into the next.
        QByteArray bytes;
        // The names the generations read had at the start ("history.1.log",
        // "history.log"), in that order.
        QStringList sources;
        // The names of those that are gone: replaced by rotations after
        // release(), or cut short or removed by somebody else.
        QStringList lost;
        // Not empty: a file could not be read (why); `bytes` is then empty.
        QString error;
    };
    // Reads the bytes as they stood, from wherever they are now.
    Content read() const;

    // Runs the journal's rename of history.log to history.1.log (`rename`
    // returns 0 or an errno value, which is returned); what it replaces is
    // kept first while needed.
    int rotate(const std::function<int()> &rename);

    // The bytes are in the history: rotations may replace them from now on.
    void release();

private:
    enum Generation { Older = 0, Newer = 1 };
    // Where a generation is now: the file's name, or empty when only in memory or gone.
    QString placeOf(Generation generation, int rotations) const;
    // The first `size` bytes of the file; false, with the reason, when it
    // cannot be read; `shorter` when it holds fewer.
    static bool readStart(const QString &path, qint64 size, QByteArray &bytes, bool &shorter, QString &error);

    QDir m_folder;
    qint64 m_sizes[2] = {0, 0};

    mutable std::mutex m_mutex;
    int m_rotations = 0;    // renames since the start
    bool m_released = false;
    bool m_kept[2] = {false, false};
    QByteArray m_keptBytes[2]; // what a rotation would have replaced
};

} // namespace kessamont
