/*
 * Walks a comma-separated list of addresses from its right end, starting from the connection's own
 * peer. forwardedCaller cuts off one entry at a time and addressIn parses it; the walk goes on
 * only while the address just reached is trusted. If every entry is trusted, the leftmost one is
 * the result.
 */
#include "web/ForwardedFor.h"

#include <arpa/inet.h>

#include <optional>
#include <string>

namespace {

std::string_view trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// One entry: an IPv4 or IPv6 address, the latter also in brackets.
std::optional<CallerAddress> addressIn(std::string_view entry) {
    entry = trimmed(entry);
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
        entry = entry.substr(1, entry.size() - 2);
    }
    // inet_pton needs a terminated string, which a view into the header is not.
    std::string text(entry);
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return CallerAddress::of(reinterpret_cast<const sockaddr*>(&v4));
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return CallerAddress::of(reinterpret_cast<const sockaddr*>(&v6));
    }
    return std::nullopt;
}

}  // namespace

CallerAddress forwardedCaller(const CallerAddress& peer, std::string_view forwardedFor,
                              const AddressRangeList& trusted) {
    CallerAddress nearest = peer;
    if (!trusted.contains(peer)) {
        return nearest;
    }
    // For "A, B" from a trusted peer, the first pass takes B and leaves "A"; A is read only if B
    // is trusted. A blank entry, as after a trailing comma, parses as no address and ends the
    // walk.
    while (!trimmed(forwardedFor).empty()) {
        size_t comma = forwardedFor.rfind(',');
        std::string_view entry =
            comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
        forwardedFor =
            comma == std::string_view::npos ? std::string_view{} : forwardedFor.substr(0, comma);
        std::optional<CallerAddress> hop = addressIn(entry);
        if (!hop) {
            return nearest;
        }
        nearest = *hop;
        if (!trusted.contains(nearest)) {
            return nearest;
        }
    }
    return nearest;
}
