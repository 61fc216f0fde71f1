#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "HeldConnections.h"
#include "e2e/CircuitRun.h"
#include "support/Eventually.h"
#include "support/ProcessStats.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The whole system with the web status on a loopback port of its own.
class WebStatusRun : public CircuitRun {
  public:
    WebStatusRun() : WebStatusRun(freeTcpPort()) {}

    // The body of a GET, or "" when there was no whole answer.
    std::string get(const std::string& path) { return httpGet(statusPort, path); }
    json line(int n) {
        std::string body = get("/status.json");
        return body.empty() ? json() : json::parse(body)["lines"][n - 1];
    }

    uint16_t statusPort;

  private:
    explicit WebStatusRun(uint16_t port)
        : CircuitRun({}, 0, "\n  <Status Port=\"" + std::to_string(port) + "\"/>"),
          statusPort(port) {}
};

TEST(WebStatusEndToEndTest, JsonShowsACallerOnItsLineUntilItHangsUp) {
    WebStatusRun run;
    ASSERT_TRUE(run.hostKnown());
    ASSERT_TRUE(run.vant->waitForOutput(
        "Status: http://127.0.0.1:" + std::to_string(run.statusPort) + "/", 10s));
    TcpClient caller;
    std::string connected;
    run.call(caller, &connected);
    ASSERT_EQ(connected, "Connected to ZELB line 1\r\n");
    EXPECT_TRUE(eventually([&] { return run.line(1)["state"] == "busy"; }));
    json busy = run.line(1);
    EXPECT_EQ(busy["address"], "127.0.0.1");
    EXPECT_EQ(busy["kind"], "telnet");
    EXPECT_FALSE(busy["name"].get<std::string>().empty());
    json status = json::parse(run.get("/status.json"));
    EXPECT_EQ(status["connections"]["sessions"], 1);
    EXPECT_EQ(status["connections"]["since_start"], 1);
    EXPECT_EQ(status["sap"]["hosts"][0]["name"], "ZELB");
    // Our own announcement goes out with the SAP agent's next once-a-second
    // pass after start-up, which may come after the host was heard and the
    // call made.
    EXPECT_TRUE(eventually([&] {
        std::string body = run.get("/status.json");
        return !body.empty() && json::parse(body)["sap"]["registered"] == true;
    }));

    caller.close();
    EXPECT_TRUE(eventually([&] { return run.line(1)["state"] == "free"; }));
    EXPECT_NE(run.get("/metrics").find("vant_sessions_started_total 1\n"), std::string::npos);
}

// A thousand connections held open or dribbling at the listener neither
// keep a caller from the host nor hold more than a few descriptors in the
// gateway: the excess is refused at once, not queued.
TEST(WebStatusEndToEndTest, ACrowdAtTheListenerNeitherStopsACallNorGrowsTheGateway) {
    constexpr int kCrowd = 1000;
    long limit = ProcessStats::raiseOpenFileLimit(4096);
    if (limit < kCrowd + 256) {
        GTEST_SKIP() << "this test opens " << kCrowd << " connections; the descriptor limit is "
                     << limit;
    }
    WebStatusRun run;
    ASSERT_TRUE(run.hostKnown());
    ASSERT_TRUE(run.vant->waitForOutput("Status: http://", 10s));
    TcpClient first;
    ASSERT_EQ(run.call(first).find("(no connection)"), std::string::npos);
    const int before = ProcessStats::openDescriptors(run.vant->pid());
    ASSERT_GT(before, 0);
    {
        HeldConnections crowd(run.statusPort, kCrowd, 50ms);
        // A second of pressure before the call.
        ASSERT_TRUE(eventually([&] { return crowd.passes() >= 20; }, 30s));
        TcpClient second;
        std::string connected;
        run.call(second, &connected);
        EXPECT_EQ(connected, "Connected to ZELB line 2\r\n");
        for (TcpClient* caller : {&first, &second}) {
            caller->send("k");
            EXPECT_EQ(caller->readBytes(1, 10s), "k");
        }
        // Served at once: four; the second caller's socket and the slack of
        // a descriptor opened and closed meanwhile.
        int during = ProcessStats::openDescriptors(run.vant->pid());
        EXPECT_LE(during, before + 16) << "before the crowd: " << before;
    }
    EXPECT_TRUE(eventually([&] { return !run.get("/metrics").empty(); }, 20s));
}

// Without the element nothing listens, and the start-up says nothing of it.
TEST(WebStatusEndToEndTest, OffWithoutTheElement) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    EXPECT_EQ(run.vant->stdoutText().find("Status:"), std::string::npos);
}

TEST(WebStatusEndToEndTest, PromtoolAcceptsTheLiveMetrics) {
    if (!std::ifstream("/usr/bin/promtool")) {
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    }
    WebStatusRun run;
    ASSERT_TRUE(run.hostKnown());
    // A call that ended, so that the counts by end have one, and one on
    // its line; vant is the hub, so the tunnel's families are there too.
    TcpClient ended;
    run.call(ended);
    ended.close();
    ASSERT_TRUE(eventually([&] {
        return run.get("/metrics").find("vant_calls_total{outcome=\"caller_hung_up\"} 1\n") !=
               std::string::npos;
    }));
    TcpClient caller;
    run.call(caller);
    ASSERT_TRUE(eventually([&] { return run.line(1)["state"] == "busy"; }));
    std::string metrics = run.get("/metrics");
    for (const char* family :
         {"# TYPE vant_calls_total counter", "# TYPE vant_tunnel_clients gauge",
          "# TYPE vant_tunnel_frames_total counter",
          "# TYPE vant_tunnel_broadcasts_dropped_total counter"}) {
        EXPECT_NE(metrics.find(family), std::string::npos) << family;
    }
    run.dir.write("metrics.txt", metrics);
    run.dir.write("check.sh", "exec /usr/bin/promtool check metrics < metrics.txt\n");
    Process check("/bin/sh", {"check.sh"}, run.dir.path(), "promtool");
    EXPECT_EQ(check.waitExit(60s), 0) << check.stdoutText() << check.stderrText();
}

// The page in headless Chromium, driven by Selenium from a Python script.
TEST(WebStatusEndToEndTest, ThePageShowsACallersLineBusyAndFreeAgain) {
    const std::string source = VANT_SOURCE_DIR;
    if (!std::ifstream("/usr/bin/python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    WebStatusRun run;
    ASSERT_TRUE(run.hostKnown());
    std::string url = "http://127.0.0.1:" + std::to_string(run.statusPort) + "/";
    Process check("/usr/bin/python3",
                  {source + "/tests/e2e/status_page_check.py", url, std::to_string(run.telnetPort),
                   run.dir.file("chromium-profile")},
                  run.dir.path(), "browser");
    int status = check.waitExit(180s);
    if (status == 77) {
        GTEST_SKIP() << check.stdoutText();
    }
    EXPECT_EQ(status, 0) << check.stdoutText() << check.stderrText();
}

}  // namespace
