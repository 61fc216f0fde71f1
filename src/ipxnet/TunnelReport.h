#pragma once

#include <string>
#include <vector>

#include "ipxnet/HubRouter.h"
#include "ipxnet/RouteResult.h"

// The IPX network's side of the status as the network has it, on its own
// clock: as the hub, every client (in no order) and what it carried; as a
// tunnel client or a LAN station, whether the link is joined and since
// when. The layer above the network and the displays turns it into what
// they show (app/TunnelStatusReport.h).
struct TunnelReport {
    enum class Mode { None, Hub, Client, Ethernet };

    Mode mode = Mode::None;
    // When the report was taken.
    TunnelTime at{};
    std::vector<HubRouter::ClientRow> clients;
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
    uint64_t broadcastsDropped = 0;
    bool joined = false;
    TunnelTime since{};
    // The server a client talks to, or the interface of a LAN station.
    std::string peer;
};
