#include "platform/task_pool.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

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

namespace {

// The pieces of one TaskPool_Share, shared by the caller and the workers that help it.
struct SharedPieces {
    std::mutex mutex;
    std::condition_variable idle;
    size_t next = 0;    // the first piece nobody has taken
    size_t count = 0;
    size_t active = 0;  // helpers working
    const std::function<void(size_t)>* work = nullptr;
};

// Takes and runs pieces until none is left; called with the lock held.
void RunPieces(SharedPieces* pieces, std::unique_lock<std::mutex>* lock) {
    while (pieces->next < pieces->count) {
        const size_t i = pieces->next++;
        lock->unlock();
        (*pieces->work)(i);
        lock->lock();
    }
}

void HelpWithPieces(const std::shared_ptr<SharedPieces>& pieces) {
    std::unique_lock<std::mutex> lock(pieces->mutex);
    if (pieces->next >= pieces->count) return;
    ++pieces->active;
    RunPieces(pieces.get(), &lock);
    --pieces->active;
    lock.unlock();
    pieces->idle.notify_all();
}

}  // namespace

void TaskPool_Share(TaskPool* helpers, size_t count, const std::function<void(size_t)>& work) {
    auto pieces = std::make_shared<SharedPieces>();
    pieces->count = count;
    pieces->work = &work;
    const size_t offers =
        helpers != nullptr && count >= 2 ? std::min<size_t>(helpers->threads(), count - 1) : 0;
    for (size_t i = 0; i < offers; ++i) helpers->Run([pieces] { HelpWithPieces(pieces); });
    std::unique_lock<std::mutex> lock(pieces->mutex);
    RunPieces(pieces.get(), &lock);
    pieces->idle.wait(lock, [&pieces] { return pieces->active == 0; });
}

unsigned TaskPool_DefaultThreads() {
    if (const char* text = std::getenv("NIMBREL_THREADS")) {
        char* end = nullptr;
        const unsigned long wanted = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && wanted >= 1 && wanted <= kTaskPoolMaxThreads)
            return unsigned(wanted);
    }
    return std::clamp(TaskPool_UsableCores(), 1u, kTaskPoolMaxThreads);
}

unsigned TaskPool_UsableCores() {
#if defined(__linux__)
    // A process confined to some cores (taskset, a container's cpuset) runs its workers there:
    // more workers than those cores only take turns, each with its own heap arena and stack.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return unsigned(CPU_COUNT(&cores));
#endif
    return std::thread::hardware_concurrency();
}
