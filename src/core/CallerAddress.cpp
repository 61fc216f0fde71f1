/*
 * Converts socket addresses into the 16-byte form and back into text. The mapped prefix that of()
 * writes is the one isIpv4() looks for, and text() relies on that to pick the family to print.
 */
#include "core/CallerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

std::optional<CallerAddress> CallerAddress::of(const sockaddr* address) {
    CallerAddress caller;
    if (address == nullptr) {
        return std::nullopt;
    }
    if (address->sa_family == AF_INET) {
        sockaddr_in v4;
        // Copied rather than read through a cast pointer, which keeps clear of aliasing and
        // alignment trouble; the caller must supply storage as large as the family's own
        // structure.
        std::memcpy(&v4, address, sizeof v4);
        std::memcpy(caller.bytes.data(), kMappedPrefix, sizeof kMappedPrefix);
        std::memcpy(caller.bytes.data() + 12, &v4.sin_addr, 4);
        return caller;
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        std::memcpy(caller.bytes.data(), &v6.sin6_addr, 16);
        return caller;
    }
    return std::nullopt;
}

bool CallerAddress::isIpv4() const {
    return std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0;
}

std::string CallerAddress::text() const {
    char out[INET6_ADDRSTRLEN] = {};
    if (isIpv4()) {
        inet_ntop(AF_INET, bytes.data() + 12, out, sizeof out);
    } else {
        inet_ntop(AF_INET6, bytes.data(), out, sizeof out);
    }
    return out;
}
