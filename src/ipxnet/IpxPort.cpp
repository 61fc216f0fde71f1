#include "ipxnet/IpxPort.h"

#include <cstring>

#include "ipxnet/TunnelFrame.h"

// Only the first datagram into an empty queue wakes the owner: it takes the
// queue empty before it waits again, so one signal per emptying is enough,
// and a window of packets costs the network thread one write, not one each.
bool IpxPort::offer(const uint8_t* frame, size_t size) {
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.size() >= kQueueDepth) {
            return false;
        }
        first = queue.empty();
        queue.emplace_back(frame, frame + size);
    }
    if (first) {
        arrival.signal();
    }
    return true;
}

bool IpxPort::hasDatagram() {
    std::lock_guard<std::mutex> guard(lock);
    return !queue.empty();
}

int IpxPort::take(uint8_t* buffer, int size, IpxAddress* sender) {
    std::vector<uint8_t> frame;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.empty()) {
            return 0;
        }
        // Moving the frame out here lets the decoding and copying below run without the lock, so
        // offer() waits only for the pop.
        frame = std::move(queue.front());
        queue.pop_front();
    }
    IpxHeader header;
    TunnelFrame::decodeHeader(frame.data(), frame.size(), header);
    size_t skip = receiveHeader.load(std::memory_order_acquire) ? 0 : TunnelFrame::kHeaderSize;
    size_t count = frame.size() - skip;
    // The sign is tested first because a negative size cast to size_t would become huge and let
    // the copy go ahead.
    if (size < 0 || count > static_cast<size_t>(size)) {
        return -1;
    }
    std::memcpy(buffer, frame.data() + skip, count);
    if (sender != nullptr) {
        *sender = header.source;
    }
    return static_cast<int>(count);
}
