#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ipxnet/TunnelFrame.h"
#include "ipxnet/UdpEndpoint.h"

// The network layer's one clock; each pass reads it once and hands the time
// down, so tests can drive the routers with times of their own.
using TunnelClock = std::chrono::steady_clock;
using TunnelTime = TunnelClock::time_point;

// A header-only control frame (registration answer, ping, ping answer).
struct TunnelReply {
    UdpEndpoint to;
    uint8_t frame[TunnelFrame::kHeaderSize];
};

// What a router decided about one frame, or about the passing of time. The
// routers only decide; the network carries it out, so they stay free of I/O.
struct RouteResult {
    std::vector<UdpEndpoint> relayTo;  // the frame at hand, forwarded unchanged
    std::vector<TunnelReply> replies;
    bool deliverLocal = false;         // to this node's own sockets
    std::vector<std::string> notices;  // lines for standard output

    void clear() {
        relayTo.clear();
        replies.clear();
        deliverLocal = false;
        notices.clear();
    }
};
