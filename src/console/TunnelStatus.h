#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The IPX network's side of the web status: as the tunnel's hub, its
// clients and what it carried for them; as a tunnel client or a station
// on an Ethernet, whether the link is joined and since when. Times are
// seconds since the epoch.
struct TunnelStatus {
    enum class Mode { None, Hub, Client, Ethernet };

    struct Client {
        // The IPX address the hub gave it (network 0, node from the UDP
        // address) and the UDP address it talks from.
        uint8_t network[4] = {};
        uint8_t node[6] = {};
        uint32_t ip = 0;
        uint16_t port = 0;
        int64_t lastHeard = 0;
        // Frames it sent that the hub carried on, and broadcasts of its
        // the hub dropped over its limit.
        uint64_t framesRelayed = 0;
        uint64_t broadcastsDropped = 0;
    };

    // Clients listed by the answers; the count covers all of them (a full
    // table is a thousand, more than a page or a scrape wants).
    static constexpr size_t kClientsListed = 64;

    Mode mode = Mode::None;
    size_t clientCount = 0;
    std::vector<Client> clients;
    // Frames the hub took from clients, and frames it sent to them.
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
    uint64_t broadcastsDropped = 0;
    // A tunnel client's or a LAN station's link.
    bool joined = false;
    int64_t since = 0;
    // The server a client talks to, or the interface of a LAN station.
    std::string peer;
};
