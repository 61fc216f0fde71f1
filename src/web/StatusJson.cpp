#include "web/StatusJson.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "web/StatusView.h"

namespace {

using nlohmann::json;

std::string utcText(int64_t seconds) {
    time_t at = static_cast<time_t>(seconds);
    tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string hex(const uint8_t* bytes, int n) {
    std::string out;
    char pair[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

// network:node:socket in hexadecimal, the way IPX addresses are written.
std::string ipxAddressText(const StatusSnapshot::SapHost& host) {
    char socket[8];
    std::snprintf(socket, sizeof socket, "%04X", host.socket);
    return hex(host.network, 4) + ":" + hex(host.node, 6) + ":" + socket;
}

json sapJson(const StatusView& view) {
    const StatusSnapshot& b = view.board;
    json hosts = json::array();
    int listed = std::min(b.sapHostCount, StatusSnapshot::kSapHosts);
    for (int i = 0; i < listed; ++i) {
        const StatusSnapshot::SapHost& host = b.sapHosts[i];
        hosts.push_back({{"name", host.name},
                         {"address", ipxAddressText(host)},
                         {"hops", host.hops},
                         {"age_seconds", std::max<int64_t>(0, view.now - host.heardAt)}});
    }
    return {{"registered", b.sapRegistered},
            {"last_heard", b.lastSap},
            {"servers", b.sapServerCount},
            {"hosts", hosts}};
}

json lineJson(const StatusView& view, int slot) {
    const StatusSnapshot::Line& line = view.board.lines[slot];
    bool busy = line.active != 0;
    json entry = {{"line", slot + 1}, {"state", busy ? "busy" : "free"}};
    if (busy) {
        entry["address"] = line.address;
        entry["name"] = line.peer;
        entry["kind"] = line.kind;
        entry["duration_seconds"] = std::max<int64_t>(0, view.now - line.since);
        entry["seq_in"] = line.sendSeq;
        entry["seq_out"] = line.recvSeq;
    } else {
        entry["address"] = nullptr;
        entry["name"] = nullptr;
        entry["kind"] = nullptr;
        entry["duration_seconds"] = 0;
    }
    return entry;
}

}  // namespace

std::string statusJson(const StatusView& view) {
    const StatusSnapshot& b = view.board;
    json lines = json::array();
    for (int s = 0; s < StatusView::kShownLines; ++s) {
        lines.push_back(lineJson(view, s));
    }
    json status = {
        {"version", view.version},
        {"time", utcText(view.now)},
        {"started", utcText(view.startedAt)},
        {"uptime_seconds", std::max<int64_t>(0, view.now - view.startedAt)},
        {"cpu",
         {{"idle_percent", view.figures.idlePercent},
          {"kernel_percent", view.figures.kernelPercent},
          {"user_percent", view.figures.userPercent}}},
        {"tick_ms", static_cast<double>(b.loopTime) / 1e6},
        {"last_second",
         {{"bytes_in", view.figures.bytesInPerSecond},
          {"bytes_out", view.figures.bytesOutPerSecond}}},
        {"connections",
         {{"total", b.totalConnections},
          {"since_start", b.nextSession > 0 ? b.nextSession - 1 : 0},
          {"sessions", b.sessions},
          {"last_session", b.lastSession},
          {"next_session", b.nextSession},
          {"threads", b.threadsUsed},
          {"lost_busy", b.callsLostBusy},
          {"lost_down", b.callsLostDown}}},
        {"lines_in_use", view.linesInUse()},
        {"sap", sapJson(view)},
        {"lines", lines},
    };
    // Names come from the network and from reverse lookups: whatever bytes
    // they hold, the answer stays valid JSON.
    return status.dump(-1, ' ', false, json::error_handler_t::replace);
}
