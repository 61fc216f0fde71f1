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

constexpr int64_t kNow = 1800000000;

// A gateway two minutes up with a call on line 3, one on line 40 (past
// what the screen shows), a host heard 12 s ago and some counts.
StatusView sampleView(StatusBoard& board) {
    board.setTotalConnections(65535);
    board.setNextSession(8);
    board.setLastSession(6);
    board.setSessionCount(2);
    board.setThreadCount(7);
    board.setCallsLostBusy(1);
    board.setCallsLostDown(4);
    board.setLastSap("ZELB");
    board.setSapServerCount(1);
    board.setSapRegistered(true);
    StatusSnapshot::SapHost host;
    std::strcpy(host.name, "ZELB");
    const uint8_t network[4] = {0, 0, 0, 1};
    const uint8_t node[6] = {0x7F, 0, 0, 1, 0xDD, 0xAA};
    std::memcpy(host.network, network, 4);
    std::memcpy(host.node, node, 6);
    host.socket = 0x9191;
    host.hops = 2;
    host.heardAt = kNow - 12;
    board.setSapHosts(&host, 1);
    board.setLinePeer(3, "caller.example");
    board.setLineCaller(3, "192.0.2.7", kNow - 75, "ssh");
    board.setKindSessions("telnet", 0);
    board.setKindSessions("ssh", 2);
    board.setLineActive(3, 1);
    board.setLineSendSeq(3, 0x00A1);
    board.setLineRecvSeq(3, 9);
    board.setLineActive(40, 1);
    // A line the call has left keeps its texts, but shows free.
    board.setLinePeer(5, "gone.example");
    board.setLineActive(5, 0);
    board.addBytesIn(1000);
    board.addBytesOut(3000000);
    board.setLoopTime(1500000);
    StatusView view;
    view.version = "0.2.8a";
    view.startedAt = kNow - 120;
    view.now = kNow;
    view.figures = StatusFigures{90, 4, 6, 512, 2048};
    view.board = board.snapshot();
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

TEST(StatusAnswersTest, JsonListsLinesOneToThirtyTwo) {
    StatusBoard board;
    json lines = json::parse(statusJson(sampleView(board)))["lines"];
    ASSERT_EQ(lines.size(), 32u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["line"], i + 1);
    }
    EXPECT_EQ(lines[2], json::parse(R"({"line":3,"state":"busy","address":"192.0.2.7",
        "name":"caller.example","kind":"ssh","duration_seconds":75,"seq_in":161,"seq_out":9})"));
    EXPECT_EQ(lines[4], json::parse(R"({"line":5,"state":"free","address":null,
        "name":null,"kind":null,"duration_seconds":0})"));
}

// Names come from SAP and from reverse lookups: bytes that are not UTF-8
// must still give JSON that parses.
TEST(StatusAnswersTest, JsonStaysValidWhateverBytesANameHolds) {
    StatusBoard board;
    StatusView view = sampleView(board);
    std::strcpy(view.board.lines[2].peer, "bad\xff\xfe\"\\\x01name");
    std::strcpy(view.board.lastSap, "\xc3");
    json j = json::parse(statusJson(view));
    EXPECT_NE(j["lines"][2]["name"].get<std::string>().find("\"\\\x01name"), std::string::npos);
}

TEST(StatusAnswersTest, MetricsFollowThePrometheusConventions) {
    StatusBoard board;
    std::string text = statusMetrics(sampleView(board));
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
         }) {
        EXPECT_NE(text.find(sample), std::string::npos) << sample << "\n" << text;
    }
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
    dir.write("check.sh", "exec /usr/bin/promtool check metrics < metrics.txt\n");
    Process check("/bin/sh", {"check.sh"}, dir.path());
    EXPECT_EQ(check.waitExit(std::chrono::seconds(60)), 0)
        << check.stdoutText() << check.stderrText();
}

}  // namespace
