#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HeldConnections.h"
#include "e2e/CircuitRun.h"
#include "support/Eventually.h"
#include "support/ProcessStats.h"

namespace {

using namespace std::chrono_literals;

// The whole system with the web door on a loopback port, and the status
// page beside it to see the calls.
class WebDoorRun : public CircuitRun {
  public:
    explicit WebDoorRun(const std::string& webAttributes = "", const std::string& more = "")
        : WebDoorRun(freeTcpPort(), freeTcpPort(), webAttributes, more) {}

    // The scripted WebSocket client's call: its exit status (77: skipped).
    int scriptedCall(const std::vector<std::string>& options = {},
                     const std::string& scheme = "ws") {
        std::vector<std::string> args = {
            std::string(VANT_SOURCE_DIR) + "/tests/e2e/web_call_check.py",
            scheme + "://127.0.0.1:" + std::to_string(webPort) + "/call"};
        args.insert(args.end(), options.begin(), options.end());
        script = std::make_unique<Process>("/usr/bin/python3", args, dir.path(),
                                           "webcall" + std::to_string(++scripts));
        return script->waitExit(120s);
    }
    std::string scriptOutput() { return script ? script->stdoutText() + script->stderrText() : ""; }
    std::string status(const std::string& path) {
        TcpClient http;
        if (!http.connect(statusPort, 10s)) {
            return "";
        }
        http.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return http.readUntilClosed(10s);
    }
    std::string log() {
        std::ifstream in(dir.file("vant.log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    uint16_t webPort;
    uint16_t statusPort;
    std::unique_ptr<Process> script;
    int scripts = 0;

  private:
    WebDoorRun(uint16_t web, uint16_t statusAt, const std::string& webAttributes,
               const std::string& more)
        : CircuitRun({}, 0,
                     "\n  <Server Type=\"Web\" IP=\"127.0.0.1\" Port=\"" + std::to_string(web) +
                         "\" " + webAttributes + "/>\n  <Status Port=\"" +
                         std::to_string(statusAt) + "\"/>" + more),
          webPort(web),
          statusPort(statusAt) {}
};

bool haveWebSocketClient() {
    return std::system("/usr/bin/python3 -c 'import websocket' 2>/dev/null") == 0;
}

#define REQUIRE_WEBSOCKET_CLIENT()                                                      \
    if (!haveWebSocketClient()) {                                                       \
        GTEST_SKIP() << "websocket-client for Python is not installed (Debian package " \
                        "python3-websocket)";                                           \
    }

// A whole call: greeting, line, `send 20000` byte for byte, a sink's CRC,
// and the call counted, recorded and shown as a web caller's.
TEST(WebDoorEndToEndTest, AWebSocketCallerMakesAWholeCallThroughTheHost) {
    REQUIRE_WEBSOCKET_CLIENT();
    WebDoorRun run;
    ASSERT_TRUE(run.hostKnown());
    ASSERT_TRUE(
        run.vant->waitForOutput("Web: http://127.0.0.1:" + std::to_string(run.webPort) + "/", 10s));
    EXPECT_EQ(run.scriptedCall(), 0) << run.scriptOutput();
    EXPECT_TRUE(eventually([&] {
        return run.log().find("Call ended: 127.0.0.1 by web, line 1") != std::string::npos;
    })) << run.log();
    EXPECT_NE(run.log().find("[1] Call from 127.0.0.1 by web on line 1"), std::string::npos);
    std::string metrics = run.status("/metrics");
    EXPECT_NE(metrics.find("vant_sessions_started_total 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("kind=\"web\""), std::string::npos) << metrics;
    // Counted in vant.dat as every caller is.
    run.vant->signal(SIGTERM);
    EXPECT_EQ(run.vant->waitExit(20s), 0);
    EXPECT_TRUE(run.dir.exists("vant.dat"));
}

TEST(WebDoorEndToEndTest, TheStatusShowsAWebCallerOnItsLine) {
    REQUIRE_WEBSOCKET_CLIENT();
    WebDoorRun run;
    ASSERT_TRUE(run.hostKnown());
    // A caller that stays: the script's brief call, held by a second one
    // started in the background would need threads; a raw client does.
    TcpClient browser;
    ASSERT_TRUE(browser.connect(run.webPort, 10s));
    browser.send(
        "GET /call HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_EQ(browser.readUntil("\r\n\r\n", 10s).rfind("HTTP/1.1 101", 0), 0u);
    EXPECT_NE(browser.readUntil("echoed.\r\n", 10s), "");
    EXPECT_TRUE(eventually([&] {
        std::string json = run.status("/status.json");
        return json.find("\"kind\":\"web\"") != std::string::npos &&
               json.find("\"address\":\"127.0.0.1\"") != std::string::npos;
    })) << run.status("/status.json");
}

// The host's page, in headless Chromium: put through to a line, the banner
// read from window.term, the code page's box-drawing and block characters
// drawn in their ANSI colours, and a screenshot of it kept in the run's
// directory (docs/web-call.png is one).
TEST(WebDoorEndToEndTest, ThePageInABrowserCallsAndDrawsTheCodePage) {
    if (!std::ifstream("/usr/bin/python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    WebDoorRun run;
    ASSERT_TRUE(run.hostKnown());
    std::string url = "http://127.0.0.1:" + std::to_string(run.webPort) + "/";
    Process check("/usr/bin/python3",
                  {std::string(VANT_SOURCE_DIR) + "/tests/e2e/web_page_check.py", url,
                   run.dir.file("chromium-profile"), run.dir.file("web-call.png")},
                  run.dir.path(), "browser");
    int status = check.waitExit(180s);
    if (status == 77) {
        GTEST_SKIP() << check.stdoutText();
    }
    EXPECT_EQ(status, 0) << check.stdoutText() << check.stderrText();
    EXPECT_TRUE(run.dir.exists("web-call.png"));
    // Two calls: the first and the one called again.
    EXPECT_TRUE(eventually([&] { return CircuitRun::count(run.log(), "by web on line") == 2; }))
        << run.log();
}

// Behind a reverse proxy on this machine: the records name the caller the
// proxy names; without TrustProxy the same header is ignored.
TEST(WebDoorEndToEndTest, ATrustedProxyNamesTheCallerInTheRecords) {
    REQUIRE_WEBSOCKET_CLIENT();
    for (bool trusted : {true, false}) {
        WebDoorRun run(trusted ? "TrustProxy=\"127.0.0.1 ::1\"" : "");
        ASSERT_TRUE(run.hostKnown());
        EXPECT_EQ(run.scriptedCall({"--brief", "--header", "X-Forwarded-For: 203.0.113.9"}), 0)
            << run.scriptOutput();
        const char* seen = trusted ? "Call from 203.0.113.9 by web" : "Call from 127.0.0.1 by web";
        EXPECT_TRUE(eventually([&] { return run.log().find(seen) != std::string::npos; }))
            << run.log();
    }
}

// The Callers lists apply to a web caller as to any: a denied address is
// turned away before it is counted or greeted.
TEST(WebDoorEndToEndTest, TheCallersListsHoldForWebCallers) {
    REQUIRE_WEBSOCKET_CLIENT();
    WebDoorRun run("", "\n  <Callers Deny=\"127.0.0.0/8\"/>");
    ASSERT_TRUE(run.hostKnown());
    EXPECT_NE(run.scriptedCall({"--brief"}), 0);
    EXPECT_TRUE(eventually([&] {
        return run.log().find("Web: Refused caller 127.0.0.1") != std::string::npos;
    })) << run.log();
    EXPECT_EQ(run.log().find("by web on line"), std::string::npos);
}

// HTTPS and WSS with the Certificate and Key given.
TEST(WebDoorEndToEndTest, CertificateAndKeyServeTheCallOverTls) {
    REQUIRE_WEBSOCKET_CLIENT();
    if (!std::ifstream("/usr/bin/openssl")) {
        GTEST_SKIP() << "openssl is not installed (Debian package openssl)";
    }
    TempDir keys;
    std::string make =
        "/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " +
        keys.file("key.pem") + " -out " + keys.file("cert.pem") + " 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    WebDoorRun run("Certificate=\"" + keys.file("cert.pem") + "\" Key=\"" + keys.file("key.pem") +
                   "\"");
    ASSERT_TRUE(run.hostKnown());
    ASSERT_TRUE(run.vant->waitForOutput("Web: https://127.0.0.1:", 10s)) << run.vant->stdoutText();
    EXPECT_EQ(run.scriptedCall({"--brief", "--insecure"}, "wss"), 0) << run.scriptOutput();
    // Plain HTTP on the TLS port is not answered as a page.
    TcpClient plain;
    ASSERT_TRUE(plain.connect(run.webPort, 10s));
    plain.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(plain.readUntilClosed(10s).find("<html"), std::string::npos);
}

// A thousand sockets at the web door, half silent and half dribbling a
// request head: a telnet caller and a web caller still get a line, and the
// gateway's descriptors come back once the crowd is gone.
TEST(WebDoorEndToEndTest, ACrowdAtTheWebDoorStopsNoCallerAndLeavesNothingBehind) {
    REQUIRE_WEBSOCKET_CLIENT();
    constexpr int kCrowd = 1000;
    long limit = ProcessStats::raiseOpenFileLimit(4096);
    if (limit < kCrowd + 256) {
        GTEST_SKIP() << "this test opens " << kCrowd << " connections; the descriptor limit is "
                     << limit;
    }
    WebDoorRun run;
    ASSERT_TRUE(run.hostKnown());
    ASSERT_TRUE(run.vant->waitForOutput("Web: http://", 10s));
    const int before = ProcessStats::openDescriptors(run.vant->pid());
    {
        HeldConnections crowd(run.webPort, kCrowd, 50ms);
        ASSERT_TRUE(eventually([&] { return crowd.passes() >= 20; }, 30s));
        TcpClient telnet;
        std::string connected;
        run.call(telnet, &connected);
        EXPECT_EQ(connected.rfind("Connected to ZELB line ", 0), 0u) << connected;
        // The crowd comes from 127.0.0.1 as the web caller does; the
        // per-address bound on connections not yet calls still leaves it
        // room, as the crowd's are cut at their deadlines and refused at
        // once beyond the bound.
        int during = ProcessStats::openDescriptors(run.vant->pid());
        EXPECT_LE(during, before + 64) << "before the crowd: " << before;
    }
    EXPECT_EQ(run.scriptedCall({"--brief"}), 0) << run.scriptOutput();
    EXPECT_TRUE(eventually(
        [&] { return ProcessStats::openDescriptors(run.vant->pid()) <= before + 2; }, 20s))
        << ProcessStats::openDescriptors(run.vant->pid()) << " descriptors, " << before
        << " before";
}

TEST(WebDoorEndToEndTest, OffWithoutTheElement) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    EXPECT_EQ(run.vant->stdoutText().find("Web:"), std::string::npos);
}

}  // namespace
