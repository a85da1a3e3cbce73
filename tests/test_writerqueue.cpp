// The writer queue: jobs in order on a thread of their own, an end that
// waits for the jobs queued before it but only so long for one that hangs;
// and the way back from such a thread to the object it works for.
#include "jobs/OwnerLink.h"
#include "jobs/PostToOwner.h"
#include "jobs/WriterQueue.h"
#include "tests/support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A one-way signal between threads.
class Gate
{
public:
    // There is no way to close the gate again, so a waiter that arrives after the opening passes
    // at once.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // The predicate covers a gate opened before the wait and wake-ups without cause. False means
    // that the time ran out with the gate still shut.
    bool waitOpen(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Where jobs note that they ran, from any thread.
class Ran
{
public:
    void note(int job)
    {
        // Job and thread are added under one lock, so both lists keep the same order and length.
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(job);
        m_threads.push_back(QThread::currentThread());
    }
    // Returns a copy, which the caller can read without the lock while jobs are still adding to
    // the original.
    std::vector<int> jobs()
    {
        std::lock_guard lock(m_mutex);
        return m_jobs;
    }
    std::vector<QThread *> threads()
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_jobs;
    std::vector<QThread *> m_threads;
};

TEST(WriterQueue, RunsJobsInOrderOnOneThreadOfItsOwnPastOneThatThrows)
{
    // Declared before the queue and so destroyed after it: the jobs hold a reference to it.
    Ran ran;
    WriterQueue queue;
    for (int i = 0; i < 50; ++i) {
        queue.push([&ran, i] {
            ran.note(i);
            // Job 10 notes itself before it throws, so the expected list has no gap; 11 to 49 show
            // that the thread survived the exception.
            if (i == 10)
                throw std::runtime_error("the disk is full");
        });
    }
    ASSERT_TRUE(queue.waitForDone(20s));
    EXPECT_EQ(queue.pending(), 0);
    std::vector<int> expected(50);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(ran.jobs(), expected);
    const std::vector<QThread *> threads = ran.threads();
    ASSERT_FALSE(threads.empty());
    EXPECT_NE(threads.front(), QThread::currentThread());
    // If the first thread's count equals the length of the list, one thread ran every job.
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), std::ptrdiff_t(threads.size()));
}

TEST(WriterQueue, AnEndRunsTheJobsQueuedBeforeIt)
{
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "the destructor" : "finish()");
        Ran ran;
        const auto release = std::make_shared<Gate>();
        std::optional<WriterQueue> queue(std::in_place);
        // Blocks the queue, so that the hundred jobs behind it are certainly still waiting when
        // the end is asked for.
        queue->push([release] { release->waitOpen(20s); });
        for (int i = 0; i < 100; ++i)
            queue->push([&ran, i] { ran.note(i); });
        // The blocked job plus the hundred behind it: a job counts as pending until it is done,
        // even if it has already started.
        EXPECT_EQ(queue->pending(), 101);
        release->open();
        if (byDestructor) {
            queue.reset();
        } else {
            const WriterQueue::Unfinished left = queue->finish(20s);
            EXPECT_EQ(left.count(), 0);
            EXPECT_EQ(queue->pending(), 0);
        }
        EXPECT_EQ(ran.jobs().size(), 100u);
    }
}

TEST(WriterQueue, AnEndWaitsForAJobThatHangsOnlySoLongAndDropsTheRest)
{
    // The gates are shared because the stuck job outlasts finish(); its own copies keep them alive
    // however long it runs.
    const auto started = std::make_shared<Gate>();
    const auto release = std::make_shared<Gate>();
    const auto finished = std::make_shared<Gate>();
    Ran ran;
    WriterQueue queue;
    queue.push([started, release, finished] {
        started->open();
        if (release->waitOpen(20s))
            finished->open();
    });
    queue.push([&ran] { ran.note(1); }, QStringLiteral("second"));
    queue.push([&ran] { ran.note(2); }, QStringLiteral("third"));
    // Without this wait the first job might still be queued when finish() gives up, and would not
    // be the one reported as running.
    ASSERT_TRUE(started->waitOpen(20s));

    QElapsedTimer clock;
    clock.start();
    const WriterQueue::Unfinished left = queue.finish(300ms);
    const qint64 took = clock.elapsed();
    // The lower bound leaves 50 ms for coarse clocks; the upper one is far below the 20 s the job
    // could hang.
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 5000);
    EXPECT_TRUE(left.running);
    EXPECT_EQ(left.dropped, QStringList({"second", "third"}));
    // One job running and two dropped.
    EXPECT_EQ(left.count(), 3);

    // The job it was stuck on still ends, and lets go of what it held;
    // the jobs dropped never run.
    release->open();
    EXPECT_TRUE(finished->waitOpen(20s));
    // The test's own pointer is the one that remains; the count falls to it once the queue has
    // destroyed the job and its captures.
    EXPECT_TRUE(waitUntil([&] { return release.use_count() == 1; }, 20s));
    EXPECT_TRUE(ran.jobs().empty());
}

// Its list needs no lock, as calls are meant to reach it on the owner's own thread only.
class Owner : public QObject
{
public:
    std::vector<QThread *> calledOn;
};

TEST(PostToOwner, ACallFromAQueueRunsOnTheOwnersThreadAndNotOnceItIsGone)
{
    enum class End { Stays, Deleted, Unlinked };
    for (const End end : {End::Stays, End::Deleted, End::Unlinked}) {
        SCOPED_TRACE(int(end));
        auto owner = std::make_unique<Owner>();
        OwnerLink<Owner> link(owner.get());
        if (end == End::Unlinked)
            link.unlink();
        int calls = 0;
        WriterQueue queue;
        // Capturing by reference holds because waitForDone() returns before the owner, the link or
        // the counter can go.
        queue.push([&] {
            link.post([&calls](Owner &o) {
                ++calls;
                o.calledOn.push_back(QThread::currentThread());
            });
            postToOwner(owner.get(), [&calls] { ++calls; });
        });
        ASSERT_TRUE(queue.waitForDone(20s));
        // Both calls are posted but not yet delivered; Qt discards what is still waiting for a
        // QObject when that object is deleted.
        if (end == End::Deleted)
            owner.reset();
        // Delivers the waiting calls on this thread, which is the owner's, without running an
        // event loop.
        QCoreApplication::sendPostedEvents();
        switch (end) {
        case End::Stays:
            EXPECT_EQ(calls, 2);
            EXPECT_EQ(owner->calledOn, std::vector<QThread *>{QThread::currentThread()});
            break;
        case End::Deleted:
            EXPECT_EQ(calls, 0);
            break;
        case End::Unlinked:
            EXPECT_EQ(calls, 1) << "only the call posted without the link";
            EXPECT_TRUE(owner->calledOn.empty());
            break;
        }
    }
}

} // namespace
