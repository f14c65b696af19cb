#pragma once

#include "MemberCheck.h"
#include "SnapshotFaults.h"

#include <condition_variable>
#include <memory>
#include <mutex>

// Holds every read of the saved snapshot (the check runner's load at
// start-up, above all) back until released, so that a test sees the windows
// while the load is under way. Released (and the hook removed) at the latest
// when it ends: declare it after the windows, so that it goes before them.
class LoadGate
{
public:
    LoadGate()
    {
        kessamont::setSnapshotReadFaultHook([state = m_state](const QString &file) {
            if (file != kessamont::SnapshotNamesFile)
                return 0; // a read is held once, at its first file
            std::unique_lock lock(state->mutex);
            ++state->waiting;
            state->changed.notify_all();
            state->changed.wait(lock, [&state] { return state->open; });
            return 0;
        });
    }
    ~LoadGate()
    {
        release();
        kessamont::setSnapshotReadFaultHook({});
    }
    LoadGate(const LoadGate &) = delete;
    LoadGate &operator=(const LoadGate &) = delete;

    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }
    // How many reads have reached the gate.
    int waiting() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->waiting;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int waiting = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
