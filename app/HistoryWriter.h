#pragma once

#include "HistoryStore.h"
#include "ReadingRecorder.h"

#include <QDir>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <mutex>
#include <thread>

class QObject;

namespace kessamont {

// Records every finished reading in the community's history store. The store
// is opened off the GUI thread (a first opening may import a long journal),
// and written on the reading's thread; a reading that finishes while the
// store is still being opened waits for it.
class HistoryWriter : public ReadingRecorder
{
public:
    using NoticeSink = std::function<void(const QStringList &lines)>;

    explicit HistoryWriter(const QDir &folder);
    ~HistoryWriter() override;

    // Opens the store on a thread of its own; a new file takes the journal
    // over as the checks of `community`. What the opening has to say
    // (a damaged file set aside, a journal imported) goes to `notices`, called
    // on `context`'s thread; so does what a later opening says.
    void openInBackground(const QByteArray &community, QObject *context, NoticeSink notices);

    QString record(const Reading &reading, const CheckOutcome &outcome) override;

    // Returns once an opening under way has ended (tests).
    void waitForOpen();

    // From now on nothing is said to the context given to openInBackground;
    // an opening under way ends first.
    void stopNotices();

private:
    // With the lock held: opens the store when it is not open; false, with
    // the reason, when it cannot be.
    bool ensureOpen(const QString &community, QString *error);
    void deliverNotices();

    std::mutex m_mutex;
    HistoryStore m_store;
    std::thread m_opener;
    QPointer<QObject> m_context;
    NoticeSink m_notices;
};

} // namespace kessamont
