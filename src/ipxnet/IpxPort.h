#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "core/Wakeup.h"
#include "ipxnet/IpxAddress.h"

// One open IPX socket as the network sees it: its number, its options and
// its queue of received datagrams. The network's thread fills the queue;
// the socket's owner empties it, waiting on arrived() while it is empty.
class IpxPort {
  public:
    // Like a real socket buffer: deep enough for a burst of SAP answers or a
    // window of circuit packets while the owner is busy, and bounded so that
    // a socket whose owner stopped reading costs at most 256 full packets.
    static constexpr size_t kQueueDepth = 256;

    explicit IpxPort(uint16_t number) : socketNumber(number) {}

    uint16_t number() const { return socketNumber; }

    // Queues one whole frame (header included, already checked); false, and
    // the frame dropped, when the queue is full.
    bool offer(const uint8_t* frame, size_t size);
    bool hasDatagram();
    // The next datagram, with or without its header as receiveHeader says:
    // its size, 0 when none waits, -1 (and the datagram gone) when it does
    // not fit into `size`.
    int take(uint8_t* buffer, int size, IpxAddress* sender);
    // Signalled when a datagram lands in the empty queue: an owner that found
    // the queue empty waits on it (and clears it before looking again).
    Wakeup& arrived() { return arrival; }

    std::atomic<bool> receiveHeader{false};
    std::atomic<bool> sendBroadcast{false};
    // Broadcasts are delivered unless the owner turns them off.
    std::atomic<bool> receiveBroadcast{true};

  private:
    const uint16_t socketNumber;
    std::mutex lock;
    std::deque<std::vector<uint8_t>> queue;
    Wakeup arrival;
};
