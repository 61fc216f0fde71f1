/*
 * Turns one StatusView into a single JSON object. Helpers each build one branch as a json value,
 * statusJson nests them beside the plain figures, and the whole tree becomes text in one dump at
 * the end. The view is only read, and nothing is kept between calls. The status page's script
 * looks values up by key, so renaming or dropping a key can break the page.
 */
#include "web/StatusJson.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string_view>

#include "web/JsonText.h"
#include "web/StatusView.h"

namespace {

using nlohmann::json;

json sapJson(const StatusView& view) {
    const StatusSnapshot& b = view.board;
    json hosts = json::array();
    // The cap keeps the loop within kSapHosts entries whatever the count says. The servers figure
    // below comes from a count of its own, so it need not match the length of this list.
    int listed = std::min(b.sapHostCount, StatusSnapshot::kSapHosts);
    for (int i = 0; i < listed; ++i) {
        const StatusSnapshot::SapHost& host = b.sapHosts[i];
        // nlohmann reads a braced list of pairs that each start with a string as an object. An age
        // is held at zero when heardAt is later than now: 100 against 103 gives 0, not -3.
        hosts.push_back({{"name", host.name},
                         {"address", ipxAddressText(host.network, host.node, host.socket)},
                         {"hops", host.hops},
                         {"age_seconds", std::max<int64_t>(0, view.now - host.heardAt)}});
    }
    return {{"registered", b.sapRegistered},
            {"last_heard", b.lastSap},
            {"servers", b.sapServerCount},
            {"hosts", hosts}};
}

// The caller's name, or null: the board shows the address in brackets
// ("[::1]") where a lookup found no name, and that is no name.
json callerName(const StatusSnapshot::Line& line) {
    // An empty peer and one whose text equals the address count as no name too.
    bool none = line.peer[0] == '\0' || line.peer[0] == '[' ||
                std::string_view(line.peer) == std::string_view(line.address);
    return none ? json(nullptr) : json(line.peer);
}

json lineJson(const StatusView& view, int slot) {
    const StatusSnapshot::Line& line = view.board.lines[slot];
    bool busy = line.active != 0;
    json entry = {{"line", slot + 1}, {"state", busy ? "busy" : "free"}};
    if (busy) {
        const LineRates::Rate& rate = view.lineRates[static_cast<size_t>(slot)];
        entry["address"] = line.address;
        entry["name"] = callerName(line);
        entry["kind"] = line.kind;
        entry["duration_seconds"] = std::max<int64_t>(0, view.now - line.since);
        entry["seq_in"] = line.sendSeq;
        entry["seq_out"] = line.recvSeq;
        entry["bytes_in"] = line.bytesIn;
        entry["bytes_out"] = line.bytesOut;
        entry["in_per_second"] = rate.in;
        entry["out_per_second"] = rate.out;
    } else {
        // A free line keeps these keys with null or zero but has no sequence, byte or rate keys,
        // so a reader must look at the state first, as the page does.
        entry["address"] = nullptr;
        entry["name"] = nullptr;
        entry["kind"] = nullptr;
        entry["duration_seconds"] = 0;
    }
    return entry;
}

json hostJson(const StatusView& view) {
    // Made an array from the start so that a host without changes gives [] and not null, on which
    // the page's find would fail. The view's order is kept, and the page shows the first up and
    // the first down it meets.
    json changes = json::array();
    for (const HostChanges::Change& change : view.hostChanges) {
        changes.push_back({{"up", change.up}, {"time", utcText(change.at)}});
    }
    json host = {{"changes", changes}};
    // A negative hostUp becomes null, 1 becomes true and anything else false.
    host["up"] = view.hostUp < 0 ? json(nullptr) : json(view.hostUp == 1);
    return host;
}

json callsByEndJson(const StatusView& view) {
    json counts = json::object();
    for (const CallEndName& end : kCallEnds) {
        counts[end.label] = view.callsByEnd[callEndIndex(end.end)];
    }
    return counts;
}

const char* modeText(TunnelStatus::Mode mode) {
    switch (mode) {
        case TunnelStatus::Mode::Hub:
            return "hub";
        case TunnelStatus::Mode::Client:
            return "client";
        case TunnelStatus::Mode::Ethernet:
            return "ethernet";
        case TunnelStatus::Mode::None:
            break;
    }
    return "none";
}

json tunnelJson(const StatusView& view) {
    const TunnelStatus& t = view.tunnel;
    json out = {{"mode", modeText(t.mode)}};
    // Every mode but Hub, None included, reports one link and returns here, without the client
    // keys.
    if (t.mode != TunnelStatus::Mode::Hub) {
        out["state"] = t.joined ? "joined" : "lost";
        out["since"] = utcText(t.since);
        out["peer"] = t.peer;
        return out;
    }
    json clients = json::array();
    for (const TunnelStatus::Client& c : t.clients) {
        clients.push_back({{"ipx_address", ipxAddressText(c.network, c.node)},
                           {"udp_address", udpAddressText(c.ip, c.port)},
                           {"last_heard", utcText(c.lastHeard)},
                           {"idle_seconds", std::max<int64_t>(0, view.now - c.lastHeard)},
                           {"frames_relayed", c.framesRelayed},
                           {"broadcasts_dropped", c.broadcastsDropped}});
    }
    out["client_count"] = t.clientCount;
    out["frames_in"] = t.framesIn;
    out["frames_out"] = t.framesOut;
    out["broadcasts_dropped"] = t.broadcastsDropped;
    out["clients"] = clients;
    return out;
}

}  // namespace

std::string statusJson(const StatusView& view) {
    const StatusSnapshot& b = view.board;
    json lines = json::array();
    for (int s = 0; s < view.shownLines(); ++s) {
        lines.push_back(lineJson(view, s));
    }
    // nlohmann's default json sorts its keys, so the order written here is not the order sent. For
    // tick_ms the division by a million turns a loopTime of 2500000 into 2.5.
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
        {"host_lines", view.shownLines()},
        {"host", hostJson(view)},
        {"calls_by_end", callsByEndJson(view)},
        {"tunnel", tunnelJson(view)},
        {"sap", sapJson(view)},
        {"lines", lines},
    };
    // Names come from the network and from reverse lookups: whatever bytes
    // they hold, the answer stays valid JSON.
    return status.dump(-1, ' ', false, json::error_handler_t::replace);
}
