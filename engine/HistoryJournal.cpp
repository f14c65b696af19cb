#include "HistoryJournal.h"

#include <QFile>
#include <QStringEncoder>

#include "JournalAtStart.h"
#include "PlatformFiles.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

namespace {

const QString CommunityPrefix = QStringLiteral("Отслеживаемое сообщество: ");
const QString NoCommunity = QStringLiteral("Сообщество не выбрано.");

} // namespace

QString HistoryJournal::communityLine(const QByteArray &address)
{
    return address.isEmpty() ? NoCommunity : CommunityPrefix + QString::fromUtf8(address);
}

std::optional<QString> HistoryJournal::communityOf(QByteArrayView text)
{
    static const QByteArray prefix = CommunityPrefix.toUtf8();
    static const QByteArray none = NoCommunity.toUtf8();
    if (text.startsWith(prefix))
        return QString::fromUtf8(text.sliced(prefix.size()));
    if (text == QByteArrayView(none))
        return QString();
    return std::nullopt;
}

void HistoryJournal::setCommunity(const QByteArray &address)
{
    m_community = address;
}

bool HistoryJournal::append(const QStringList &lines, const QDateTime &when)
{
    if (lines.isEmpty() && m_unwritten.isEmpty())
        return true;
    QByteArray batch = std::exchange(m_unwritten, {});
    if (!lines.isEmpty() && m_community && m_namedCommunity != m_community) {
        batch += format({communityLine(*m_community)}, when);
        m_namedCommunity = m_community;
    }
    batch += format(lines, when);
    platform::File file;
    // One call for the whole batch; a regular file takes it whole unless the
    // disk is full, and whatever is left then goes after it.
    int failed = file.openForAppending(path());
    qint64 before = 0;
    if (!failed)
        failed = file.size(before);
    if (!failed) {
        failed = file.writeAll(batch.constData(), batch.size());
        // What went in of a batch that did not go in whole is taken back: the
        // whole batch is written again next time.
        if (failed)
            file.truncate(before);
    }
    qint64 size = 0;
    const bool full = !failed && file.size(size) == 0 && size > m_limit;
    file.close();
    if (failed) {
        m_error = qt_error_string(failed);
        keepUnwritten(std::move(batch), when);
        return false;
    }
    if (full) {
        // Replaces the older generation in one step. One that fails leaves
        // the lines written; the next batch tries again.
        const auto rename = [this] { return platform::replaceFile(path(), m_folder.filePath(oldFileName())); };
        if ((m_atStart ? m_atStart->rotate(rename) : rename()) == 0)
            m_namedCommunity.reset(); // the new file names its community again
    }
    return true;
}

void HistoryJournal::keepUnwritten(QByteArray batch, const QDateTime &when)
{
    if (batch.size() > UnwrittenLimitBytes) {
        // The oldest lines go, whole; what is kept still names its community.
        const qsizetype cut = batch.indexOf('\n', batch.size() - UnwrittenLimitBytes);
        batch.remove(0, cut < 0 ? batch.size() : cut + 1);
        if (m_community)
            batch.prepend(format({communityLine(*m_community)}, when));
    }
    m_unwritten = std::move(batch);
}

} // namespace kessamont
