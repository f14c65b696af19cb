#include "JournalAtStart.h"

#include "HistoryJournal.h"

#include <QFile>
#include <QFileInfo>

namespace kessamont {

JournalAtStart::JournalAtStart(const QDir &folder)
    : m_folder(folder)
{
    // A file that is not there, or no file, has nothing to take over.
    const QFileInfo older(folder.filePath(HistoryJournal::oldFileName()));
    const QFileInfo newer(folder.filePath(HistoryJournal::fileName()));
    m_sizes[Older] = older.isFile() ? older.size() : 0;
    m_sizes[Newer] = newer.isFile() ? newer.size() : 0;
}

QString JournalAtStart::placeOf(Generation generation, int rotations) const
{
    // Every rotation moves history.log to history.1.log and replaces what was there.
    const int at = (generation == Newer ? 0 : 1) + rotations; // 0: history.log, 1: history.1.log
    if (at == 0)
        return HistoryJournal::fileName();
    if (at == 1)
        return HistoryJournal::oldFileName();
    return {};
}

bool JournalAtStart::readStart(const QString &path, qint64 size, QByteArray &bytes, bool &shorter, QString &error)
{
    bytes.clear();
    shorter = false;
    QFile file(path);
    if (!QFileInfo(path).isFile()) {
        shorter = true; // removed: nothing of it is left
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), file.errorString());
        return false;
    }
    if (file.size() < size) {
        shorter = true; // cut short by somebody else: these are not the bytes that were there
        return true;
    }
    bytes = file.read(size);
    if (bytes.size() != size) {
        error = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), file.errorString());
        bytes.clear();
        return false;
    }
    return true;
}

JournalAtStart::Content JournalAtStart::read() const
{
    // Held while the files are read: a rotation waits (on Windows a file
    // being read could not be renamed, and the bytes must not move meanwhile).
    std::lock_guard lock(m_mutex);
    Content content;
    for (const Generation generation : {Older, Newer}) {
        const qint64 size = m_sizes[generation];
        if (size == 0)
            continue;
        const QString name = generation == Older ? HistoryJournal::oldFileName() : HistoryJournal::fileName();
        QByteArray bytes;
        if (m_kept[generation]) {
            bytes = m_keptBytes[generation];
        } else {
            const QString place = placeOf(generation, m_rotations);
            bool shorter = place.isEmpty();
            QString error;
            if (!place.isEmpty() && !readStart(m_folder.filePath(place), size, bytes, shorter, error)) {
                Content failed;
                failed.error = error;
                return failed;
            }
            if (shorter) {
                content.lost.append(name);
                continue;
            }
        }
        content.bytes += bytes;
        if (!content.bytes.endsWith('\n'))
            content.bytes += "\r\n";
        content.sources.append(name);
    }
    return content;
}

int JournalAtStart::rotate(const std::function<int()> &rename)
{
    std::lock_guard lock(m_mutex);
    if (!m_released) {
        // The generation that history.1.log holds now is about to be replaced.
        for (const Generation generation : {Older, Newer}) {
            if (m_kept[generation] || m_sizes[generation] == 0
                || placeOf(generation, m_rotations) != HistoryJournal::oldFileName())
                continue;
            QByteArray bytes;
            bool shorter = false;
            QString error;
            if (readStart(m_folder.filePath(HistoryJournal::oldFileName()), m_sizes[generation], bytes, shorter, error)
                && !shorter) {
                m_keptBytes[generation] = std::move(bytes);
                m_kept[generation] = true;
            }
        }
    }
    const int failed = rename();
    if (failed == 0)
        ++m_rotations;
    return failed;
}

void JournalAtStart::release()
{
    std::lock_guard lock(m_mutex);
    m_released = true;
    for (const Generation generation : {Older, Newer}) {
        m_kept[generation] = false;
        m_keptBytes[generation] = QByteArray();
    }
}

} // namespace kessamont
