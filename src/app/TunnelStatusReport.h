#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "console/TunnelStatus.h"
#include "ipxnet/TunnelFrame.h"
#include "ipxnet/TunnelReport.h"

// The IPX network's report as the web status shows it: times on the wall
// clock, the clients heard last first and at most
// TunnelStatus::kClientsListed. Here, above both, so that neither the
// network nor the displays needs the other.
inline int64_t wallTimeOf(TunnelTime at, TunnelTime now, int64_t wallNow) {
    return wallNow - std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
}

inline TunnelStatus tunnelStatusOf(TunnelReport report, int64_t wallNow) {
    TunnelStatus out;
    static constexpr TunnelStatus::Mode kModes[] = {
        TunnelStatus::Mode::None, TunnelStatus::Mode::Hub, TunnelStatus::Mode::Client,
        TunnelStatus::Mode::Ethernet};
    out.mode = kModes[static_cast<int>(report.mode)];
    out.clientCount = report.clients.size();
    out.framesIn = report.framesIn;
    out.framesOut = report.framesOut;
    out.broadcastsDropped = report.broadcastsDropped;
    out.joined = report.joined;
    out.since = wallTimeOf(report.since, report.at, wallNow);
    out.peer = report.peer;
    std::vector<HubRouter::ClientRow>& rows = report.clients;
    size_t listed = std::min(rows.size(), TunnelStatus::kClientsListed);
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(listed), rows.end(),
                      [](const HubRouter::ClientRow& a, const HubRouter::ClientRow& b) {
                          return a.lastHeard > b.lastHeard;
                      });
    for (size_t i = 0; i < listed; ++i) {
        TunnelStatus::Client c;
        TunnelFrame::nodeFromEndpoint(rows[i].endpoint, c.node);
        c.ip = rows[i].endpoint.ip;
        c.port = rows[i].endpoint.port;
        c.lastHeard = wallTimeOf(rows[i].lastHeard, report.at, wallNow);
        c.framesRelayed = rows[i].framesRelayed;
        c.broadcastsDropped = rows[i].broadcastsDropped;
        out.clients.push_back(c);
    }
    return out;
}
