#include "HostSignals.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<bool> stopFlag{false};

void onSignal(int) {
    stopFlag.store(true);
}

}  // namespace

void HostSignals::install() {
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
