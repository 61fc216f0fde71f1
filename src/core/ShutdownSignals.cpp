#include "core/ShutdownSignals.h"

#include <signal.h>

#include <csignal>
#include <cstdio>

#include "core/GuardedFlag.h"
#include "core/Log.h"
#include "core/Wakeup.h"

namespace {

sigset_t shutdownSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
        sigaddset(&set, sig);
    }
    return set;
}

}  // namespace

void ShutdownSignals::block() {
    sigset_t set = shutdownSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int ShutdownSignals::install(GuardedFlag& running) {
    flag = &running;
    running.set(true);
    if (started) {
        return 0;
    }
    stopping.store(false);
    block();  // in case main did not: the thread must inherit the mask
    started = pthread_create(&thread, nullptr, &ShutdownSignals::waitLoop, this) == 0;
    if (!started) {
        // Nobody would take them: blocked, they could never stop the
        // process. Unblocked, the system's default ends it at once.
        // Log rotation must not end it, though.
        std::signal(SIGUSR1, SIG_IGN);
        sigset_t set = shutdownSet();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return -1;
    }
    return 0;
}

void ShutdownSignals::setInterruptIgnored(bool ignored) {
    interruptIgnored.store(ignored, std::memory_order_release);
    if (!started) {
        // No thread takes the signals: they have their default actions,
        // and an ignored Ctrl+C must not end the process.
        struct sigaction action {};
        action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
    }
}

void* ShutdownSignals::waitLoop(void* self) {
    static_cast<ShutdownSignals*>(self)->takeSignals();
    return nullptr;
}

void ShutdownSignals::takeSignals() {
    sigset_t set = shutdownSet();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) {
            continue;
        }
        if (stopping.load(std::memory_order_acquire)) {
            return;
        }
        if (sig == SIGUSR1) {
            reopen();
            reloadWanted.store(true, std::memory_order_release);
            if (wake != nullptr) {
                wake->signal();
            }
            continue;
        }
        if (sig == SIGINT && interruptIgnored.load(std::memory_order_acquire)) {
            continue;
        }
        std::fputs("SIGHANDLER: Caught Shutdown signal\n", stdout);
        flag->set(false);
        if (wake != nullptr) {
            wake->signal();
        }
    }
}

void ShutdownSignals::reopen() {
    Log* log = reopenLog.load(std::memory_order_acquire);
    if (log != nullptr) {
        log->reopen();
    }
}

void ShutdownSignals::stop() {
    if (!started) {
        return;
    }
    stopping.store(true, std::memory_order_release);
    // SIGHUP is one of the signals the thread waits for, so this wakes it.
    pthread_kill(thread, SIGHUP);
    pthread_join(thread, nullptr);
    started = false;
}
