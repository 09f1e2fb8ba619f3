// The worker pool: results come back to whoever asked, tasks start in the order they were
// queued, a pool without workers runs each task at once, and stopping drops what never started.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/task_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

TEST(TaskPool, EveryTaskGivesItsOwnResult) {
    TaskPool pool(3);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 200; ++i) results.push_back(pool.Run([i] { return i * i; }));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(results[size_t(i)].get(), i * i);
}

// One worker runs the tasks one after the other in queue order, away from the caller.
TEST(TaskPool, OneWorkerTakesTasksInQueueOrder) {
    TaskPool pool(1);
    ASSERT_EQ(pool.threads(), 1u);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::future<std::thread::id>> ran;
    for (int i = 0; i < 50; ++i)
        ran.push_back(pool.Run([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            return std::this_thread::get_id();
        }));
    for (auto& r : ran) EXPECT_NE(r.get(), std::this_thread::get_id());
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
}

// A task may wait for one queued before it: a worker has taken that one already.
TEST(TaskPool, TaskWaitsForAnEarlierOne) {
    TaskPool pool(2);
    std::shared_future<int> first = pool.Run([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 7;
    }).share();
    std::future<int> second = pool.Run([first] { return first.get() + 1; });
    EXPECT_EQ(second.get(), 8);
}

TEST(TaskPool, WithoutWorkersTasksRunAtOnceOnTheCaller) {
    TaskPool pool(0);
    EXPECT_EQ(pool.threads(), 0u);
    bool ran = false;
    std::future<std::thread::id> where = pool.Run([&] {
        ran = true;
        return std::this_thread::get_id();
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(where.get(), std::this_thread::get_id());
}

TEST(TaskPool, ExceptionReachesTheCaller) {
    TaskPool pool(1);
    std::future<int> failing = pool.Run([]() -> int { throw std::bad_alloc(); });
    EXPECT_THROW(failing.get(), std::bad_alloc);
    EXPECT_EQ(pool.Run([] { return 1; }).get(), 1);  // the worker goes on
}

// Stopping drops the queued tasks unrun and waits for the running one (which here goes on only
// once the queued task has been dropped).
TEST(TaskPool, StoppingDropsTasksNotStarted) {
    std::atomic<int> started{0};
    std::promise<std::shared_future<void>> handoff;
    std::shared_future<void> dropped;
    {
        TaskPool pool(1);
        pool.Run([&, later = handoff.get_future().share()] {
            ++started;
            later.get().wait_for(std::chrono::seconds(10));
        });
        dropped = pool.Run([&] { ++started; }).share();
        handoff.set_value(dropped);
        while (started.load() == 0) std::this_thread::yield();
    }
    EXPECT_EQ(started.load(), 1);
    try {
        dropped.get();
        ADD_FAILURE() << "a dropped task reported a result";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

// Every piece runs once, on the caller and the idle workers; with no pool, on the caller alone.
TEST(TaskPoolShare, EveryPieceRunsOnce) {
    TaskPool pool(3);
    for (TaskPool* helpers : {static_cast<TaskPool*>(nullptr), &pool})
        for (size_t count : {0u, 1u, 2u, 5u, 64u}) {
            std::vector<std::atomic<int>> runs(count);
            std::vector<std::thread::id> where(count);
            TaskPool_Share(helpers, count, [&](size_t i) {
                ++runs[i];
                where[i] = std::this_thread::get_id();
            });
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(runs[i].load(), 1) << count << " " << i;
                if (helpers == nullptr) {
                    EXPECT_EQ(where[i], std::this_thread::get_id());
                }
            }
        }
}

// With every worker busy the caller does all the pieces itself and does not wait for the queue;
// a task on the pool may share its own pieces the same way.
TEST(TaskPoolShare, NeverWaitsForABusyPool) {
    TaskPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::future<void> busy = pool.Run([released] { released.wait(); });
    std::atomic<size_t> done{0};
    TaskPool_Share(&pool, 8, [&done](size_t) { ++done; });  // only the caller can run them
    EXPECT_EQ(done.load(), 8u);
    release.set_value();
    busy.get();
    std::future<size_t> nested = pool.Run([&pool] {
        std::atomic<size_t> pieces{0};
        TaskPool_Share(&pool, 6, [&pieces](size_t) { ++pieces; });
        return pieces.load();
    });
    EXPECT_EQ(nested.get(), 6u);
}

#if defined(__linux__)
// A thread confined to one core (as taskset or a cpuset confines a process) gets one worker by
// default, however many cores the machine has; NIMBREL_THREADS still decides when set.
TEST(TaskPool, DefaultIsTheCoresTheProcessMayUse) {
    const char* set = std::getenv("NIMBREL_THREADS");
    const std::string saved = set != nullptr ? set : "";
    unsetenv("NIMBREL_THREADS");
    unsigned usable = 0, by_default = 0, by_setting = 0;
    std::thread confined([&] {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
        int first = 0;
        while (!CPU_ISSET(first, &cores)) ++first;
        CPU_ZERO(&cores);
        CPU_SET(first, &cores);
        ASSERT_EQ(sched_setaffinity(0, sizeof cores, &cores), 0);
        usable = TaskPool_UsableCores();
        by_default = TaskPool_DefaultThreads();
        setenv("NIMBREL_THREADS", "3", 1);
        by_setting = TaskPool_DefaultThreads();
    });
    confined.join();
    if (set != nullptr) setenv("NIMBREL_THREADS", saved.c_str(), 1);
    else unsetenv("NIMBREL_THREADS");
    EXPECT_EQ(usable, 1u);
    EXPECT_EQ(by_default, 1u);
    EXPECT_EQ(by_setting, 3u);
    EXPECT_GE(TaskPool_UsableCores(), 1u);  // this thread keeps its own cores
}
#endif

}  // namespace
