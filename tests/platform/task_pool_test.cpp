// The worker pool: results come back to whoever asked, tasks start in the order they were
// queued, a pool without workers runs each task at once, and stopping drops what never started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/task_pool.h"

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

}  // namespace
