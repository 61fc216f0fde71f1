#pragma once

#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

// A caller's IP address in one form for both families: IPv6 as it is, IPv4
// as the IPv4-mapped IPv6 address (::ffff:a.b.c.d), which is also what a
// dual-stack listener reports for an IPv4 caller. So one range list and one
// per-address count serve IPv4 and IPv6 callers alike.
struct CallerAddress {
    std::array<uint8_t, 16> bytes{};

    // From an accepted socket's address (sockaddr_in or sockaddr_in6);
    // nullopt for any other family.
    static std::optional<CallerAddress> of(const sockaddr* address);
    // "192.0.2.7", "2001:db8::1"; an IPv4 caller always in IPv4 form.
    std::string text() const;
    bool isIpv4() const;

    bool operator==(const CallerAddress&) const = default;
    // Byte order, for maps keyed by address.
    auto operator<=>(const CallerAddress&) const = default;
};
