#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kessamont {

// At most `requests` requests to the API in any window of `windowMs`, as the
// server counts them: by their arrival. A request arrives after it was
// started and before its answer came back, so a new one starts only while
// fewer than `requests` others are under way or came back less than a window
// ago. Then no window of the server's holds more, however long each request
// took on its way, and whether the requests were retries or not.
// Safe from several threads at once.
class ApiRateLimiter
{
public:
    explicit ApiRateLimiter(int requests = 3, int windowMs = 1000);

    // Waits until a request may start, and counts it as under way. False,
    // without counting it, when `cancel` is set first. `requests`: the limit
    // of this request's key when it is not the limiter's own (0): every
    // request counts against it, so a key of a higher limit never pushes
    // one of a lower past its own.
    bool acquire(const std::atomic_bool *cancel = nullptr, int requests = 0);
    // The request that acquire() let start has come back (or failed).
    void release();

    // The limiter that every client of the API in the process shares: the
    // API's limit holds for a key, whichever part of the program asks.
    static ApiRateLimiter &shared();

private:
    using Clock = std::chrono::steady_clock;

    const int m_requests;
    const Clock::duration m_window;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_underWay = 0;
    std::deque<Clock::time_point> m_ended; // the ends of the requests of the last window
};

} // namespace kessamont
