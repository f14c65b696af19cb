#include "JournalFeed.h"

#include <QMetaObject>

#include <cstdio>
#include <optional>
#include <utility>

namespace kessamont {

JournalFeed::JournalFeed(const QDir &folder, qint64 limitBytes, QObject *parent)
    : QObject(parent)
    , m_journal(folder, limitBytes)
{
    m_writer.setMaxThreadCount(1);
}

JournalFeed::~JournalFeed()
{
    flush();
    // Batches that could not be written are tried once more.
    m_writer.start([this] { m_journal.append({}); });
    waitUntilWritten();
}

QString JournalFeed::failureLine(const QString &reason)
{
    return QStringLiteral("Журнал %1 не записан: %2. Его строки будут записаны при следующей удачной записи.")
        .arg(HistoryJournal::fileName(), reason);
}

void JournalFeed::add(const QString &line)
{
    m_pending.append(line);
    if (!m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
    }
}

void JournalFeed::addBatch(const QStringList &lines)
{
    m_pending.append(lines);
    flush();
}

void JournalFeed::addBatch(const QList<EventLine> &lines)
{
    handOver(lines); // shared, not copied
}

void JournalFeed::flush()
{
    handOver({});
}

void JournalFeed::handOver(QList<EventLine> lines)
{
    m_flushQueued = false;
    if (m_pending.isEmpty() && lines.isEmpty())
        return;
    const QDateTime when = QDateTime::currentDateTime();
    std::optional<QByteArray> community;
    if (m_community)
        community = m_community();
    m_writer.start([this, when, community = std::move(community), gathered = std::exchange(m_pending, {}),
                    lines = std::move(lines)]() mutable {
        QStringList batch = std::move(gathered);
        batch.reserve(batch.size() + lines.size());
        for (const EventLine &line : std::as_const(lines))
            batch.append(QString::fromUtf8(line.text));
        lines = {};
        if (community)
            m_journal.setCommunity(*community);
        // The journal is a by-product: a full disk must not stop the watching.
        if (m_journal.append(batch, when)) {
            m_failing = false;
            return;
        }
        const QString reason = m_journal.errorString();
        std::fprintf(stderr, "kessamont: %s: %s\n", qPrintable(m_journal.path()), qPrintable(reason));
        if (!std::exchange(m_failing, true))
            QMetaObject::invokeMethod(this, [this, reason] { emit writeFailed(reason); }, Qt::QueuedConnection);
    });
}

void JournalFeed::waitUntilWritten()
{
    m_writer.waitForDone();
}

} // namespace kessamont
