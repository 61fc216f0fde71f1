#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <vector>

class Log;

// Turns a fault on the main thread (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// or a C++ exception escaping the guarded steps into three log lines, a
// closed log and _exit(255): no shut-down steps, no destructors, no exit
// handlers. A fault on another thread keeps the signal's default action; a
// fault signal sent to the process from outside (kill) counts as the main
// thread's, whichever thread the system delivered it to.
class FaultGuard {
  public:
    // Run from the signal handler before the log lines, for instance to give
    // the terminal back; it must be async-signal-safe.
    using TerminalReset = void (*)();

    explicit FaultGuard(Log& log) : log(log) {}
    ~FaultGuard() { disarm(); }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;

    // On the thread to guard: installs the handlers on an alternate stack.
    void arm();
    // Restores the previous handlers and stack.
    void disarm();

    // Runs `steps` (returning int); an exception escaping them ends the run.
    template <typename Steps>
    int run(Steps&& steps) {
        try {
            return steps();
        } catch (...) {
            abortRun();
        }
    }

    // The guard's ending, from ordinary (non-signal) code.
    [[noreturn]] void abortRun();

    static void setTerminalReset(TerminalReset reset);

  private:
    static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    static constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

    static void onSignal(int sig, siginfo_t* info, void* context);
    [[noreturn]] void abortFromSignal();

    Log& log;
    pid_t guardedThread = 0;
    bool armed = false;
    struct sigaction previous[kSignalCount] = {};
    stack_t previousStack{};
    std::vector<char> altStack;
};
