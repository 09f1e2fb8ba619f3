// Worker threads for independent pieces of work whose results the caller takes back in its own
// order: the image modes decode and encode renditions on every core while the calling thread
// alone touches files and prints, so output and messages come out as a one-thread run gives them.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"

class TaskPool {
public:
    // Starts up to threads workers (fewer when the system refuses more). With none, each task
    // runs on the caller inside Run.
    explicit TaskPool(unsigned threads);
    // Tasks not yet started are dropped (their futures report a broken promise); running ones
    // are waited for.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues task; workers take tasks in the order they were queued, so a task may wait for the
    // result of one queued before it.
    template <typename Task>
    auto Run(Task task) -> std::future<decltype(task())> {
        using Result = decltype(task());
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
        std::future<Result> result = packaged->get_future();
        Queue([packaged] { (*packaged)(); });
        return result;
    }

    unsigned threads() const { return unsigned(workers_.size()); }

private:
    void Queue(std::function<void()> task);
    void Work();

    SyncLock mutex_;
    SyncCondition wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Runs work(0) to work(count - 1), each once, on the calling thread and on as many of helpers'
// workers as are idle (with helpers null, all on the caller), and returns when all are done.
// The caller waits only for workers that took a piece: one that starts after every piece is
// taken leaves at once, touching nothing, so the caller never waits on the pool's queue and a
// task running on the pool may call this too. work must not throw.
void TaskPool_Share(TaskPool* helpers, size_t count, const std::function<void(size_t)>& work);

// One worker per core the process may use, at most kTaskPoolMaxThreads: each worker may hold a
// large image's pixels and rows at once, so the workers bound a run's memory as much as its
// speed. The environment variable NIMBREL_THREADS (1 to kTaskPoolMaxThreads) sets the number
// instead.
inline constexpr unsigned kTaskPoolMaxThreads = 8;
unsigned TaskPool_DefaultThreads();
// The cores this process may run on (those of its affinity mask where the system has one), or
// 0 when unknown.
unsigned TaskPool_UsableCores();
