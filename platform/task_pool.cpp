#include "platform/task_pool.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

TaskPool::TaskPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // the workers already started share the tasks
        }
    }
}

TaskPool::~TaskPool() {
    {
        std::lock_guard<SyncLock> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.NotifyAll();
    for (std::thread& worker : workers_) worker.join();
}

void TaskPool::Queue(std::function<void()> task) {
    if (workers_.empty()) {
        task();
        return;
    }
    {
        std::lock_guard<SyncLock> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.NotifyOne();
}

void TaskPool::Work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<SyncLock> lock(mutex_);
            wake_.Wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

unsigned TaskPool_DefaultThreads() {
    if (const char* text = std::getenv("NIMBREL_THREADS")) {
        char* end = nullptr;
        const unsigned long wanted = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && wanted >= 1 && wanted <= kTaskPoolMaxThreads)
            return unsigned(wanted);
    }
    return std::clamp(std::thread::hardware_concurrency(), 1u, kTaskPoolMaxThreads);
}
