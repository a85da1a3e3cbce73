#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

/// Runs jobs one at a time, in the order queued, on a thread of its own, so
/// that whoever queues them never waits on what they wait on (a disk, say).
/// Its end waits only so long for the jobs queued before it; a job still
/// under way then is left to finish on its thread, which ends after it.
class WriterQueue
{
public:
    /// What an end that ran out of time left undone.
    struct Unfinished
    {
        /// The jobs never begun, by what they were queued with, in order.
        QStringList dropped;
        /// Whether a job was under way: it may still finish.
        bool running = false;
        qsizetype count() const { return dropped.size() + (running ? 1 : 0); }
    };

    /// endWait: how long the destructor waits, unless finish() was called.
    explicit WriterQueue(std::chrono::milliseconds endWait = std::chrono::seconds(3));
    /// As finish(endWait), with a warning in the log for what was left undone.
    ~WriterQueue();
    WriterQueue(const WriterQueue &) = delete;
    WriterQueue &operator=(const WriterQueue &) = delete;

    /// Queues a job and returns at once; `what` names it should an end drop
    /// it. After finish() a job is dropped at once. Whatever the job holds
    /// is let go of on the queue's thread, before it counts as done; a job
    /// that throws is logged and the next one runs.
    void push(std::function<void()> job, const QString &what = {});

    /// The jobs queued and not yet done, the one under way included.
    int pending() const;
    /// Waits until every job queued so far is done; false when that took
    /// longer than timeout.
    bool waitForDone(std::chrono::milliseconds timeout) const;

    /// Takes no more jobs and waits at most `wait` for those queued. When
    /// they are all done the thread has ended; otherwise the jobs not begun
    /// are dropped (and destroyed here) and the thread is left to end after
    /// the job under way, which must therefore hold nothing that goes with
    /// its owner. Only the first call waits.
    Unfinished finish(std::chrono::milliseconds wait);

private:
    struct State;

    static void run(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    std::chrono::milliseconds m_endWait;
    std::thread m_thread;
};
