/*
 * Fills a status board and view with known figures, then checks how statusJson() and
 * statusMetrics() present them. sampleView() sets up the board, takes its snapshot and adds the
 * figures kept beside it; tests render that view or a small one of their own, then compare parsed
 * JSON, search the metrics text or hand it to promtool. The renderers read the snapshot in the
 * view, so a test that changes the board afterwards must take a new one. Line numbers start at 1
 * in the board's setters, but at index 0 in the arrays of the snapshot and the view.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "console/StatusBoard.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "web/StatusJson.h"
#include "web/StatusMetrics.h"
#include "web/StatusView.h"

namespace {

using nlohmann::json;

// The expected times are offsets from this fixed clock: it prints as 08:00:00Z, and kNow - 60 as
// 07:59:00Z.
constexpr int64_t kNow = 1800000000;

// A hub with two clients, the second flooding broadcasts.
TunnelStatus hubWithTwoClients() {
    TunnelStatus t;
    t.mode = TunnelStatus::Mode::Hub;
    t.clientCount = 2;
    t.framesIn = 120;
    t.framesOut = 240;
    t.broadcastsDropped = 77;
    TunnelStatus::Client quiet;
    quiet.node[0] = 0x7F;
    quiet.node[3] = 0x01;
    quiet.node[4] = 0x9C;
    quiet.node[5] = 0x40;
    quiet.ip = 0x7F000001;
    quiet.port = 40000;
    quiet.lastHeard = kNow - 3;
    quiet.framesRelayed = 20;
    // Copying keeps the IP address and the leading node bytes equal; port 40001 then needs 0x41 as
    // the last node byte.
    TunnelStatus::Client loud = quiet;
    loud.port = 40001;
    loud.node[5] = 0x41;
    loud.lastHeard = kNow;
    loud.framesRelayed = 100;
    loud.broadcastsDropped = 77;
    // The JSON lists clients in this order, the flooding one first.
    t.clients = {loud, quiet};
    return t;
}

// A gateway two minutes up with a call on line 3, one on line 40 (past
// what the screen shows), a host heard 12 s ago and some counts.
StatusView sampleView(StatusBoard& board) {
    board.setTotalConnections(65535);
    // The answers give 7 sessions since the start, one below the next session number, while the
    // total of 65535 is a separate figure.
    board.setNextSession(8);
    board.setLastSession(6);
    board.setSessionCount(2);
    board.setThreadCount(7);
    board.setCallsLostBusy(1);
    // Lost calls and calls by outcome are separate counts: the metrics show 4 lost as "down" here,
    // yet 0 calls with the outcome "down", because callsByEnd has no such entry.
    board.setCallsLostDown(4);
    board.setLastSap("ZELB");
    board.setSapServerCount(1);
    board.setSapRegistered(true);
    StatusSnapshot::SapHost host;
    std::strcpy(host.name, "ZELB");
    const uint8_t network[4] = {0, 0, 0, 1};
    // The answer joins network, node and socket in hex, giving 00000001:7F000001DDAA:9191.
    const uint8_t node[6] = {0x7F, 0, 0, 1, 0xDD, 0xAA};
    std::memcpy(host.network, network, 4);
    std::memcpy(host.node, node, 6);
    host.socket = 0x9191;
    host.hops = 2;
    host.heardAt = kNow - 12;
    board.setSapHosts(&host, 1);
    board.setLinePeer(3, "caller.example");
    // The start time gives the call's duration: kNow - (kNow - 75) = 75 seconds.
    board.setLineCaller(3, "192.0.2.7", kNow - 75, "ssh");
    board.setKindSessions("telnet", 0);
    board.setKindSessions("ssh", 2);
    board.setLineActive(3, 1);
    // Sequence numbers are shown in decimal, so 0x00A1 must appear as 161.
    board.setLineSendSeq(3, 0x00A1);
    board.setLineRecvSeq(3, 9);
    // This line gets no peer or caller; it is here to raise the highest line given to 40 and the
    // lines in use to 2.
    board.setLineActive(40, 1);
    // A line the call has left keeps its texts, but shows free.
    board.setLinePeer(5, "gone.example");
    board.setLineActive(5, 0);
    board.addBytesIn(1000);
    board.addBytesOut(3000000);
    // Given in nanoseconds: 1500000 becomes 1.5 in the JSON's tick_ms and 0.0015 in the metrics,
    // which use seconds.
    board.setLoopTime(1500000);
    StatusView view;
    view.version = "0.2.8a";
    view.startedAt = kNow - 120;
    view.now = kNow;
    // In order: idle, kernel and user percent, then bytes in and out during the last second.
    view.figures = StatusFigures{90, 4, 6, 512, 2048};
    // The snapshot has to follow the setters above, or their values would be absent from the view.
    view.board = board.snapshot();
    view.callsByEnd[callEndIndex(CallEnd::HostHungUp)] = 3;
    view.callsByEnd[callEndIndex(CallEnd::Busy)] = 1;
    // Newest first, and the answer keeps that order.
    view.hostChanges = {{true, kNow - 60}, {false, kNow - 300}};
    view.hostUp = 1;
    view.tunnel = hubWithTwoClients();
    return view;
}

TEST(StatusAnswersTest, JsonCarriesWhatTheScreenShows) {
    StatusBoard board;
    json j = json::parse(statusJson(sampleView(board)));
    EXPECT_EQ(j["version"], "0.2.8a");
    EXPECT_EQ(j["time"], "2027-01-15T08:00:00Z");
    EXPECT_EQ(j["uptime_seconds"], 120);
    EXPECT_EQ(j["cpu"], json({{"idle_percent", 90}, {"kernel_percent", 4}, {"user_percent", 6}}));
    EXPECT_DOUBLE_EQ(j["tick_ms"].get<double>(), 1.5);
    EXPECT_EQ(j["last_second"], json({{"bytes_in", 512}, {"bytes_out", 2048}}));
    const json& c = j["connections"];
    EXPECT_EQ(c["total"], 65535);
    EXPECT_EQ(c["since_start"], 7);
    EXPECT_EQ(c["sessions"], 2);
    EXPECT_EQ(c["last_session"], 6);
    EXPECT_EQ(c["next_session"], 8);
    EXPECT_EQ(c["threads"], 7);
    EXPECT_EQ(c["lost_busy"], 1);
    EXPECT_EQ(c["lost_down"], 4);
    EXPECT_EQ(j["lines_in_use"], 2);
    EXPECT_EQ(j["sap"]["registered"], true);
    EXPECT_EQ(j["sap"]["servers"], 1);
    EXPECT_EQ(j["sap"]["last_heard"], "ZELB");
    EXPECT_EQ(j["sap"]["hosts"], json::parse(R"([{"name":"ZELB",
        "address":"00000001:7F000001DDAA:9191","hops":2,"age_seconds":12}])"));
}

// The host never says how many lines it has: the answers list those it has
// given, the highest of them line 40 here (past the console's 32).
TEST(StatusAnswersTest, JsonListsTheLinesTheHostHasGiven) {
    StatusBoard board;
    json j = json::parse(statusJson(sampleView(board)));
    json lines = j["lines"];
    EXPECT_EQ(j["host_lines"], 40);
    ASSERT_EQ(lines.size(), 40u);
    // The list has no gaps: lines that were never busy stand between 3 and 40, so index i holds
    // line i + 1.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["line"], i + 1);
    }
    EXPECT_EQ(lines[2], json::parse(R"({"line":3,"state":"busy","address":"192.0.2.7",
        "name":"caller.example","kind":"ssh","duration_seconds":75,"seq_in":161,"seq_out":9,
        "bytes_in":0,"bytes_out":0,"in_per_second":0,"out_per_second":0})"));
    // Comparing the whole object also shows that a free line carries no sequence, byte or rate
    // keys.
    EXPECT_EQ(lines[4], json::parse(R"({"line":5,"state":"free","address":null,
        "name":null,"kind":null,"duration_seconds":0})"));

    // A 16-line host that has given line 2 only so far shows two lines; one
    // that gave none, none.
    StatusBoard small;
    // Taking the line and leaving it again shows that the list's length follows the highest line
    // ever given, not the lines now busy.
    small.setLineActive(2, 1);
    small.setLineActive(2, 0);
    StatusView view;
    view.board = small.snapshot();
    EXPECT_EQ(json::parse(statusJson(view))["lines"].size(), 2u);
    view.board = StatusBoard().snapshot();
    EXPECT_EQ(json::parse(statusJson(view))["lines"].size(), 0u);
}

// Each busy line's own bytes, counted from what the call had moved when it
// took the line, and its rate over the latest second.
TEST(StatusAnswersTest, EachBusyLineCarriesItsBytesAndRate) {
    StatusBoard board;
    StatusView view = sampleView(board);
    // The last two arguments are the bytes the call had already moved: 30 + 10 gives 40 in, and
    // 700 + 4000 gives 4700 out.
    board.setLineCaller(7, "192.0.2.9", kNow - 5, "telnet", 30, 700);
    board.setLineActive(7, 1);
    board.addBytesIn(10, 7);
    board.addBytesOut(4000, 7);
    board.addBytesOut(99, 8);
    view.board = board.snapshot();
    view.lineRates[6] = {40, 4700};
    json line = json::parse(statusJson(view))["lines"][6];
    EXPECT_EQ(line["bytes_in"], 40);
    EXPECT_EQ(line["bytes_out"], 4700);
    EXPECT_EQ(line["in_per_second"], 40);
    // The 700 bytes moved before the call took the line are not part of this sum.
    EXPECT_EQ(line["out_per_second"], 4700);
    // The gateway's totals count every line.
    EXPECT_EQ(view.board.bytesOutTotal, 3000000u + 4000u + 99u);
}

// The board shows "[address]" where the reverse lookup found no name: that
// is no name, for IPv6 callers as for IPv4 ones.
TEST(StatusAnswersTest, ACallerWithoutANameHasNoName) {
    struct Case {
        const char* address;
        const char* peer;
        bool named;
    };
    // An empty peer, or one that repeats the address with or without brackets, must give null;
    // other text is the name.
    const Case cases[] = {
        {"::1", "[::1]", false},
        {"192.0.2.7", "[192.0.2.7]", false},
        {"192.0.2.7", "192.0.2.7", false},
        {"2001:db8::1", "", false},
        {"2001:db8::1", "host6.example", true},
    };
    for (const Case& c : cases) {
        StatusBoard board;
        board.setLinePeer(1, c.peer);
        board.setLineCaller(1, c.address, kNow);
        board.setLineActive(1, 1);
        StatusView view;
        view.now = kNow;
        view.board = board.snapshot();
        json line = json::parse(statusJson(view))["lines"][0];
        EXPECT_EQ(line["address"], c.address);
        EXPECT_EQ(line["name"], c.named ? json(c.peer) : json(nullptr)) << c.peer;
    }
}

// Names come from SAP and from reverse lookups: bytes that are not UTF-8
// must still give JSON that parses.
TEST(StatusAnswersTest, JsonStaysValidWhateverBytesANameHolds) {
    StatusBoard board;
    StatusView view = sampleView(board);
    std::strcpy(view.board.lines[2].peer, "bad\xff\xfe\"\\\x01name");
    // 0xC3 opens a two-byte UTF-8 character, and the text ends before its second byte.
    std::strcpy(view.board.lastSap, "\xc3");
    json j = json::parse(statusJson(view));
    // The quote, backslash and control byte must come back unchanged after parsing; what takes the
    // place of 0xFF 0xFE is left open.
    EXPECT_NE(j["lines"][2]["name"].get<std::string>().find("\"\\\x01name"), std::string::npos);
}

TEST(StatusAnswersTest, MetricsFollowThePrometheusConventions) {
    StatusBoard board;
    std::string text = statusMetrics(sampleView(board));
    // The newline closing each sample pins the whole value: without it, "vant_sap_servers 1" would
    // also match 10 or 12.
    for (const char* sample : {
             "vant_connections_total 65535\n",
             "vant_sessions_started_total 7\n",
             "vant_calls_lost_total{reason=\"busy\"} 1\n",
             "vant_calls_lost_total{reason=\"down\"} 4\n",
             "vant_forwarded_bytes_total{direction=\"in\"} 1000\n",
             "vant_forwarded_bytes_total{direction=\"out\"} 3000000\n",
             "vant_sessions{kind=\"telnet\"} 0\n",
             "vant_sessions{kind=\"ssh\"} 2\n",
             "vant_lines_in_use 2\n",
             "vant_sap_servers 1\n",
             "vant_sap_registered 1\n",
             "vant_tick_duration_seconds 0.0015\n",
             "vant_info{version=\"0.2.8a\"} 1\n",
             "# TYPE vant_forwarded_bytes_total counter\n",
             "# TYPE vant_lines_in_use gauge\n",
             "vant_calls_total{outcome=\"host_hung_up\"} 3\n",
             "vant_calls_total{outcome=\"caller_hung_up\"} 0\n",
             "vant_calls_total{outcome=\"busy\"} 1\n",
             "vant_calls_total{outcome=\"down\"} 0\n",
             "vant_calls_total{outcome=\"refused\"} 0\n",
             "vant_calls_total{outcome=\"host_stopped_answering\"} 0\n",
             "vant_calls_total{outcome=\"shut_down\"} 0\n",
             "# TYPE vant_calls_total counter\n",
             "vant_tunnel_clients 2\n",
             "vant_tunnel_frames_total{direction=\"in\"} 120\n",
             "vant_tunnel_frames_total{direction=\"out\"} 240\n",
             "vant_tunnel_broadcasts_dropped_total 77\n",
             "# TYPE vant_tunnel_frames_total counter\n",
         }) {
        EXPECT_NE(text.find(sample), std::string::npos) << sample << "\n" << text;
    }
}

// Only a hub has clients: a tunnel client's or a LAN station's metrics
// have no tunnel families, its JSON the link's state.
TEST(StatusAnswersTest, TheTunnelAsHubOrAsALink) {
    StatusBoard board;
    StatusView view = sampleView(board);
    json hub = json::parse(statusJson(view))["tunnel"];
    // idle_seconds is the view's time less lastHeard, so kNow - 3 gives 3 for the second client.
    EXPECT_EQ(hub, json::parse(R"({"mode":"hub","client_count":2,"frames_in":120,
        "frames_out":240,"broadcasts_dropped":77,"clients":[
        {"ipx_address":"00000000:7F0000019C41","udp_address":"127.0.0.1:40001",
         "last_heard":"2027-01-15T08:00:00Z","idle_seconds":0,"frames_relayed":100,
         "broadcasts_dropped":77},
        {"ipx_address":"00000000:7F0000019C40","udp_address":"127.0.0.1:40000",
         "last_heard":"2027-01-15T07:59:57Z","idle_seconds":3,"frames_relayed":20,
         "broadcasts_dropped":0}]})"));

    // Starting from a fresh status drops the hub's clients and counts, so nothing of them can leak
    // into the client's answer.
    view.tunnel = TunnelStatus{};
    view.tunnel.mode = TunnelStatus::Mode::Client;
    // A client that is not joined is reported as "lost", with since as the time of that state.
    view.tunnel.joined = false;
    view.tunnel.since = kNow - 30;
    view.tunnel.peer = "192.0.2.1:213";
    EXPECT_EQ(json::parse(statusJson(view))["tunnel"], json::parse(R"({"mode":"client",
        "state":"lost","since":"2027-01-15T07:59:30Z","peer":"192.0.2.1:213"})"));
    // Searching for the bare prefix also catches TYPE lines, so not even an empty family may
    // remain.
    EXPECT_EQ(statusMetrics(view).find("vant_tunnel"), std::string::npos);
}

TEST(StatusAnswersTest, TheHostsLatestUpsAndDowns) {
    StatusBoard board;
    json host = json::parse(statusJson(sampleView(board)))["host"];
    EXPECT_EQ(host, json::parse(R"({"up":true,"changes":[
        {"up":true,"time":"2027-01-15T07:59:00Z"},{"up":false,"time":"2027-01-15T07:55:00Z"}]})"));
    // A view whose host state was never set gives null, a third answer beside true and false.
    StatusView quiet;
    EXPECT_EQ(json::parse(statusJson(quiet))["host"]["up"], nullptr);
}

// Prometheus's own linter, where it is installed (Debian: prometheus).
TEST(StatusAnswersTest, PromtoolAcceptsTheMetrics) {
    const char* promtool = "/usr/bin/promtool";
    if (!std::ifstream(promtool)) {
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    }
    StatusBoard board;
    TempDir dir;
    dir.write("metrics.txt", statusMetrics(sampleView(board)));
    // exec lets promtool take over the shell's process, so the exit code checked below is
    // promtool's own. The relative file name works because the process is started in the temporary
    // directory.
    dir.write("check.sh", "exec /usr/bin/promtool check metrics < metrics.txt\n");
    Process check("/bin/sh", {"check.sh"}, dir.path());
    EXPECT_EQ(check.waitExit(std::chrono::seconds(60)), 0)
        << check.stdoutText() << check.stderrText();
}

}  // namespace
