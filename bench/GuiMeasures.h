#pragma once

// What the benchmarks of the windows measure in their own process: the
// longest time the GUI thread's event loop stands still, and the process's
// peak memory (VmHWM), with a reset so that the peak is that of what follows.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

// From here on the peak (VmHWM) is that of what follows, not of the set-up.
inline void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// A figure of /proc/self/status ("VmHWM:", "VmRSS:"), in KiB; -1 where unknown.
inline qint64 statusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The process's peak memory since the start or the last reset, in KiB; -1 where unknown.
inline qint64 peakMemoryKb()
{
    return statusKb("VmHWM:");
}

// The process's memory now, in KiB; -1 where unknown.
inline qint64 residentKb()
{
    return statusKb("VmRSS:");
}

// The processor time that the calling thread has used, in milliseconds. On a
// machine shared with other work the wall-clock figures grow with the load;
// this one does not.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// Records the longest time between two ticks of a 5 ms timer on the GUI
// thread, in wall-clock time and in the GUI thread's processor time.
class GapMeter
{
public:
    GapMeter()
    {
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_longestCpu = 0;
        m_clock.start();
        m_cpu = threadCpuMs();
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    qint64 longestMs() const { return m_longest; }
    double longestCpuMs() const { return m_longestCpu; }

private:
    void tick()
    {
        m_longest = std::max(m_longest, m_clock.restart());
        const double cpu = threadCpuMs();
        m_longestCpu = std::max(m_longestCpu, cpu - m_cpu);
        m_cpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    double m_cpu = 0;
    double m_longestCpu = 0;
};
