#include "JournalFeed.h"

#include <QMetaObject>

#include <cstdio>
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
    waitUntilWritten();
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
    m_writer.start([this, when, gathered = std::exchange(m_pending, {}), lines = std::move(lines)]() mutable {
        QStringList batch = std::move(gathered);
        batch.reserve(batch.size() + lines.size());
        for (const EventLine &line : std::as_const(lines))
            batch.append(QString::fromUtf8(line.text));
        lines = {};
        // The journal is a by-product: a full disk must not stop the watching.
        if (!m_journal.append(batch, when))
            std::fprintf(stderr, "kessamont: %s: %s\n", qPrintable(m_journal.path()),
                         qPrintable(m_journal.errorString()));
    });
}

void JournalFeed::waitUntilWritten()
{
    m_writer.waitForDone();
}

} // namespace kessamont
