#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

// Number of Thread objects constructed and not yet closed (not of threads
// running). Shown on the status screen as "Number of threads used:".
extern std::atomic<int> threadCount;

using ThreadEntry = uint32_t (*)(void* argument);

// One operating-system thread, from its creation until its owner closes the
// object. It never stops its thread. Owners that must not free an object a
// worker still touches call join() before they free it.
class Thread {
  public:
    // The one way to create a thread. Prints "error creating thread\n" and
    // returns nullptr when the system refuses; threadCount is then unchanged.
    static Thread* start(ThreadEntry entry, void* argument);
    // close() and free; nullptr is ignored.
    static void destroy(Thread* thread);

    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True until the entry function has returned.
    bool isRunning() const;
    // Waits until the entry function has returned. Idempotent; does nothing
    // after close(). Never call it from the thread itself.
    void join();
    // Releases the handle (detaching a thread that was not joined) and takes
    // one from threadCount. Idempotent.
    void close();

    uint32_t threadId() const { return id; }

  private:
    struct Shared;
    Thread();
    static void* trampoline(void* raw);

    std::shared_ptr<Shared> shared;
    pthread_t handle{};
    bool hasHandle = false;
    bool counted = true;
    uint32_t id = 0;
};
