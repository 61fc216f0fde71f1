#pragma once

#include <cstdint>
#include <functional>

// What the SAP agent tells whoever shows its state: the number of servers
// in its table whenever it may have changed, the servers themselves, the
// name of the server it heard last, and whether its own advertisement is
// out. All are called on the agent's thread, so they must do their own
// locking; any may be left empty when nobody shows it (the host emulator has
// no status screen).
struct SapReport {
    // One server of the table, as the agent hands it on: the name printable
    // and cut to fit, the address in wire order as it came, the socket in
    // host order, and the second it was last heard.
    struct Server {
        static constexpr int kNameSize = 64;
        char name[kNameSize] = {};
        uint8_t network[4] = {};
        uint8_t node[6] = {};
        uint16_t socket = 0;
        uint16_t hops = 0;
        int64_t heardAt = 0;
    };
    // The agent hands on at most this many servers; `count` is all of them.
    static constexpr int kServersShown = 16;

    std::function<void(int32_t count)> serverCount;
    std::function<void(const Server* servers, int count)> servers;
    std::function<void(const char* name)> lastHeard;
    std::function<void(bool announced)> registered;
};
