#pragma once

#include <cstdint>
#include <cstring>

// An IPX address: network and node in wire order, socket number in host
// order (converted to network byte order only on the wire).
struct IpxAddress {
    uint8_t network[4] = {};
    uint8_t node[6] = {};
    uint16_t socket = 0;

    bool sameHost(const IpxAddress& other) const {
        return std::memcmp(network, other.network, 4) == 0 && std::memcmp(node, other.node, 6) == 0;
    }
    bool operator==(const IpxAddress& other) const {
        return sameHost(other) && socket == other.socket;
    }
};
