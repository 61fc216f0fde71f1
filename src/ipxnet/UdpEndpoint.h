#pragma once

#include <compare>
#include <cstdint>

// One IPv4 UDP address, both parts in host order. Tunnel nodes are named by
// the UDP address they talk from, so this is also how the hub keys clients.
struct UdpEndpoint {
    uint32_t ip = 0;
    uint16_t port = 0;

    auto operator<=>(const UdpEndpoint&) const = default;
};
