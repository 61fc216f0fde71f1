#pragma once

#include <algorithm>
#include <cstring>

#include "console/StatusBoard.h"
#include "sap/SapReport.h"

// The SAP agent's report shown on the status board (the console and the web
// status read it there). Here, above both, so that neither the agent nor
// the board needs the other.
inline SapReport boardReport(StatusBoard& board) {
    SapReport report;
    report.serverCount = [&board](int32_t count) { board.setSapServerCount(count); };
    report.servers = [&board](const SapReport::Server* servers, int count) {
        StatusSnapshot::SapHost hosts[StatusSnapshot::kSapHosts];
        int kept = std::min({count, StatusSnapshot::kSapHosts, SapReport::kServersShown});
        for (int i = 0; i < kept; ++i) {
            static_assert(sizeof hosts[i].name == sizeof servers[i].name);
            std::memcpy(hosts[i].name, servers[i].name, sizeof hosts[i].name);
            std::memcpy(hosts[i].network, servers[i].network, sizeof hosts[i].network);
            std::memcpy(hosts[i].node, servers[i].node, sizeof hosts[i].node);
            hosts[i].socket = servers[i].socket;
            hosts[i].hops = servers[i].hops;
            hosts[i].heardAt = servers[i].heardAt;
        }
        board.setSapHosts(hosts, count);
    };
    report.lastHeard = [&board](const char* name) { board.setLastSap(name); };
    report.registered = [&board](bool announced) { board.setSapRegistered(announced); };
    return report;
}
