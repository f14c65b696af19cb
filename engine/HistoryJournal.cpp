#include "HistoryJournal.h"

#include <QFile>
#include <QStringEncoder>

#include "JournalAtStart.h"
#include "PlatformFiles.h"

#include <algorithm>
#include <cstring>

namespace kessamont {

HistoryJournal::HistoryJournal(const QDir &folder, qint64 limitBytes)
    : m_folder(folder)
    , m_limit(limitBytes)
{
}

QByteArray HistoryJournal::format(const QStringList &lines, const QDateTime &when)
{
    const QByteArray stamp = when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss ")).toLatin1();
    // A check of a large community writes tens of thousands of lines at once:
    // each is encoded straight into the one buffer, in room for the longest
    // encoding, which is cut back at the end.
    qsizetype room = 0;
    for (const QString &line : lines)
        room += stamp.size() + 3 * line.size() + 2;
    QByteArray out(room, Qt::Uninitialized);
    char *at = out.data();
    // Line by line, as each line alone would be encoded: half a surrogate pair
    // at the end of one line is never joined with the next.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const auto hasSurrogates = [](const QString &line) {
        return std::any_of(line.cbegin(), line.cend(), [](QChar c) { return c.isSurrogate(); });
    };
    for (const QString &line : lines) {
        std::memcpy(at, stamp.constData(), size_t(stamp.size()));
        at += stamp.size();
        char *const text = at;
        if (hasSurrogates(line)) {
            // toUtf8 makes half a pair a '?', the encoder a replacement character.
            const QByteArray utf8 = line.toUtf8();
            std::memcpy(at, utf8.constData(), size_t(utf8.size()));
            at += utf8.size();
        } else {
            at = encoder.appendToBuffer(at, line);
        }
        // A line of the list is one line of the file, whatever it holds. CR
        // and LF are single bytes in UTF-8 that no other character contains.
        for (char *c = text; c != at; ++c)
            if (*c == '\r' || *c == '\n')
                *c = ' ';
        *at++ = '\r';
        *at++ = '\n';
    }
    out.truncate(at - out.constData());
    return out;
}

bool HistoryJournal::append(const QStringList &lines, const QDateTime &when)
{
    if (lines.isEmpty())
        return true;
    const QByteArray batch = format(lines, when);
    platform::File file;
    // One call for the whole batch; a regular file takes it whole unless the
    // disk is full, and whatever is left then goes after it.
    int failed = file.openForAppending(path());
    if (!failed)
        failed = file.writeAll(batch.constData(), batch.size());
    qint64 size = 0;
    const bool full = !failed && file.size(size) == 0 && size > m_limit;
    file.close();
    if (!failed && full) {
        // Replaces the older generation in one step.
        const auto rename = [this] { return platform::replaceFile(path(), m_folder.filePath(oldFileName())); };
        failed = m_atStart ? m_atStart->rotate(rename) : rename();
    }
    if (failed) {
        m_error = qt_error_string(failed);
        return false;
    }
    return true;
}

} // namespace kessamont
