#include "ipx/IpxSocket.h"

#include <cstring>

#include "core/WaitSet.h"
#include "core/Wakeup.h"
#include "ipxnet/IpxNetwork.h"
#include "ipxnet/IpxPort.h"
#include "ipxnet/ProcessNetwork.h"

namespace {

constexpr int kReadable = 1;
constexpr int kWritable = 2;

}  // namespace

IpxSocket::IpxSocket() = default;

IpxSocket::~IpxSocket() {
    close();
}

int IpxSocket::open(uint16_t socketNumber) {
    // Opening again drops the earlier port first; the -1 that close gives for an unopened socket
    // does not matter here.
    close();
    network = ProcessNetwork::current();
    if (!network) {
        return -1;
    }
    port = network->openPort(socketNumber);
    if (!port) {
        // Keeps the two pointers in step, so that a missing port also means no network is held.
        network.reset();
        return -1;
    }
    return 0;
}

int IpxSocket::close() {
    if (!port) {
        return -1;
    }
    // Must run before the resets, as it needs both pointers.
    network->closePort(port);
    port.reset();
    network.reset();
    return 0;
}

int IpxSocket::poll() {
    if (!port) {
        return -1;
    }
    // Sending never waits for room: a datagram either leaves at once or is
    // refused, so the socket is always writable.
    return kWritable | (port->hasDatagram() ? kReadable : 0);
}

int IpxSocket::arrivalHandle() const {
    return port ? port->arrived().handle() : -1;
}

void IpxSocket::clearArrivals() {
    if (port) {
        port->arrived().clear();
    }
}

int IpxSocket::receive(uint8_t* buffer, int size, IpxAddress* sender) {
    if (!port) {
        return -1;
    }
    return port->take(buffer, size, sender);
}

int IpxSocket::send(const uint8_t* data, int length) {
    if (!port) {
        return -1;
    }
    return network->send(*port, peer, data, length);
}

int IpxSocket::setPeer(const uint8_t network[4], const uint8_t node[6], uint16_t socketNumber) {
    // Needs no open port, and close leaves the peer in place.
    std::memcpy(peer.network, network, 4);
    std::memcpy(peer.node, node, 6);
    peer.socket = socketNumber;
    return 0;
}

void IpxSocket::getOwnAddress(uint8_t networkOut[4], uint8_t nodeOut[6]) {
    std::memset(networkOut, 0, 4);
    std::memset(nodeOut, 0, 6);
    if (port) {
        network->ownAddress(networkOut, nodeOut);
    }
}

int IpxSocket::setReceiveHeader(bool on) {
    if (!port) {
        return -1;
    }
    port->receiveHeader.store(on, std::memory_order_release);
    return 0;
}

int IpxSocket::setBroadcast(bool on) {
    if (!port) {
        return -1;
    }
    // IpxNetwork::send loads this flag with acquire, and refuses the broadcast node while it is
    // false.
    port->sendBroadcast.store(on, std::memory_order_release);
    return 0;
}

int IpxSocket::setReceiveBroadcast(bool on) {
    if (!port) {
        return -1;
    }
    port->receiveBroadcast.store(on, std::memory_order_release);
    return 0;
}

void IpxSocket::waitFor(IpxSocket* socket, Wakeup& wakeup, Clock::time_point deadline,
                        Clock::time_point now) {
    WaitSet waits;
    int woken = waits.addWakeup(wakeup.handle());
    int arrived = socket ? waits.addWakeup(socket->arrivalHandle()) : waits.add(-1, WaitSet::kIn);
    waits.wait(deadline, now);
    if (waits.ready(woken) != 0) {
        wakeup.clear();
    }
    if (waits.ready(arrived) != 0) {
        socket->clearArrivals();
    }
}
