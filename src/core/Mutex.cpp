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
        return 0;
    }
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&handle);
    }
    return -1;
}

int Mutex::unlock() {
    if (!valid) {
        return -1;
    }
    return pthread_mutex_unlock(&handle) == 0 ? 0 : -1;
}
