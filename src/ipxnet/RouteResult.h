#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "ipxnet/EthernetFrame.h"
#include "ipxnet/TunnelFrame.h"
#include "ipxnet/UdpEndpoint.h"

// The network layer's clock is the program's; each pass reads it once and
// hands the time down, so tests can drive the routers with times of their
// own.
using TunnelClock = Clock;
using TunnelTime = TunnelClock::time_point;

// A header-only control frame (registration answer, ping, ping answer).
struct TunnelReply {
    UdpEndpoint to;
    uint8_t frame[TunnelFrame::kHeaderSize];
};

// One station on an Ethernet, and the framing it is sent in.
struct LanTarget {
    uint8_t node[6];
    Framing framing;
};

// A header-only answer onto the Ethernet (the echo answer).
struct LanReply {
    LanTarget to;
    uint8_t frame[TunnelFrame::kHeaderSize];
};

// What a router decided about one frame, or about the passing of time. The
// routers only decide; the network carries it out, so they stay free of I/O.
struct RouteResult {
    std::vector<UdpEndpoint> relayTo;  // the frame at hand, forwarded unchanged
    std::vector<TunnelReply> replies;
    bool deliverLocal = false;         // to this node's own sockets
    std::vector<std::string> notices;  // lines for standard output
    // Lines for the log at the level of warnings, which a sysop must hear
    // of also where the trace is off: a flood held back (the notice's own
    // words), a tunnel server lost (the log's words for it).
    std::vector<std::string> warnings;
    // Lines for the log alone, at the level of news: a client that joined
    // its hub again after losing it.
    std::vector<std::string> news;
    // A bridging hub's word that the frame belongs on the LAN too; the
    // Ethernet link then says in which framings, as `toLan`.
    bool toBridge = false;
    std::vector<LanTarget> toLan;  // the frame at hand, onto the Ethernet
    std::vector<LanReply> lanReplies;

    void clear() {
        relayTo.clear();
        replies.clear();
        deliverLocal = false;
        notices.clear();
        warnings.clear();
        news.clear();
        toBridge = false;
        toLan.clear();
        lanReplies.clear();
    }
};
