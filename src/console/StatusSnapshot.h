#pragma once

#include <netinet/in.h>

#include <cstdint>

// A copy of everything on the status board, taken in one hold of its lock,
// for readers that must not keep the board while they format or write
// (the web status). The per-redraw byte counts are not in it: the console
// takes those; readers of a snapshot work from the running totals.
struct StatusSnapshot {
    static constexpr int kLines = 96;
    static constexpr int kPeerSize = 256;
    // A caller's address text, IPv6 ones included.
    static constexpr int kAddressSize = INET6_ADDRSTRLEN;
    static constexpr int kSapSize = 64;
    // The servers the board lists by name; the count covers all of them.
    static constexpr int kSapHosts = 16;
    // How a caller came ("telnet", "ssh"), and the kinds counted apart.
    static constexpr int kKindSize = 8;
    static constexpr int kKinds = 4;

    struct Line {
        char peer[kPeerSize] = {};
        // The caller's address and the second its call took the line.
        char address[kAddressSize] = {};
        int64_t since = 0;
        char kind[kKindSize] = {};
        // Forwarded on this line since its call took it.
        uint64_t bytesIn = 0;
        uint64_t bytesOut = 0;
        int32_t active = 0;
        uint16_t sendSeq = 0;
        uint16_t recvSeq = 0;
    };

    // A server heard in SAP: the address in wire order as it came, the
    // socket in host order, and the second it was last heard.
    struct SapHost {
        char name[kSapSize] = {};
        uint8_t network[4] = {};
        uint8_t node[6] = {};
        uint16_t socket = 0;
        uint16_t hops = 0;
        int64_t heardAt = 0;
    };

    // The sessions open now of each kind of caller the Gateway has a door
    // for, in its doors' order.
    struct KindSessions {
        char kind[kKindSize] = {};
        int32_t sessions = 0;
    };

    uint16_t totalConnections = 0;
    uint16_t lastSession = 0;
    uint16_t nextSession = 0;
    uint16_t callsLostDown = 0;
    uint16_t callsLostBusy = 0;
    char lastSap[kSapSize] = {};
    int32_t sapServerCount = 0;
    bool sapRegistered = false;
    int32_t sapHostCount = 0;
    SapHost sapHosts[kSapHosts];
    int32_t threadsUsed = 0;
    int32_t sessions = 0;
    int32_t kindCount = 0;
    KindSessions kinds[kKinds];
    uint64_t bytesInTotal = 0;
    uint64_t bytesOutTotal = 0;
    uint64_t loopTime = 0;
    // The highest line the host has given since start: the host says
    // nothing of how many it has, so this is the best sign of its size.
    int32_t highestLine = 0;
    Line lines[kLines];
};
