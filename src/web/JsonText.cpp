/*
 * Formats times and addresses as fixed-form text, with hex padding every byte to two digits so
 * that the fields keep their width.
 */
#include "web/JsonText.h"

#include <cstdio>
#include <ctime>

namespace {

std::string hex(const uint8_t* bytes, int n) {
    std::string out;
    // Two digits and the terminator.
    char pair[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

}  // namespace

std::string utcText(int64_t seconds) {
    time_t at = static_cast<time_t>(seconds);
    // gmtime_r fills our own struct, so threads share no buffer.
    tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string ipxAddressText(const uint8_t network[4], const uint8_t node[6]) {
    return hex(network, 4) + ":" + hex(node, 6);
}

std::string ipxAddressText(const uint8_t network[4], const uint8_t node[6], uint16_t socket) {
    char text[8];
    // Padded to four digits: 0x451 gives 0451.
    std::snprintf(text, sizeof text, "%04X", socket);
    return ipxAddressText(network, node) + ":" + text;
}

std::string udpAddressText(uint32_t ip, uint16_t port) {
    char text[32];
    // The highest byte comes first: 0x01020304 prints as 1.2.3.4.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                  ip & 255, port);
    return text;
}
