/*
 * Keeps the list of open ports, picks numbers for those opened without one, and copies each
 * arriving frame to the ports it is addressed to. One lock covers the list and the dynamic
 * counter, and deliver() holds it while each port's own lock is taken inside offer().
 */
#include "ipxnet/LocalPorts.h"

#include <algorithm>

std::shared_ptr<IpxPort> LocalPorts::open(uint16_t number) {
    std::lock_guard<std::mutex> guard(lock);
    if (number != 0) {
        ports.push_back(std::make_shared<IpxPort>(number));
        return ports.back();
    }
    // The bound gives 0x3FFF + 1 = 16384 tries, so each dynamic number is looked at once before
    // giving up.
    for (int tries = 0; tries <= kLastDynamic - kFirstDynamic; ++tries) {
        uint16_t candidate = nextDynamic;
        // The search goes on from the last number tried, so a number just closed is not handed out
        // again at once; after 0x7FFF comes 0x4000.
        nextDynamic = candidate == kLastDynamic ? kFirstDynamic : candidate + 1;
        if (!inUse(candidate)) {
            ports.push_back(std::make_shared<IpxPort>(candidate));
            return ports.back();
        }
    }
    return nullptr;
}

void LocalPorts::close(const std::shared_ptr<IpxPort>& port) {
    std::lock_guard<std::mutex> guard(lock);
    // Compares pointers, not numbers, so other holders of a shared number stay open.
    ports.erase(std::remove(ports.begin(), ports.end(), port), ports.end());
}

void LocalPorts::deliver(const IpxHeader& header, const uint8_t* frame, size_t size) {
    bool broadcast = TunnelFrame::isBroadcastNode(header.destination.node);
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& port : ports) {
        if (port->number() != header.destination.socket) {
            continue;
        }
        if (!broadcast || port->receiveBroadcast.load(std::memory_order_acquire)) {
            // A full queue loses the frame for this port only; the loop still serves the others.
            port->offer(frame, size);
        }
    }
}

// Takes no lock: open() already holds it, and a std::mutex must not be locked twice by one thread.
bool LocalPorts::inUse(uint16_t number) const {
    return std::any_of(ports.begin(), ports.end(),
                       [number](const auto& port) { return port->number() == number; });
}
