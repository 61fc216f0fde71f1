#include "HostSignals.h"

#include <signal.h>

#include <atomic>

#include "core/Wakeup.h"

namespace {

std::atomic<bool> stopFlag{false};
// Made before the handlers are installed; the handler only writes to it,
// which is safe in a signal handler.
Wakeup* stopWakeup = nullptr;

void onSignal(int) {
    stopFlag.store(true);
    if (stopWakeup != nullptr) {
        stopWakeup->signal();
    }
}

}  // namespace

void HostSignals::install() {
    static Wakeup wakeup;
    stopWakeup = &wakeup;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A gateway that goes away must not take the host with it.
    signal(SIGPIPE, SIG_IGN);
}

bool HostSignals::stopRequested() {
    return stopFlag.load();
}

int HostSignals::stopHandle() {
    return stopWakeup != nullptr ? stopWakeup->handle() : -1;
}
