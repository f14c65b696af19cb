#include "ApiRateLimiter.h"

#include <algorithm>

namespace kessamont {

namespace {
// How often a wait looks at the cancel flag.
constexpr auto PollInterval = std::chrono::milliseconds(50);
// Beyond the window: against the rounding of the server's clock.
constexpr auto Margin = std::chrono::milliseconds(20);
} // namespace

ApiRateLimiter::ApiRateLimiter(int requests, int windowMs)
    : m_requests(std::max(1, requests))
    , m_window(std::chrono::milliseconds(std::max(0, windowMs)) + Margin)
{
}

ApiRateLimiter &ApiRateLimiter::shared()
{
    static ApiRateLimiter limiter;
    return limiter;
}

bool ApiRateLimiter::acquire(const std::atomic_bool *cancel, int requests)
{
    const int limit = requests > 0 ? requests : m_requests;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (cancel && cancel->load())
            return false;
        const Clock::time_point now = Clock::now();
        while (!m_ended.empty() && m_ended.front() + m_window <= now)
            m_ended.pop_front();
        if (m_underWay + int(m_ended.size()) < limit) {
            ++m_underWay;
            return true;
        }
        Clock::time_point until = now + PollInterval;
        if (!m_ended.empty())
            until = std::min(until, m_ended.front() + m_window);
        m_changed.wait_until(lock, until);
    }
}

void ApiRateLimiter::release()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_underWay > 0)
            --m_underWay;
        m_ended.push_back(Clock::now());
    }
    m_changed.notify_all();
}

} // namespace kessamont
