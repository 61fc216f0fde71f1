#pragma once

#include <pthread.h>

#include <atomic>

// A re-entrant mutex: its owner may lock it again without blocking and must
// unlock it as often as it locked it. The console redraw relies on this when
// it takes the status board's lock a second time.
class Mutex {
  public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // 0 when ownership was granted normally; -1 when the wait ended any other
    // way (the previous owner died: the caller owns the mutex all the same).
    int lock();
    // 0 on success; -1 when the caller does not own the mutex.
    int unlock();

  private:
    void takeOwnership(bool afresh);

    pthread_mutex_t handle;
    bool valid = false;
    // Who holds the lock and how deeply. The owner check in unlock() is ours
    // rather than the system's, so a wrong unlock never reaches the system
    // call (where it would be undefined for a robust mutex, and a
    // thread-checker error). depth is touched only by the owner.
    std::atomic<pthread_t> owner{};
    std::atomic<bool> owned{false};
    int depth = 0;
};

// Holds a Mutex for the lifetime of a scope.
class MutexLock {
  public:
    explicit MutexLock(Mutex& m) : mutex(m) { mutex.lock(); }
    ~MutexLock() { mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mutex;
};
