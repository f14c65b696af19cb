#pragma once

#include <QEventLoop>
#include <QThread>

#include <exception>
#include <optional>
#include <utility>

namespace kessamont {

// Runs `work` on a worker thread and waits for it in a local event loop, so
// that the windows keep repainting during a short blocking job such as a
// probe download. Exceptions thrown by `work` are re-thrown here.
template <typename Work>
auto runOffThread(Work work) -> decltype(work())
{
    using Result = decltype(work());
    std::optional<Result> result;
    std::exception_ptr failure;
    QEventLoop loop;
    QThread *thread = QThread::create([&] {
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    if (!thread->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    delete thread;
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

} // namespace kessamont
