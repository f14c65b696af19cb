#include "HistoryJournal.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kessamont {

HistoryJournal::HistoryJournal(const QDir &folder, qint64 limitBytes)
    : m_folder(folder)
    , m_limit(limitBytes)
{
}

QByteArray HistoryJournal::format(const QStringList &lines, const QDateTime &when)
{
    const QByteArray stamp = when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss ")).toLatin1();
    QByteArray out;
    for (const QString &line : lines) {
        // A line of the list is one line of the file, whatever it holds.
        QString flat = line;
        flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        out += stamp + flat.toUtf8() + "\r\n";
    }
    return out;
}

bool HistoryJournal::append(const QStringList &lines, const QDateTime &when)
{
    if (lines.isEmpty())
        return true;
    const QByteArray batch = format(lines, when);
    const QByteArray name = QFile::encodeName(path());
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // One call for the whole batch; a regular file takes it whole unless the
    // disk is full, and whatever is left then goes after it.
    qsizetype done = 0;
    while (done < batch.size()) {
        const ssize_t n = ::write(fd, batch.constData() + done, size_t(batch.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return false;
        }
        done += n;
    }
    struct stat info {};
    const bool full = ::fstat(fd, &info) == 0 && info.st_size > m_limit;
    ::close(fd);
    if (full) {
        // rename() replaces the older generation in one step.
        const QByteArray old = QFile::encodeName(m_folder.filePath(oldFileName()));
        if (std::rename(name.constData(), old.constData()) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return true;
}

} // namespace kessamont
