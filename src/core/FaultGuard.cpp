#include "core/FaultGuard.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "core/Log.h"
#include "core/Trace.h"

namespace {

// Enough for the handler's few frames even with sanitizer instrumentation.
constexpr size_t kAltStackSize = 256 * 1024;

std::atomic<FaultGuard*> activeGuard{nullptr};
std::atomic<FaultGuard::TerminalReset> terminalReset{nullptr};

const char* const kLines[] = {"", "vvv VANT Shutdown -- EXCEPTION OCCURED vvv", ""};

void resetTerminal() {
    FaultGuard::TerminalReset reset = terminalReset.load();
    if (reset != nullptr) {
        reset();
    }
}

}  // namespace

void FaultGuard::setTerminalReset(TerminalReset reset) {
    terminalReset.store(reset);
}

void FaultGuard::arm() {
    if (armed) {
        return;
    }
    guardedThread = gettid();
    altStack.assign(kAltStackSize, 0);
    stack_t stack{};
    stack.ss_sp = altStack.data();
    stack.ss_size = altStack.size();
    sigaltstack(&stack, &previousStack);
    activeGuard.store(this);
    struct sigaction action {};
    action.sa_sigaction = &FaultGuard::onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &action, &previous[i]);
    }
    armed = true;
}

void FaultGuard::disarm() {
    if (!armed) {
        return;
    }
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], &previous[i], nullptr);
    }
    activeGuard.store(nullptr);
    sigaltstack(&previousStack, nullptr);
    altStack.clear();
    armed = false;
}

void FaultGuard::abortRun() {
    resetTerminal();
    // Every thread's trace lines before the log's last words.
    Trace::process().flushAll();
    for (const char* line : kLines) {
        log.write(4, "%s", line);
    }
    log.close();
    std::fflush(stdout);
    _exit(255);
}

void FaultGuard::abortFromSignal() {
    resetTerminal();
    Trace::process().flushUrgent();
    for (const char* line : kLines) {
        log.writeUrgent(4, line);
    }
    log.closeUrgent();
    // Straight to the kernel: a sanitizer's _exit runs its own end-of-process
    // work, which may wait on locks the interrupted thread holds.
    syscall(SYS_exit_group, 255);
    _exit(255);  // not reached
}

void FaultGuard::onSignal(int sig, siginfo_t* info, void*) {
    FaultGuard* guard = activeGuard.load();
    if (guard != nullptr && gettid() == guard->guardedThread) {
        guard->abortFromSignal();
    }
    if (guard != nullptr && info != nullptr && info->si_code == SI_USER) {
        // Sent from outside to the process, not raised by this thread.
        syscall(SYS_tgkill, getpid(), guard->guardedThread, sig);
        return;
    }
    // Not ours: the default action, once this handler returns (a hardware
    // fault then happens again, a raised signal is still pending). The
    // terminal is given back first, as the main thread's fault does.
    resetTerminal();
    signal(sig, SIG_DFL);
    if (info == nullptr || info->si_code <= 0) {
        raise(sig);
    }
}
