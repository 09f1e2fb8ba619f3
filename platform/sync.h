// A lock and a condition to wait for under it, for the task pool's hand-overs.
//
// On Windows they are the system's slim reader/writer lock and condition variable, which wait
// inside the process (under Wine on a futex); the C++ library's own go through winpthreads,
// whose condition variables are semaphores, a kernel object (under Wine a round trip to its
// server) for every task handed over. Elsewhere they are the C++ library's.
#pragma once

#include <mutex>

#if defined(_WIN32)

// Satisfies the standard's lockable rules, so std::lock_guard and std::unique_lock take it.
class SyncLock {
public:
    SyncLock() = default;
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;
    void lock();
    void unlock();

private:
    friend class SyncCondition;
    void* lock_ = nullptr;  // an SRWLOCK: one pointer, all bits clear when free
};

class SyncCondition {
public:
    SyncCondition() = default;
    SyncCondition(const SyncCondition&) = delete;
    SyncCondition& operator=(const SyncCondition&) = delete;
    // Waits, the lock held by held, until ready() is true.
    template <typename Ready>
    void Wait(std::unique_lock<SyncLock>& held, Ready ready) {
        while (!ready()) Sleep(held.mutex());
    }
    void NotifyOne();
    void NotifyAll();

private:
    void Sleep(SyncLock* lock);
    void* condition_ = nullptr;  // a CONDITION_VARIABLE: one pointer, all bits clear at first
};

#else

#include <condition_variable>

using SyncLock = std::mutex;

class SyncCondition {
public:
    template <typename Ready>
    void Wait(std::unique_lock<SyncLock>& held, Ready ready) {
        condition_.wait(held, ready);
    }
    void NotifyOne() { condition_.notify_one(); }
    void NotifyAll() { condition_.notify_all(); }

private:
    std::condition_variable condition_;
};

#endif
