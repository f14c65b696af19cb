#pragma once

// What the benchmarks of the windows measure in their own process: the
// longest time the GUI thread's event loop stands still, and the process's
// peak memory (VmHWM), with a reset so that the peak is that of what follows.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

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

// The time the calling thread has spent runnable but waiting for a
// processor (the second figure of /proc/thread-self/schedstat), in
// milliseconds, read through a file opened on that thread; -1 where unknown.
class ProcessorWait
{
public:
    ProcessorWait() : m_fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~ProcessorWait()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ProcessorWait(const ProcessorWait &) = delete;
    ProcessorWait &operator=(const ProcessorWait &) = delete;

    double ms() const
    {
        char text[96];
        const ssize_t size = m_fd >= 0 ? ::pread(m_fd, text, sizeof text - 1, 0) : -1;
        if (size <= 0)
            return -1;
        text[size] = 0;
        char *rest = nullptr;
        std::strtoull(text, &rest, 10); // time on a processor
        char *end = nullptr;
        const unsigned long long waited = std::strtoull(rest, &end, 10);
        return end == rest ? -1 : waited / 1e6;
    }

private:
    int m_fd;
};

// Records the longest time between two ticks of a 5 ms timer on the GUI
// thread, in wall-clock time, in the GUI thread's processor time, and in the
// time it waited for a processor in that gap (what other threads and
// processes took while the GUI thread could have run). The rest of such a
// gap is time the thread was blocked.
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
        m_longestWait = 0;
        m_clock.start();
        m_cpu = threadCpuMs();
        m_wait = m_processorWait.ms();
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    qint64 longestMs() const { return m_longest; }
    double longestCpuMs() const { return m_longestCpu; }
    // In the longest gap of wall-clock time; -1 where unknown.
    double longestWaitMs() const { return m_longestWait; }

private:
    void tick()
    {
        const qint64 gap = m_clock.restart();
        const double cpu = threadCpuMs();
        const double wait = m_processorWait.ms();
        if (gap >= m_longest) {
            m_longest = gap;
            m_longestWait = wait >= 0 && m_wait >= 0 ? wait - m_wait : -1;
        }
        m_longestCpu = std::max(m_longestCpu, cpu - m_cpu);
        m_cpu = cpu;
        m_wait = wait;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    ProcessorWait m_processorWait;
    qint64 m_longest = 0;
    double m_cpu = 0;
    double m_longestCpu = 0;
    double m_wait = 0;
    double m_longestWait = 0;
};
