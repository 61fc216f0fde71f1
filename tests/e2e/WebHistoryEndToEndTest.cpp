#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CircuitRun.h"
#include "support/Eventually.h"
#include "support/TunnelPeer.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Until `condition` holds, asking every 50 ms: each look is a request to the
// gateway, which a millisecond's polling would flood.
template <typename Condition>
bool soon(Condition condition, std::chrono::milliseconds timeout = 10s) {
    return eventually(
        [&] {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
            return false;
        },
        timeout);
}

// The whole system with the web status on a loopback port of its own, and
// the answers read as a browser reads them.
class HistoryRun : public CircuitRun {
  public:
    HistoryRun(const std::vector<std::string>& hostOptions, const std::string& moreElements,
               const std::string& telnetAddress = "127.0.0.1")
        : HistoryRun(freeTcpPort(), hostOptions, moreElements, telnetAddress) {}

    // The body of a GET, or "" when there was no whole answer.
    std::string get(const std::string& path) { return httpGet(statusPort, path); }
    json getJson(const std::string& path) {
        std::string body = get(path);
        return body.empty() ? json() : json::parse(body);
    }
    // The calls /calls.json lists, once it lists n.
    json callsOnce(size_t n) {
        json calls;
        soon([&] {
            calls = getJson("/calls.json");
            return calls.is_object() && calls["calls"].size() >= n;
        });
        return calls;
    }
    // vant_calls_total by outcome, as /metrics has it.
    std::map<std::string, int> callsTotal() {
        std::map<std::string, int> out;
        std::string text = get("/metrics");
        std::regex sample(R"re(vant_calls_total\{outcome="([a-z_]+)"\} (\d+))re");
        for (std::sregex_iterator it(text.begin(), text.end(), sample), end; it != end; ++it) {
            out[(*it)[1]] = std::stoi((*it)[2]);
        }
        return out;
    }

    uint16_t statusPort;

  private:
    HistoryRun(uint16_t port, const std::vector<std::string>& hostOptions,
               const std::string& moreElements, const std::string& telnetAddress)
        : CircuitRun(hostOptions, 0,
                     "\n  <Status Port=\"" + std::to_string(port) + "\"/>" + moreElements,
                     telnetAddress),
          statusPort(port) {}
};

// Until the gateway closes the connection; what it said on the way.
std::string untilClosed(TcpClient& caller) {
    return caller.readUntilClosed(20s);
}

// Calls that end in each way but the shut-down (the test after this one),
// against a one-line host, with one call allowed per address: the host
// hangs up; the caller hangs up; the host is busy (a second address, IPv6,
// while the line is taken); the gateway refuses a second call from an
// address; the sysop hangs one up (vantctl); the host stops answering
// (frozen, and given up after the test setting's two seconds); the host is
// down. Each shows in /calls.json, newest first, and in vant_calls_total.
TEST(WebHistoryEndToEndTest, EveryWayACallEndsIsListedAndCounted) {
    if (!hasIpv6Loopback()) {
        GTEST_SKIP() << "no IPv6 loopback (::1): the busy call needs a second address";
    }
    HistoryRun run({"--lines", "1"},
                   "\n  <Callers MaxPerAddress=\"1\"/>\n  <Circuits HostSilenceMs=\"2000\"/>",
                   "::");
    ASSERT_TRUE(run.hostKnown());
    ASSERT_TRUE(run.vant->waitForOutput("Status: http://", 10s));

    TcpClient hostHangsUp;
    ASSERT_NE(run.call(hostHangsUp).find("line 1"), std::string::npos);
    hostHangsUp.send("bye\r\n");
    EXPECT_NE(untilClosed(hostHangsUp).find("Goodbye"), std::string::npos);
    run.callsOnce(1);

    TcpClient callerHangsUp;
    run.call(callerHangsUp);
    callerHangsUp.send("hello\r\n");
    callerHangsUp.readUntil("hello", 10s);
    callerHangsUp.close();
    run.callsOnce(2);

    TcpClient holder;
    ASSERT_NE(run.call(holder).find("line 1"), std::string::npos);
    TcpClient busy;
    ASSERT_TRUE(busy.connect(run.telnetPort, 10s, "::1"));
    untilClosed(busy);
    run.callsOnce(3);
    TcpClient refused;
    ASSERT_TRUE(refused.connect(run.telnetPort, 10s));
    EXPECT_NE(untilClosed(refused).find("busy"), std::string::npos);
    run.callsOnce(4);
    holder.close();
    run.callsOnce(5);

    // Hung up from the sysop's shell, through the control socket.
    TcpClient sysop;
    ASSERT_NE(run.call(sysop).find("line 1"), std::string::npos);
    ASSERT_TRUE(run.vant->waitForOutput("Control: Listening on vant.ctl", 10s));
    Process ctl(Process::binary("vantctl"), {"--socket", run.dir.file("vant.ctl"), "hangup", "1"},
                run.dir.path(), "vantctl");
    ASSERT_EQ(ctl.waitExit(20s), 0) << ctl.stderrText();
    untilClosed(sysop);
    run.callsOnce(6);

    // Frozen in mid-call: the caller's typing waits on it, and the call is
    // given up; thawed, it is still the host the next caller reaches.
    TcpClient frozen;
    ASSERT_NE(run.call(frozen).find("line 1"), std::string::npos);
    run.host->signal(SIGSTOP);
    frozen.send("anyone there?\r\n");
    EXPECT_NE(untilClosed(frozen).find("ZELB is currently down"), std::string::npos);
    run.host->signal(SIGCONT);
    run.callsOnce(7);

    // Withdrawn from SAP: the next caller hears the host is down.
    run.host->signal(SIGTERM);
    ASSERT_EQ(run.host->waitExit(20s), 0);
    ASSERT_TRUE(run.vant->waitForOutput("SAP: Removed Server from List", 20s));
    TcpClient down;
    ASSERT_TRUE(down.connect(run.telnetPort, 10s));
    EXPECT_NE(untilClosed(down).find("ZELB is currently down"), std::string::npos);
    json calls = run.callsOnce(8)["calls"];

    std::vector<std::string> ended;
    for (const json& c : calls) {
        ended.push_back(c["ended"]);
        EXPECT_EQ(c["kind"], "telnet");
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"down", "host_stopped_answering", "sysop_hung_up",
                                               "caller_hung_up", "refused", "busy",
                                               "caller_hung_up", "host_hung_up"}));
    // Newest first: the host-hung-up call is last, with the line it had,
    // the bytes each way and a start in full.
    const json& first = calls.back();
    EXPECT_EQ(first["line"], 1);
    EXPECT_GT(first["bytes_out"].get<int>(), 0);
    EXPECT_EQ(first["bytes_in"], 5);  // "bye\r\n"
    EXPECT_TRUE(std::regex_match(first["start"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(calls[5]["address"], "::1");
    EXPECT_EQ(calls[5]["line"], nullptr);
    // A caller with no reverse name has no name (the lookup of ::1 may find
    // one: then it is a name, never the bracketed address).
    EXPECT_NE(calls[5]["name"], "[::1]");
    EXPECT_EQ(calls[1]["line"], 1);

    std::map<std::string, int> totals = run.callsTotal();
    EXPECT_EQ(totals, (std::map<std::string, int>{{"host_hung_up", 1},
                                                  {"caller_hung_up", 2},
                                                  {"busy", 1},
                                                  {"down", 1},
                                                  {"refused", 1},
                                                  {"host_stopped_answering", 1},
                                                  {"shut_down", 0},
                                                  {"sysop_hung_up", 1}}));
    json calledBy = run.getJson("/status.json")["calls_by_end"];
    EXPECT_EQ(calledBy["caller_hung_up"], 2);
    // The host went down while the page watched, after it was up: seen at
    // the next sample, within a second.
    json host;
    EXPECT_TRUE(soon([&] {
        host = run.getJson("/status.json")["host"];
        return host.is_object() && host["up"] == false;
    }));
    ASSERT_GE(host["changes"].size(), 2u);
    EXPECT_EQ(host["changes"][1]["up"], true);
}

// The gateway shuts down under a call: the call's record is kept while the
// gateway still lets the caller's last bytes go, which a caller that reads
// nothing holds open long enough for the page to be asked.
TEST(WebHistoryEndToEndTest, ACallCutByTheShutDownIsCountedSo) {
    HistoryRun run({}, "");
    ASSERT_TRUE(run.hostKnown());
    TcpClient caller;
    ASSERT_NE(run.call(caller).find("line 1"), std::string::npos);
    // Megabytes the caller never reads: the gateway's flush waits for it.
    caller.send("send 16000000\r\n");
    ASSERT_TRUE(soon([&] {
        json s = run.getJson("/status.json");
        return s.is_object() && s["lines"][0]["bytes_out"].get<int>() > 200000;
    }));
    run.vant->signal(SIGTERM);
    std::map<std::string, int> totals;
    EXPECT_TRUE(soon(
        [&] {
            totals = run.callsTotal();
            return totals["shut_down"] == 1;
        },
        5s))
        << run.vant->stdoutText().substr(0, 2000);
    caller.close();
    EXPECT_EQ(run.vant->waitExit(20s), 0);
}

// The history a second at a time while calls come and go: lines in use and
// the bytes each way follow them, and each busy line shows its own counts.
TEST(WebHistoryEndToEndTest, HistoryAndLineTrafficFollowTheCalls) {
    HistoryRun run({}, "");
    ASSERT_TRUE(run.hostKnown());
    TcpClient caller;
    ASSERT_NE(run.call(caller).find("line 1"), std::string::npos);
    caller.send("send 300000\r\n");
    std::string wire = telnetEscaped(hostPattern(300000));
    caller.readUntil("[send 300000]\r\n", 10s);
    ASSERT_EQ(caller.readBytes(wire.size(), 30s).size(), wire.size());
    json line;
    ASSERT_TRUE(soon([&] {
        line = run.getJson("/status.json")["lines"][0];
        return line.is_object() && line["bytes_out"].get<size_t>() >= 300000;
    }));
    EXPECT_EQ(line["state"], "busy");
    EXPECT_EQ(line["bytes_in"], std::string("send 300000\r\n").size());
    json history;
    ASSERT_TRUE(soon([&] {
        history = run.getJson("/history.json");
        if (!history.is_object() || history["time"].empty()) {
            return false;
        }
        return history["bytes_out"].back().get<size_t>() >= 300000;
    }));
    size_t n = history["time"].size();
    for (const char* column : {"lines_in_use", "callers", "bytes_in", "bytes_out", "in_per_second",
                               "out_per_second", "host_up"}) {
        EXPECT_EQ(history[column].size(), n) << column;
    }
    EXPECT_EQ(history["lines_in_use"].back(), 1);
    EXPECT_EQ(history["host_up"].back(), 1);
    uint64_t peak = 0;
    for (const json& r : history["out_per_second"]) {
        peak = std::max(peak, r.get<uint64_t>());
    }
    EXPECT_GT(peak, 0u);
    // One sample a second, increasing.
    for (size_t i = 1; i < n; ++i) {
        EXPECT_GT(history["time"][i].get<int64_t>(), history["time"][i - 1].get<int64_t>());
    }
    int64_t last = history["time"].back();
    caller.close();
    ASSERT_TRUE(soon([&] {
        json newer = run.getJson("/history.json?since=" + std::to_string(last));
        return newer.is_object() && !newer["time"].empty() && newer["lines_in_use"].back() == 0;
    }));
}

// vant is the hub; two raw tunnel clients register, one of them floods
// broadcasts over the hub's limit. The page's rows and the metrics show
// both with what the hub relayed for each and what it dropped.
TEST(WebHistoryEndToEndTest, TheHubsClientsWithTheirFramesAndTheFlooder) {
    HistoryRun run({}, "");
    ASSERT_TRUE(run.hostKnown());
    TunnelPeer quiet(run.hubPort);
    TunnelPeer loud(run.hubPort);
    ASSERT_TRUE(quiet.registerWithHub());
    ASSERT_TRUE(loud.registerWithHub());
    // Five frames to the other peer; from the loud one, three times the
    // hub's default burst of broadcasts (1000, then 500 a second) within a
    // fraction of a second, so that most are dropped. In batches, so that
    // the hub's receive buffer never overflows.
    constexpr int kFlood = 3000;
    for (int i = 0; i < 5; ++i) {
        quiet.sendTo(loud.address(0x4000), 0x4000, {1, 2, 3});
    }
    IpxAddress everyone = loud.address(0x4000);
    std::fill(std::begin(everyone.node), std::end(everyone.node), 0xFF);
    for (int i = 0; i < kFlood; ++i) {
        loud.sendTo(everyone, 0x4000, {9});
        if (i % 100 == 99) {
            std::this_thread::sleep_for(2ms);
        }
    }
    auto row = [](const json& tunnel, const TunnelPeer& peer) {
        for (const json& c : tunnel["clients"]) {
            if (c["udp_address"] == "127.0.0.1:" + std::to_string(peer.port())) {
                return c;
            }
        }
        return json();
    };
    json tunnel;
    ASSERT_TRUE(soon([&] {
        tunnel = run.getJson("/status.json")["tunnel"];
        json q = row(tunnel, quiet), l = row(tunnel, loud);
        return q.is_object() && l.is_object() && q["frames_relayed"].get<int>() >= 5 &&
               l["frames_relayed"].get<int>() + l["broadcasts_dropped"].get<int>() >= kFlood;
    })) << tunnel.dump(1);
    EXPECT_EQ(tunnel["mode"], "hub");
    // The host emulator is the third client.
    EXPECT_EQ(tunnel["client_count"], 3);
    json q = row(tunnel, quiet), l = row(tunnel, loud);
    EXPECT_EQ(q["frames_relayed"], 5);
    EXPECT_EQ(q["broadcasts_dropped"], 0);
    EXPECT_GT(l["broadcasts_dropped"].get<int>(), 500);
    EXPECT_EQ(l["frames_relayed"].get<int>() + l["broadcasts_dropped"].get<int>(), kFlood);
    EXPECT_EQ(tunnel["broadcasts_dropped"], l["broadcasts_dropped"]);
    const IpxAddress expected = quiet.expectedAddress();
    char node[13];
    std::snprintf(node, sizeof node, "%02X%02X%02X%02X%02X%02X", expected.node[0], expected.node[1],
                  expected.node[2], expected.node[3], expected.node[4], expected.node[5]);
    EXPECT_EQ(q["ipx_address"], std::string("00000000:") + node);
    EXPECT_LE(q["idle_seconds"].get<int>(), 5);

    std::string metrics = run.get("/metrics");
    EXPECT_NE(metrics.find("vant_tunnel_clients 3\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("vant_tunnel_broadcasts_dropped_total " +
                           std::to_string(l["broadcasts_dropped"].get<int>()) + "\n"),
              std::string::npos)
        << metrics;
    std::smatch in;
    ASSERT_TRUE(std::regex_search(
        metrics, in, std::regex(R"(vant_tunnel_frames_total\{direction="in"\} (\d+))")));
    EXPECT_GE(std::stoi(in[1]), 5 + l["frames_relayed"].get<int>());
}

// The page in headless Chromium, driven by Selenium from a Python script:
// the charts, the recent calls, and the stale page once vant is killed.
// Its screenshots go to the run's directory, or where VANT_SCREENSHOTS
// says (docs/ holds the ones taken so).
TEST(WebHistoryEndToEndTest, ThePageShowsTheHourTheCallsAndGoesStale) {
    const std::string source = VANT_SOURCE_DIR;
    if (!std::ifstream("/usr/bin/python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    HistoryRun run({"--lines", "16"}, "");
    ASSERT_TRUE(run.hostKnown());
    std::string url = "http://127.0.0.1:" + std::to_string(run.statusPort) + "/";
    const char* shots = std::getenv("VANT_SCREENSHOTS");
    Process check("/usr/bin/python3",
                  {source + "/tests/e2e/status_history_check.py", url,
                   std::to_string(run.telnetPort), run.dir.file("chromium-profile"),
                   std::to_string(run.vant->pid()), shots ? shots : run.dir.path()},
                  run.dir.path(), "browser");
    int status = check.waitExit(180s);
    if (status == 77) {
        GTEST_SKIP() << check.stdoutText();
    }
    ASSERT_EQ(status, 0) << check.stdoutText() << check.stderrText();
    // Killed by the script: reaped here, so that the run does not stop it.
    EXPECT_EQ(run.vant->waitExit(20s), 128 + SIGKILL);
}

}  // namespace
