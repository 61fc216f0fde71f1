#pragma once

#include <pthread.h>

#include <atomic>

class GuardedFlag;
class Log;
class Wakeup;

// The console control events of this platform (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) taken with sigwait on a thread of their own, so that no handler
// ever runs inside another thread's critical section. That thread is not a
// Thread object and is not counted in threadCount. It also takes SIGUSR1,
// which reopens the log after rotation, asks the main loop to read the
// configuration again (takeReload), and leaves the program running.
class ShutdownSignals {
  public:
    ShutdownSignals() = default;
    ~ShutdownSignals() { stop(); }
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // Blocks the five signals in the calling thread. Called first in main,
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
    // The log SIGUSR1 reopens; none (the default): SIGUSR1 is taken and
    // dropped.
    void setLogToReopen(Log* log) { reopenLog.store(log, std::memory_order_release); }
    // Signalled after the flag is cleared, so that a loop waiting for work
    // sees the stop at once. Set before install.
    void setWakeup(Wakeup* wakeup) { wake = wakeup; }
    // True once after each SIGUSR1 (several before a look count as one);
    // the main loop, woken through the wakeup, then reads the configuration
    // again, away from the signal thread.
    bool takeReload() { return reloadWanted.exchange(false, std::memory_order_acq_rel); }
    // Ends and joins the signal thread; later signals stay pending.
    void stop();

  private:
    static void* waitLoop(void* self);
    void takeSignals();
    void reopen();

    GuardedFlag* flag = nullptr;
    Wakeup* wake = nullptr;
    pthread_t thread{};
    bool started = false;
    std::atomic<bool> interruptIgnored{false};
    std::atomic<Log*> reopenLog{nullptr};
    std::atomic<bool> stopping{false};
    std::atomic<bool> reloadWanted{false};
};
