#include "JournalFeed.h"

#include <QMetaObject>

#include <cstdio>
#include <utility>

namespace kessamont {

JournalFeed::JournalFeed(const QDir &folder, qint64 limitBytes, QObject *parent)
    : QObject(parent)
    , m_journal(folder, limitBytes)
{
}

JournalFeed::~JournalFeed()
{
    flush();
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

void JournalFeed::flush()
{
    m_flushQueued = false;
    if (m_pending.isEmpty())
        return;
    const QStringList batch = std::exchange(m_pending, {});
    // The journal is a by-product: a full disk must not stop the watching.
    if (!m_journal.append(batch))
        std::fprintf(stderr, "kessamont: %s: %s\n", qPrintable(m_journal.path()),
                     qPrintable(m_journal.errorString()));
}

} // namespace kessamont
