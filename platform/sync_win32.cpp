// The Windows lock and condition of platform/sync.h: the system's slim reader/writer lock and
// condition variable, kept in the pointer-sized fields they are made of.
#include "platform/sync.h"

#include <windows.h>

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

PSRWLOCK Native(void** field) { return reinterpret_cast<PSRWLOCK>(field); }
PCONDITION_VARIABLE NativeCondition(void** field) {
    return reinterpret_cast<PCONDITION_VARIABLE>(field);
}

}  // namespace

void SyncLock::lock() { AcquireSRWLockExclusive(Native(&lock_)); }

void SyncLock::unlock() { ReleaseSRWLockExclusive(Native(&lock_)); }

void SyncCondition::Sleep(SyncLock* lock) {
    SleepConditionVariableSRW(NativeCondition(&condition_), Native(&lock->lock_), INFINITE, 0);
}

void SyncCondition::NotifyOne() { WakeConditionVariable(NativeCondition(&condition_)); }

void SyncCondition::NotifyAll() { WakeAllConditionVariable(NativeCondition(&condition_)); }
