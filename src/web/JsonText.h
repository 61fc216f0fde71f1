#pragma once

#include <cstdint>
#include <string>

// Texts the answers share.
// "2027-01-03T05:03:05Z".
std::string utcText(int64_t seconds);
// network:node:socket in hexadecimal, the way IPX addresses are written;
// without a socket, network:node.
std::string ipxAddressText(const uint8_t network[4], const uint8_t node[6]);
std::string ipxAddressText(const uint8_t network[4], const uint8_t node[6], uint16_t socket);
// "192.0.2.7:213"; the address in host order.
std::string udpAddressText(uint32_t ip, uint16_t port);
