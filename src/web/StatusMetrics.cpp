/*
 * Writes a StatusView as plain text, one metric family after another, all appended to one string.
 * Building a Family puts out its HELP and TYPE lines at once and each sample call adds a line
 * below them, so a family's samples must be finished before the next Family is built, as the text
 * format wants them in one group. Families with a fixed set of samples are chained temporaries;
 * those filled by a loop are named.
 */
#include "web/StatusMetrics.h"

#include <cstdio>
#include <string>

#include "web/StatusView.h"

namespace {

// One metric family: its HELP and TYPE lines and one sample per label set.
class Family {
  public:
    // The object keeps a reference to the string and the bare name pointer, so both must outlive
    // it; the names used here are literals.
    Family(std::string& out, const char* name, const char* type, const char* help)
        : out(out), name(name) {
        out += std::string("# HELP ") + name + " " + help + "\n";
        out += std::string("# TYPE ") + name + " " + type + "\n";
    }
    Family& sample(double value, const char* labels = "") {
        char number[64];
        // Ten significant digits print a Unix time such as 1700000000 whole, where a plain %g
        // would give 1.7e+09.
        std::snprintf(number, sizeof number, "%.10g", value);
        out += std::string(name) + labels + " " + number + "\n";
        return *this;
    }

  private:
    std::string& out;
    const char* name;
};

// Only a hub has clients to count.
void tunnelMetrics(std::string& out, const TunnelStatus& tunnel) {
    // Returning before any Family is built leaves these metrics out altogether instead of
    // reporting them as zero.
    if (tunnel.mode != TunnelStatus::Mode::Hub) {
        return;
    }
    auto count = [](auto n) { return static_cast<double>(n); };
    Family(out, "vant_tunnel_clients", "gauge", "Tunnel clients registered with the hub.")
        .sample(count(tunnel.clientCount));
    Family(out, "vant_tunnel_frames_total", "counter",
           "Frames the hub carried: in from its clients, out to them.")
        .sample(count(tunnel.framesIn), "{direction=\"in\"}")
        .sample(count(tunnel.framesOut), "{direction=\"out\"}");
    Family(out, "vant_tunnel_broadcasts_dropped_total", "counter",
           "Broadcasts from tunnel clients dropped over their limit.")
        .sample(count(tunnel.broadcastsDropped));
}

}  // namespace

std::string statusMetrics(const StatusView& view) {
    const StatusSnapshot& b = view.board;
    std::string out;
    auto count = [](auto n) { return static_cast<double>(n); };
    // The label text is a temporary that lives until the end of the statement, and sample has
    // copied it into out by then.
    Family(out, "vant_info", "gauge", "Version of the running gateway.")
        .sample(1, ("{version=\"" + std::string(view.version) + "\"}").c_str());
    Family(out, "vant_start_time_seconds", "gauge", "Start time of the gateway, Unix time.")
        .sample(count(view.startedAt));
    Family(out, "vant_connections_total", "counter",
           "Telnet connections accepted over all runs (the persisted count, 16 bits).")
        .sample(count(b.totalConnections));
    // The count is one less than nextSession: 8 gives 7 and 1 gives 0. The test makes a
    // nextSession of 0 give 0 as well, not a value below zero or a wrapped one.
    Family(out, "vant_sessions_started_total", "counter",
           "Telnet connections accepted since start.")
        .sample(count(b.nextSession > 0 ? b.nextSession - 1 : 0));
    Family(out, "vant_calls_lost_total", "counter", "Callers turned away, by reason.")
        .sample(count(b.callsLostBusy), "{reason=\"busy\"}")
        .sample(count(b.callsLostDown), "{reason=\"down\"}");
    Family(out, "vant_forwarded_bytes_total", "counter",
           "Bytes forwarded: in from callers to the host, out from the host to callers.")
        .sample(count(b.bytesInTotal), "{direction=\"in\"}")
        .sample(count(b.bytesOutTotal), "{direction=\"out\"}");
    Family sessions(out, "vant_sessions", "gauge", "Sessions open now, by how the callers came.");
    for (int k = 0; k < b.kindCount; ++k) {
        sessions.sample(count(b.kinds[k].sessions),
                        ("{kind=\"" + std::string(b.kinds[k].kind) + "\"}").c_str());
    }
    // A board no Gateway has named its kinds on (the status tests' own).
    if (b.kindCount == 0) {
        // One sample without labels takes the place of the ones per kind, so the family still has
        // a value.
        sessions.sample(count(b.sessions));
    }
    Family(out, "vant_lines_in_use", "gauge", "Host lines carrying a call now.")
        .sample(count(view.linesInUse()));
    Family(out, "vant_threads", "gauge", "Worker threads of the gateway.")
        .sample(count(b.threadsUsed));
    Family(out, "vant_sap_servers", "gauge", "Servers in the SAP table.")
        .sample(count(b.sapServerCount));
    Family(out, "vant_sap_registered", "gauge",
           "1 while the gateway's own SAP advertisement is out.")
        .sample(b.sapRegistered ? 1 : 0);
    Family(out, "vant_tick_duration_seconds", "gauge", "Duration of the latest gateway tick.")
        .sample(view.tickSeconds());
    Family calls(out, "vant_calls_total", "counter", "Calls ended since start, by how they ended.");
    for (const CallEndName& end : kCallEnds) {
        // callEndIndex gives the outcome's place in callsByEnd. An outcome that has not occurred
        // is still written, as 0, so its series exists before its first call.
        calls.sample(count(view.callsByEnd[callEndIndex(end.end)]),
                     ("{outcome=\"" + std::string(end.label) + "\"}").c_str());
    }
    tunnelMetrics(out, view.tunnel);
    return out;
}
