#include "CancellablePause.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace kessamont {

namespace {

constexpr qint64 PollMs = 50; // how often a pause looks at the cancel flag

} // namespace

bool pauseUnlessCancelled(int ms, const std::atomic_bool *cancel)
{
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (cancelled())
            return false;
        QThread::msleep(std::min<qint64>(PollMs, std::max<qint64>(1, deadline.remainingTime())));
    }
    return !cancelled();
}

} // namespace kessamont
