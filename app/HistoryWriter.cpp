#include "HistoryWriter.h"

#include "CheckRecording.h"
#include "JournalAtStart.h"
#include "MemberCheck.h"

#include <QMetaObject>
#include <QObject>

namespace kessamont {

HistoryWriter::HistoryWriter(const QDir &folder, std::shared_ptr<JournalAtStart> journal)
    : m_store(folder)
    , m_journal(std::move(journal))
{
}

HistoryWriter::~HistoryWriter()
{
    stop(); // the whole-file check of an opening under way included
    if (m_opener.joinable())
        m_opener.join();
}

void HistoryWriter::openInBackground(const QByteArray &community, QObject *context, NoticeSink notices)
{
    {
        std::lock_guard lock(m_noticeMutex);
        m_context = context;
        m_notices = std::move(notices);
    }
    if (std::exchange(m_openerStarted, true))
        return;
    m_opening = true;
    m_opener = std::thread([this, community = QString::fromUtf8(community)] {
        {
            std::lock_guard lock(m_mutex);
            if (m_community.isEmpty())
                m_community = community;
            QString ignored; // a reading that finds no history says why
            ensureOpen(ignored);
        }
        m_opening = false;
    });
}

void HistoryWriter::waitForOpen()
{
    if (m_opener.joinable())
        m_opener.join();
}

void HistoryWriter::stop()
{
    {
        std::lock_guard lock(m_noticeMutex);
        m_context = nullptr;
        m_notices = {};
    }
    // A reading that waits for the opening need not wait for the whole
    // check; a write is never cut short.
    m_closing = true;
    if (m_inOpening)
        m_store.interrupt();
}

bool HistoryWriter::ensureOpen(QString &error)
{
    if (m_store.isOpen())
        return true;
    if (m_closing) {
        error = QStringLiteral("История не открыта: программа завершается");
        return false;
    }
    m_inOpening = true;
    m_store.setCancelFlag(&m_closing);
    const bool opened = m_store.open(m_community, m_journal.get());
    m_store.setCancelFlag(nullptr);
    m_inOpening = false;
    // The journal's readings are in the file now (taken over now or by an
    // earlier run): the journal need not keep them from its rotations.
    if (opened && m_journal)
        m_journal->release();
    deliverNotices();
    if (!opened)
        error = m_store.errorString();
    return opened;
}

void HistoryWriter::deliverNotices()
{
    const QStringList lines = m_store.takeNotices();
    if (lines.isEmpty())
        return;
    std::lock_guard lock(m_noticeMutex);
    if (!m_context || !m_notices)
        return;
    QMetaObject::invokeMethod(m_context.data(), [sink = m_notices, lines] { sink(lines); }, Qt::QueuedConnection);
}

QString HistoryWriter::record(const Reading &reading, const CheckOutcome &outcome)
{
    const QString community = QString::fromUtf8(reading.community);
    const std::optional<CheckRecord> check =
        checkRecordOf(community, reading.started, reading.ended,
                      reading.firstSnapshot ? HistoryCheckKind::Snapshot : HistoryCheckKind::Check, outcome);
    if (!check)
        return {};
    std::lock_guard lock(m_mutex);
    if (m_community.isEmpty())
        m_community = community; // no opening at start-up: this is the community watched
    QString error;
    // An opening now takes the journal over as it stood at the start: never
    // the lines that this run has written since (this reading's own among them).
    if (!ensureOpen(error))
        return error;
    if (m_store.record(*check))
        return {};
    error = m_store.errorString();
    if (m_store.foundDamaged()) {
        // The next opening checks the file and sets it aside; the reading
        // goes into the file begun instead.
        m_store.close();
        QString again;
        if (ensureOpen(again) && m_store.record(*check))
            return {};
        error = again.isEmpty() ? m_store.errorString() : again;
    }
    // The next reading opens the file afresh: whatever broke this one
    // (a file replaced under us, say) is not kept open.
    m_store.close();
    return error;
}

} // namespace kessamont
