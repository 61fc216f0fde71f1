#include "core/Mutex.h"

#include <cerrno>

Mutex::Mutex() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return;
    }
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // Robust, so that a thread dying while it holds the lock hands ownership
    // to the next caller with a -1 instead of deadlocking it.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    valid = pthread_mutex_init(&handle, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() {
    if (valid) {
        pthread_mutex_destroy(&handle);
    }
}

int Mutex::lock() {
    if (!valid) {
        return -1;
    }
    int rc = pthread_mutex_lock(&handle);
    if (rc == 0) {
        takeOwnership(false);
        return 0;
    }
    if (rc == EOWNERDEAD) {
        // The dead owner's depth means nothing now: the system hands the
        // lock over held once.
        pthread_mutex_consistent(&handle);
        takeOwnership(true);
    }
    return -1;
}

void Mutex::takeOwnership(bool afresh) {
    if (afresh || !owned.load(std::memory_order_relaxed) ||
        !pthread_equal(owner.load(std::memory_order_relaxed), pthread_self())) {
        depth = 0;
        owner.store(pthread_self(), std::memory_order_relaxed);
        owned.store(true, std::memory_order_release);
    }
    ++depth;
}

int Mutex::unlock() {
    if (!valid || !owned.load(std::memory_order_acquire) ||
        !pthread_equal(owner.load(std::memory_order_relaxed), pthread_self())) {
        return -1;
    }
    if (--depth == 0) {
        owned.store(false, std::memory_order_relaxed);
    }
    return pthread_mutex_unlock(&handle) == 0 ? 0 : -1;
}
