#pragma once

#include <pthread.h>

#include <atomic>

class GuardedFlag;

// The console control events of this platform (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) taken with sigwait on a thread of their own, so that no handler
// ever runs inside another thread's critical section. That thread is not a
// Thread object and is not counted in threadCount.
class ShutdownSignals {
  public:
    ShutdownSignals() = default;
    ~ShutdownSignals() { stop(); }
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // Blocks the four signals in the calling thread. Called first in main,
    // so that every thread started later inherits the mask and the signals
    // wait for the signal thread.
    static void block();
    // Sets `running` to true, then starts the signal thread, which on each
    // signal prints "SIGHANDLER: Caught Shutdown signal\n" and clears it.
    // 0, or -1 when the thread can't be started; the signals are then
    // unblocked in the calling thread, so that they end the process.
    int install(GuardedFlag& running);
    // While set, SIGINT (Ctrl+C) is taken and dropped: the full-screen
    // console ends the program with F3 instead.
    void setInterruptIgnored(bool ignored);
    // Ends and joins the signal thread; later signals stay pending.
    void stop();

  private:
    static void* waitLoop(void* self);
    void takeSignals();

    GuardedFlag* flag = nullptr;
    pthread_t thread{};
    bool started = false;
    std::atomic<bool> interruptIgnored{false};
    std::atomic<bool> stopping{false};
};
