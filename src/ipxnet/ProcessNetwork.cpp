/*
 * Holds the process's single network behind a lock and hands out shared pointers to it, so a
 * caller of current() keeps its object alive even after stop() has taken it out.
 */
#include "ipxnet/ProcessNetwork.h"

#include <mutex>

namespace {

// Function-local, so that sockets opened by objects built before main()
// find them ready.
std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IpxNetwork>& installed() {
    static std::shared_ptr<IpxNetwork> network;
    return network;
}

}  // namespace

int ProcessNetwork::start(const NetworkSettings& settings, std::string& error) {
    // The old network goes first so that its UDP port is free for the new one to bind; if the new
    // start fails, no network is left installed.
    stop();
    auto network = std::make_shared<IpxNetwork>();
    if (network->start(settings, error) != 0) {
        return -1;
    }
    // Installed only once started, so current() does not return a half-started network.
    std::lock_guard<std::mutex> guard(registryLock());
    installed() = network;
    return 0;
}

void ProcessNetwork::stop() {
    std::shared_ptr<IpxNetwork> network;
    {
        std::lock_guard<std::mutex> guard(registryLock());
        // Taking the pointer out under the lock means a second stop() finds nothing, and the
        // network is stopped below without making current() wait.
        network.swap(installed());
    }
    if (network) {
        network->stop();
    }
}

std::shared_ptr<IpxNetwork> ProcessNetwork::current() {
    std::lock_guard<std::mutex> guard(registryLock());
    return installed();
}
