#pragma once

#include "HistoryStore.h"
#include "ReadingRecorder.h"

#include <QDir>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace kessamont {

class JournalAtStart;

// Records every finished reading in the community's history store. The store
// is opened once, off the GUI thread (the whole file is checked, and a first
// opening may import a long journal), and written on the reading's thread; a
// reading that finishes while the store is still being opened waits for it.
// The GUI thread never waits for either: it starts the opening and is told
// (queued) what the opening has to say, nothing more.
class HistoryWriter : public ReadingRecorder
{
public:
    using NoticeSink = std::function<void(const QStringList &lines)>;

    // `journal`: the history journal as it stood when the program started,
    // which every new file begun during the run takes over (null: the
    // journal as it stands at that moment).
    explicit HistoryWriter(const QDir &folder, std::shared_ptr<JournalAtStart> journal = {});
    // Stops an opening under way (whatever it began is undone) and waits for
    // its end.
    ~HistoryWriter() override;

    // Opens the store on a thread of its own, once: later calls do nothing.
    // A new file takes the journal over as the checks of `community`. What
    // the opening has to say (a damaged file set aside, a journal imported)
    // goes to `notices`, called on `context`'s thread; so does what a later
    // opening says (after a failed one, or a file found damaged). Returns at
    // once.
    void openInBackground(const QByteArray &community, QObject *context, NoticeSink notices);

    // The opening started by openInBackground is under way.
    bool opening() const { return m_opening.load(); }
    // Returns once that opening has ended (tests and measurements).
    void waitForOpen();

    // Records the reading, opening the store first when it is not open (the
    // opening at start-up failed, or the last write did). A file found
    // damaged while the reading is written is set aside, and the reading
    // goes into the new one.
    QString record(const Reading &reading, const CheckOutcome &outcome) override;

    // The program ends: from now on nothing is said to the context given to
    // openInBackground, an opening under way is stopped (what it began is
    // undone) and none is begun any more. Returns at once.
    void stop();

private:
    // With m_mutex held: opens the store when it is not open; false, with
    // the reason, when it cannot be.
    bool ensureOpen(QString &error);
    void deliverNotices();

    // The store, its opening and its writes: held by the opener and the
    // reading's thread, never by the GUI thread.
    std::mutex m_mutex;
    HistoryStore m_store;
    std::shared_ptr<JournalAtStart> m_journal;
    QString m_community; // whose checks the journal's are

    std::atomic_bool m_closing{false};
    std::atomic_bool m_opening{false};   // the opening started at start-up
    std::atomic_bool m_inOpening{false}; // any opening, that one or a reading's
    bool m_openerStarted = false; // GUI thread only
    std::thread m_opener;

    // Only to hand the notices over: held for moments.
    std::mutex m_noticeMutex;
    QPointer<QObject> m_context;
    NoticeSink m_notices;
};

} // namespace kessamont
