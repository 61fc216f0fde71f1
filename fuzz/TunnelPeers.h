#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Require.h"
#include "ipxnet/LocalPorts.h"
#include "ipxnet/RouteResult.h"
#include "ipxnet/TunnelFrame.h"

// What the tunnel targets share: the UDP peers a frame may come from, and the
// checks on what a router decided.
namespace tunnelpeers {

// Each record starts with one byte: the low two bits pick the sender, the
// rest is how far the clock moves first, in steps of 20 s, so that a run can
// reach the ping and forget times.
constexpr UdpEndpoint kPeers[4] = {
    {0x7F000001, 40000},  // 127.0.0.1:40000, node 7F 00 00 01 9C 40
    {0x7F000001, 40001},  // 127.0.0.1:40001, node 7F 00 00 01 9C 41
    {0xC0A80509, 213},    // 192.168.5.9:213, node C0 A8 05 09 00 D5
    {0x00000000, 0},      // no UDP peer talks from here
};

inline const UdpEndpoint& sender(uint8_t control) {
    return kPeers[control & 3];
}

inline TunnelClock::duration step(uint8_t control) {
    return std::chrono::seconds(20 * (control >> 2));
}

// Every reply is a whole header-only frame.
inline void checkReplies(const RouteResult& out) {
    for (const TunnelReply& reply : out.replies) {
        IpxHeader header;
        FUZZ_REQUIRE(TunnelFrame::decodeHeader(reply.frame, sizeof reply.frame, header));
    }
}

// A frame that the router passed on decodes to the header it carries, and
// what the local socket hands out is that frame, with or without the header.
inline void deliverAndTake(const uint8_t* frame, size_t size) {
    IpxHeader header;
    FUZZ_REQUIRE(TunnelFrame::decodeHeader(frame, size, header));
    uint8_t again[TunnelFrame::kHeaderSize];
    TunnelFrame::encodeHeader(header, again);
    FUZZ_REQUIRE(std::memcmp(again, frame, sizeof again) == 0);

    // Socket number 0 asks for a dynamic number, so no socket listens there.
    if (header.destination.socket == 0) {
        return;
    }
    LocalPorts ports;
    auto plain = ports.open(header.destination.socket);
    auto withHeader = ports.open(header.destination.socket);
    withHeader->receiveHeader.store(true);
    ports.deliver(header, frame, size);
    std::vector<uint8_t> buffer(size);
    IpxAddress from;
    FUZZ_REQUIRE(withHeader->take(buffer.data(), static_cast<int>(size), &from) ==
                 static_cast<int>(size));
    FUZZ_REQUIRE(std::memcmp(buffer.data(), frame, size) == 0 && from == header.source);
    int expected = static_cast<int>(size - TunnelFrame::kHeaderSize);
    FUZZ_REQUIRE(plain->take(buffer.data(), static_cast<int>(size), &from) == expected);
    // One byte short of the payload: refused, not cut.
    if (expected > 0) {
        ports.deliver(header, frame, size);
        FUZZ_REQUIRE(plain->take(buffer.data(), expected - 1, &from) == -1);
    }
}

inline bool hasDuplicates(std::vector<UdpEndpoint> list) {
    std::sort(list.begin(), list.end());
    return std::adjacent_find(list.begin(), list.end()) != list.end();
}

}  // namespace tunnelpeers
