#include "web/ForwardedFor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace {

CallerAddress address(const char* text) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return *CallerAddress::of(reinterpret_cast<sockaddr*>(&v4));
    }
    EXPECT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
    return *CallerAddress::of(reinterpret_cast<sockaddr*>(&v6));
}

AddressRangeList ranges(const char* text) {
    AddressRangeList list;
    std::string error;
    EXPECT_TRUE(list.parse(text, error)) << error;
    return list;
}

TEST(ForwardedForTest, TheCallerIsTheFirstUntrustedHopFromTheRight) {
    struct Case {
        const char* peer;
        const char* header;
        const char* trusted;
        const char* caller;
    };
    const Case cases[] = {
        // A proxy we trust names its caller.
        {"10.0.0.5", "203.0.113.9", "10.0.0.0/8", "203.0.113.9"},
        // Anyone else's header is ignored: it could say anything.
        {"198.51.100.2", "203.0.113.9", "10.0.0.0/8", "198.51.100.2"},
        {"10.0.0.5", "203.0.113.9", "", "10.0.0.5"},
        // A client's own forged entry to the left of the real one is not
        // believed: reading from the right stops at the first stranger.
        {"10.0.0.5", "1.2.3.4, 203.0.113.9", "10.0.0.0/8", "203.0.113.9"},
        // Chained trusted proxies are walked over.
        {"10.0.0.5", "203.0.113.9, 10.0.0.7", "10.0.0.0/8", "203.0.113.9"},
        // Blanks, IPv6 with and without brackets, an IPv4 caller behind an
        // IPv6 proxy.
        {"::1", " 2001:db8::7 ", "::1", "2001:db8::7"},
        {"::1", "[2001:db8::7]", "::1", "2001:db8::7"},
        {"::1", "192.0.2.1", "::1", "192.0.2.1"},
        // An entry that is no address ends the walk at the nearest address
        // known: the trusted hop that passed it on.
        {"10.0.0.5", "203.0.113.9, unknown", "10.0.0.0/8", "10.0.0.5"},
        {"10.0.0.5", "garbage, 10.0.0.7", "10.0.0.0/8", "10.0.0.7"},
        {"10.0.0.5", "203.0.113.9:4711", "10.0.0.0/8", "10.0.0.5"},
        // No header, or only trusted hops: the leftmost known.
        {"10.0.0.5", "", "10.0.0.0/8", "10.0.0.5"},
        {"10.0.0.5", "10.0.0.9, 10.0.0.7", "10.0.0.0/8", "10.0.0.9"},
        {"10.0.0.5", " , ", "10.0.0.0/8", "10.0.0.5"},
    };
    for (const Case& c : cases) {
        CallerAddress caller = forwardedCaller(address(c.peer), c.header, ranges(c.trusted));
        EXPECT_EQ(caller.text(), c.caller) << c.peer << " \"" << c.header << "\" " << c.trusted;
    }
}

}  // namespace
