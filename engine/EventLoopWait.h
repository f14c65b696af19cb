#pragma once

#include <QEventLoop>
#include <QTimer>

namespace kessamont {

// Runs the event loop until `done` holds, looking every few milliseconds;
// events that come meanwhile are handled as they come. For the waits of
// tests and measurements. (Handing processEvents the WaitForMoreEvents flag
// instead can sleep on past the last event on Windows.)
template <typename Done>
void waitInEventLoop(Done done)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    loop.exec();
}

} // namespace kessamont
