#include "jobs/WriterQueue.h"

#include <QLoggingCategory>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

Q_LOGGING_CATEGORY(lcWriterQueue, "lampwatch.jobs")

namespace {

void logFailure(const QString &what, const char *why)
{
    if (what.isEmpty())
        qCWarning(lcWriterQueue, "a queued job failed: %s", why);
    else
        qCWarning(lcWriterQueue, "a queued job (%s) failed: %s", qUtf8Printable(what), why);
}

} // namespace

// Shared with the thread, which may outlive the queue after an end that ran
// out of time.
struct WriterQueue::State
{
    struct Job
    {
        std::function<void()> run;
        QString what;
    };

    bool idle() const { return jobs.empty() && !busy; }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool busy = false;   // a job is under way
    bool ending = false; // no more jobs: the thread ends once the queue is empty
};

WriterQueue::WriterQueue(std::chrono::milliseconds endWait)
    : m_state(std::make_shared<State>())
    , m_endWait(endWait)
    , m_thread([state = m_state] { run(state); })
{
}

WriterQueue::~WriterQueue()
{
    const Unfinished left = finish(m_endWait);
    if (left.count() > 0)
        qCWarning(lcWriterQueue) << "a writer queue ended with" << left.count() << "job(s) not done";
}

void WriterQueue::run(const std::shared_ptr<State> &state)
{
    for (;;) {
        State::Job job;
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return !state->jobs.empty() || state->ending; });
            if (state->jobs.empty())
                return;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
            state->busy = true;
        }
        // An exception would end the thread and, with it, the program.
        try {
            job.run();
        } catch (const std::exception &e) {
            logFailure(job.what, e.what());
        } catch (...) {
            logFailure(job.what, "an unknown exception");
        }
        job = {};
        std::lock_guard lock(state->mutex);
        state->busy = false;
        state->changed.notify_all();
    }
}

void WriterQueue::push(std::function<void()> job, const QString &what)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->ending)
        return;
    m_state->jobs.push_back({std::move(job), what});
    m_state->changed.notify_all();
}

int WriterQueue::pending() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->jobs.size()) + (m_state->busy ? 1 : 0);
}

bool WriterQueue::waitForDone(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [this] { return m_state->idle(); });
}

WriterQueue::Unfinished WriterQueue::finish(std::chrono::milliseconds wait)
{
    if (!m_thread.joinable())
        return {};
    std::unique_lock lock(m_state->mutex);
    m_state->ending = true;
    m_state->changed.notify_all();
    if (m_state->changed.wait_for(lock, wait, [this] { return m_state->idle(); })) {
        lock.unlock();
        m_thread.join();
        return {};
    }
    Unfinished left;
    left.running = m_state->busy;
    const std::deque<State::Job> dropped = std::exchange(m_state->jobs, {});
    lock.unlock();
    for (const State::Job &job : dropped)
        left.dropped.append(job.what);
    m_thread.detach();
    return left;
}
