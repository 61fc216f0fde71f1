#pragma once

#include <cstddef>

// What one client may take of the hub, from the <Ipx> element.
struct HubLimits {
    // Clients one IP address may hold: a LAN party behind one NAT fits,
    // one flooding host cannot take the table.
    size_t clientsPerIp = 64;
    // Broadcasts a second each client may have relayed, and the burst
    // it may save up (0: no limit). SAP sends one datagram a minute per
    // server and a few dozen when answering a query; network games send
    // at most a few dozen a second. A flood beyond it would go out once
    // per client: an amplifier, and a wall in front of new calls.
    double broadcastsPerSecond = 500;
    double broadcastBurst = 1000;
};
