#include "HistoryWriter.h"

#include "CheckRecording.h"
#include "MemberCheck.h"

#include <QMetaObject>
#include <QObject>

namespace kessamont {

HistoryWriter::HistoryWriter(const QDir &folder)
    : m_store(folder)
{
}

HistoryWriter::~HistoryWriter()
{
    waitForOpen();
}

void HistoryWriter::openInBackground(const QByteArray &community, QObject *context, NoticeSink notices)
{
    waitForOpen();
    {
        std::lock_guard lock(m_mutex);
        m_context = context;
        m_notices = std::move(notices);
    }
    m_opener = std::thread([this, community = QString::fromUtf8(community)] {
        std::lock_guard lock(m_mutex);
        ensureOpen(community, nullptr);
    });
}

void HistoryWriter::waitForOpen()
{
    if (m_opener.joinable())
        m_opener.join();
}

void HistoryWriter::stopNotices()
{
    waitForOpen();
    std::lock_guard lock(m_mutex);
    m_context = nullptr;
    m_notices = {};
}

bool HistoryWriter::ensureOpen(const QString &community, QString *error)
{
    if (m_store.isOpen())
        return true;
    const bool opened = m_store.open(community);
    deliverNotices();
    if (!opened && error)
        *error = m_store.errorString();
    return opened;
}

void HistoryWriter::deliverNotices()
{
    const QStringList lines = m_store.takeNotices();
    if (lines.isEmpty() || !m_context || !m_notices)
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
    QString error;
    // Only the opening at start-up takes the journal over: one made now would
    // also take the lines of the reading being recorded, as a check of its own.
    if (!ensureOpen(QString(), &error))
        return error;
    if (!m_store.record(*check)) {
        // The next reading opens the file afresh: whatever broke this one
        // (a file replaced under us, say) is not kept open.
        error = m_store.errorString();
        m_store.close();
        return error;
    }
    return {};
}

} // namespace kessamont
