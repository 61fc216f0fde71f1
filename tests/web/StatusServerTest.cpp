#include "web/StatusServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "config/Config.h"
#include "console/StatusBoard.h"
#include "console/StatusHistory.h"
#include "core/Log.h"
#include "support/Eventually.h"
#include "support/Net.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// A status server on a free loopback port over a board of its own.
class StatusServerTest : public ::testing::Test {
  protected:
    void start(const StatusHttp::Limits& limits = {}) {
        StatusServer::Settings settings;
        settings.enabled = true;
        settings.port = 0;
        ASSERT_EQ(server.start(settings, limits), 0);
        ASSERT_GT(server.port(), 0);
    }
    std::unique_ptr<httplib::Client> client() {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server.port());
        c->set_connection_timeout(10);
        c->set_read_timeout(10);
        return c;
    }
    uint16_t port() { return static_cast<uint16_t>(server.port()); }

    StatusBoard board;
    Log log;
    StatusServer server{board, log};
};

TEST_F(StatusServerTest, ServesThePageTheJsonAndTheMetrics) {
    start();
    board.setLinePeer(2, "caller.example");
    board.setLineActive(2, 1);
    auto c = client();
    struct Case {
        const char* path;
        const char* type;
        const char* holds;
    };
    for (Case k :
         {Case{"/", "text/html; charset=utf-8", "id=\"grid\""},
          Case{"/status.json", "application/json", "\"caller.example\""},
          Case{"/metrics", "text/plain; version=0.0.4; charset=utf-8", "vant_lines_in_use 1\n"}}) {
        auto answer = c->Get(k.path);
        ASSERT_TRUE(answer) << k.path;
        EXPECT_EQ(answer->status, 200) << k.path;
        EXPECT_EQ(answer->get_header_value("Content-Type"), k.type) << k.path;
        EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store") << k.path;
        EXPECT_NE(answer->body.find(k.holds), std::string::npos) << k.path;
    }
    auto json = nlohmann::json::parse(c->Get("/status.json")->body);
    EXPECT_EQ(json["lines"][1]["state"], "busy");
    EXPECT_EQ(c->Get("/nothing-here")->status, 404);
}

// The history and the calls from the gateway's record, the tunnel from the
// network's report; without a record the answers are empty, not missing.
TEST_F(StatusServerTest, ServesTheHistoryTheCallsAndTheTunnel) {
    auto kept = std::make_unique<StatusHistory>();
    for (int64_t second = 1; second <= 5; ++second) {
        HistorySample sample;
        sample.time = 1800000000 + second;
        sample.linesInUse = static_cast<int32_t>(second);
        kept->samples.record(Clock::time_point(std::chrono::seconds(second)), sample);
    }
    CallSummary call;
    call.setAddress("192.0.2.7");
    call.end = CallEnd::Refused;
    kept->calls.add(call);
    server.setHistory(kept.get());
    server.setTunnelSource([] {
        TunnelStatus t;
        t.mode = TunnelStatus::Mode::Hub;
        t.clientCount = 3;
        return t;
    });
    start();
    auto c = client();
    auto history = nlohmann::json::parse(c->Get("/history.json")->body);
    EXPECT_EQ(history["lines_in_use"], nlohmann::json::parse("[1,2,3,4,5]"));
    auto newer = nlohmann::json::parse(c->Get("/history.json?since=1800000003")->body);
    EXPECT_EQ(newer["lines_in_use"], nlohmann::json::parse("[4,5]"));
    // A since that is no number is the whole hour.
    EXPECT_EQ(nlohmann::json::parse(c->Get("/history.json?since=x")->body)["time"].size(), 5u);
    auto calls = nlohmann::json::parse(c->Get("/calls.json")->body);
    EXPECT_EQ(calls["calls"][0]["ended"], "refused");
    EXPECT_EQ(calls["by_end"]["refused"], 1);
    auto status = nlohmann::json::parse(c->Get("/status.json")->body);
    EXPECT_EQ(status["calls_by_end"]["refused"], 1);
    EXPECT_EQ(status["tunnel"]["client_count"], 3);
    EXPECT_NE(c->Get("/metrics")->body.find("vant_calls_total{outcome=\"refused\"} 1\n"),
              std::string::npos);
    EXPECT_NE(c->Get("/metrics")->body.find("vant_tunnel_clients 3\n"), std::string::npos);
    server.stop();

    StatusServer bare{board, log};
    StatusServer::Settings settings;
    settings.enabled = true;
    settings.port = 0;
    ASSERT_EQ(bare.start(settings), 0);
    httplib::Client plain("127.0.0.1", bare.port());
    EXPECT_EQ(nlohmann::json::parse(plain.Get("/calls.json")->body)["calls"],
              nlohmann::json::array());
    EXPECT_EQ(nlohmann::json::parse(plain.Get("/history.json")->body)["time"],
              nlohmann::json::array());
}

// The page must not depend on anything from elsewhere.
TEST_F(StatusServerTest, ThePageIsSelfContained) {
    start();
    std::string page = client()->Get("/")->body;
    for (const char* outside : {"src=", "href=", "@import", "url(", "http://", "https://"}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    for (const char* answer : {"\"/status.json\"", "\"/history.json?since=\"", "\"/calls.json\""}) {
        EXPECT_NE(page.find(answer), std::string::npos) << answer;
    }
}

TEST_F(StatusServerTest, HeadAnswersWithoutABody) {
    start();
    auto answer = client()->Head("/status.json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(answer->body.empty());
}

TEST_F(StatusServerTest, NothingIsWritable) {
    start();
    auto c = client();
    std::vector<httplib::Result> answers;
    answers.push_back(c->Post("/status.json", "x", "text/plain"));
    answers.push_back(c->Put("/", "x", "text/plain"));
    answers.push_back(c->Patch("/metrics", "x", "text/plain"));
    answers.push_back(c->Delete("/status.json"));
    answers.push_back(c->Options("/"));
    for (auto& answer : answers) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 405);
        EXPECT_EQ(answer->get_header_value("Allow"), "GET, HEAD");
    }
}

// A raw request line that the library does not know is refused too.
TEST_F(StatusServerTest, AnUnknownMethodIsRefused) {
    start();
    TcpClient raw;
    ASSERT_TRUE(raw.connect(port(), 10s));
    raw.send("BREW /status.json HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string answer = raw.readUntil("\r\n", 10s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 4", 0), 0u) << answer;
}

// Connections beyond the workers are answered "503" at once instead of
// waiting, and the server serves again once a held one goes.
TEST_F(StatusServerTest, HeldConnectionsBeyondTheWorkersAreTurnedAway) {
    StatusHttp::Limits limits;
    limits.workers = 2;
    limits.lifetimeMs = 600000;
    limits.idleMs = 600000;
    start(limits);
    TcpClient held[2];
    for (TcpClient& h : held) {
        ASSERT_TRUE(h.connect(port(), 10s));
        h.send("GET /status.json HT");  // and nothing more
    }
    TcpClient third;
    ASSERT_TRUE(third.connect(port(), 10s));
    std::string answer = third.readUntilClosed(10s);
    EXPECT_TRUE(third.closedByPeer());
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;

    held[0].close();
    EXPECT_TRUE(eventually(
        [&] {
            auto ok = client()->Get("/metrics");
            return ok && ok->status == 200;
        },
        20s));
}

// Clients that each send a byte now and then, just inside the idle
// time-out, and come back as soon as their lifetime ends: from one
// address they hold no more than its share of the listener.
class Dribblers {
  public:
    Dribblers(uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this, port] { dribble(port); });
        }
    }
    ~Dribblers() {
        stopping = true;
        for (std::thread& t : threads) {
            t.join();
        }
    }
    // Dribblers that hold a connection the server took on.
    int held() const { return holding.load(); }

  private:
    void dribble(uint16_t port) {
        const std::string request = "GET /status.json HTTP/1.1\r\nX-Slow: ";
        while (!stopping) {
            TcpClient c;
            if (!c.connect(port, 10s)) {
                continue;
            }
            // A turned-away connection is answered at once; a held one
            // hears nothing while it dribbles.
            c.send(request.substr(0, 1));
            bool served = c.readBytes(1, 100ms).empty() && !c.closedByPeer();
            holding += served ? 1 : 0;
            for (size_t i = 1; served && !stopping && !c.closedByPeer(); ++i) {
                c.send(i < request.size() ? request.substr(i, 1) : "a");
                c.readBytes(1, 50ms);
            }
            holding -= served ? 1 : 0;
            if (!served) {
                std::this_thread::sleep_for(10ms);
            }
        }
    }

    std::atomic<bool> stopping{false};
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
};

// Slow clients from one address hold no more than their address's share,
// and a viewer from another address still gets the page every time.
TEST_F(StatusServerTest, DribblersFromOneAddressLeaveRoomForAViewerFromAnother) {
    StatusHttp::Limits limits;
    limits.lifetimeMs = 2000;
    limits.idleMs = 1000;
    start(limits);
    for (int dribbling : {4, limits.perAddress + 4}) {
        SCOPED_TRACE(std::to_string(dribbling) + " dribblers");
        Dribblers dribblers(port(), dribbling);
        int share = std::min(dribbling, limits.perAddress);
        ASSERT_TRUE(eventually([&] { return dribblers.held() == share; }, 10s))
            << dribblers.held() << " held";
        for (int probe = 0; probe < 10; ++probe) {
            TcpClient viewer;
            viewer.setSource("127.0.0.2");
            ASSERT_TRUE(viewer.connect(port(), 10s));
            viewer.send("GET /status.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            std::string answer = viewer.readUntilClosed(10s);
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u)
                << "probe " << probe << ": " << answer.substr(0, 40);
        }
        EXPECT_LE(dribblers.held(), limits.perAddress);
    }
}

// One byte just inside every idle time-out still ends at the lifetime.
TEST_F(StatusServerTest, ADribblingClientIsLetGoAtTheEndOfItsLifetime) {
    StatusHttp::Limits limits;
    limits.lifetimeMs = 300;
    limits.idleMs = 200;
    start(limits);
    TcpClient dribbler;
    ASSERT_TRUE(dribbler.connect(port(), 10s));
    const std::string request = "GET /status.json HTTP/1.1\r\nX-Slow: ";
    bool letGo = false;
    for (int i = 0; i < 2000 && !letGo; ++i) {
        dribbler.send(i < static_cast<int>(request.size()) ? request.substr(i, 1) : "a");
        dribbler.readBytes(1, 50ms);
        letGo = dribbler.closedByPeer();
    }
    EXPECT_TRUE(letGo);
}

// The library keeps every header line it is sent: a client that sends
// them without end is cut off once it has sent the connection's budget,
// long before its (here ten-minute) lifetime.
TEST_F(StatusServerTest, AnEndlessRequestHeadIsCutOffAtTheByteBudget) {
    StatusHttp::Limits limits;
    limits.lifetimeMs = 600000;
    limits.idleMs = 600000;
    limits.maxBytesIn = 8192;
    start(limits);
    TcpClient flood;
    ASSERT_TRUE(flood.connect(port(), 10s));
    flood.send("GET /status.json HTTP/1.1\r\n");
    const std::string header = "X-Filler: " + std::string(100, 'f') + "\r\n";
    bool cut = false;
    for (int i = 0; i < 100000 && !cut; ++i) {
        cut = !flood.send(header);
        if (!cut && i % 16 == 0) {
            flood.readBytes(1, 1ms);
            cut = flood.closedByPeer();
        }
    }
    EXPECT_TRUE(cut);
}

// Stopping cuts what clients hold instead of waiting out their lifetime
// (ten minutes here: a stop that waited would time the test out).
TEST_F(StatusServerTest, StopEndsHeldConnectionsAtOnce) {
    StatusHttp::Limits limits;
    limits.workers = 2;
    limits.lifetimeMs = 600000;
    limits.idleMs = 600000;
    start(limits);
    TcpClient held[3];
    for (TcpClient& h : held) {
        ASSERT_TRUE(h.connect(port(), 10s));
        h.send("GET / HTTP/1.1\r\n");
    }
    server.stop();
    EXPECT_FALSE(server.isListening());
    for (TcpClient& h : held) {
        h.readUntilClosed(10s);
        EXPECT_TRUE(h.closedByPeer());
    }
    TcpClient late;
    EXPECT_FALSE(late.connect(port(), 100ms));
}

// Answers read the board while its writers go on: every one is whole.
TEST_F(StatusServerTest, AnswersWhileTheBoardIsWrittenAreWhole) {
    start();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint16_t n = 0; !done; ++n) {
            board.setLinePeer(1 + n % 32, n % 2 ? "odd.example" : "even.example");
            board.setLineActive(1 + n % 32, n % 2);
            board.addBytesIn(n);
            board.setLastSap(n % 2 ? "ZELB" : "OTHER");
        }
    });
    auto c = client();
    for (int i = 0; i < 50; ++i) {
        auto answer = c->Get("/status.json");
        ASSERT_TRUE(answer);
        auto json = nlohmann::json::parse(answer->body);
        std::string last = json["sap"]["last_heard"];
        EXPECT_TRUE(last == "ZELB" || last == "OTHER" || last.empty()) << last;
    }
    done = true;
    writer.join();
}

TEST_F(StatusServerTest, APortInUseIsReportedAndLeavesItOff) {
    start();
    StatusBoard other;
    StatusServer second(other, log);
    StatusServer::Settings settings;
    settings.enabled = true;
    settings.port = server.port();
    EXPECT_EQ(second.start(settings), -1);
    EXPECT_FALSE(second.isListening());
    second.stop();
}

TEST(StatusSettingsTest, OffWithoutTheElementLoopbackWithoutAnAddress) {
    struct Case {
        const char* body;
        bool enabled;
        const char* address;
        int port;
    };
    for (Case c : {Case{"<Log Level=\"4\"/>", false, "127.0.0.1", 8023},
                   Case{"<Status/>", true, "127.0.0.1", 8023},
                   Case{"<Status Port=\"9000\"/>", true, "127.0.0.1", 9000},
                   Case{"<Status IP=\"0.0.0.0\" Port=\"8080\"/>", true, "0.0.0.0", 8080},
                   Case{"<Sub><Status Port=\"1\"/></Sub>", false, "127.0.0.1", 8023}}) {
        TempDir dir;
        dir.write("vant.conf.xml", std::string("<Vant>") + c.body + "</Vant>");
        Config config;
        ASSERT_EQ(config.load(dir.file("vant.conf.xml").c_str()), 0);
        StatusServer::Settings s = StatusServer::settingsFrom(config);
        EXPECT_EQ(s.enabled, c.enabled) << c.body;
        EXPECT_EQ(s.address, c.address) << c.body;
        EXPECT_EQ(s.port, c.port) << c.body;
    }
}

// The address the log gives is one a browser takes: an IPv6 one in
// brackets, so that the port does not read as part of it.
TEST(StatusLogTest, TheListeningLineIsAnAddressABrowserTakes) {
    struct Case {
        const char* ip;
        const char* shown;
    };
    for (Case c :
         {Case{"127.0.0.1", "Status: http://127.0.0.1:"}, Case{"::1", "Status: http://[::1]:"}}) {
        TempDir dir;
        dir.write("vant.conf.xml",
                  std::string("<Vant><Status IP=\"") + c.ip + "\" Port=\"0\"/></Vant>");
        Config config;
        ASSERT_EQ(config.load(dir.file("vant.conf.xml").c_str()), 0);
        Log log;
        ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
        log.setLevel(5);
        StatusBoard board;
        StatusServer server(board, log);
        server.start(config);
        EXPECT_TRUE(server.isListening()) << c.ip;
        server.stop();
        log.close();
        std::string text = dir.read("vant.log");
        EXPECT_NE(text.find(c.shown + std::to_string(server.port()) + "/"), std::string::npos)
            << text;
    }
}

// Port is a TCP port in decimal or nothing: the lenient integer reading
// would turn "80x" into 80 and "http" into 0, any free port.
TEST(StatusSettingsTest, APortIsReadAsDecimalDigitsUpTo65535) {
    struct Case {
        const char* text;
        int port;  // -1: not a TCP port
    };
    for (Case c :
         {Case{"8080", 8080}, Case{"0", 0}, Case{"65535", 65535}, Case{" 9000 ", 9000},
          Case{"00023", 23}, Case{"", -1}, Case{"  ", -1}, Case{"http", -1}, Case{"80x", -1},
          Case{"8 0", -1}, Case{"-1", -1}, Case{"+80", -1}, Case{"65536", -1}, Case{"000080", -1},
          Case{"99999999999", -1}, Case{"0x50", -1}, Case{"8.0", -1}}) {
        TempDir dir;
        dir.write("vant.conf.xml", std::string("<Vant><Status Port=\"") + c.text + "\"/></Vant>");
        Config config;
        ASSERT_EQ(config.load(dir.file("vant.conf.xml").c_str()), 0);
        StatusServer::Settings s = StatusServer::settingsFrom(config);
        EXPECT_TRUE(s.enabled) << c.text;
        EXPECT_EQ(s.portValid, c.port >= 0) << c.text;
        EXPECT_EQ(s.portText, c.text);
        if (c.port >= 0) {
            EXPECT_EQ(s.port, c.port) << c.text;
        }
    }
}

// A Port that is no TCP port is logged, and the gateway runs on without
// the listener instead of on a port nobody asked for.
TEST(StatusSettingsTest, ABadPortIsLoggedAndLeavesTheListenerOff) {
    for (const char* text : {"http", "65536", "-8023"}) {
        TempDir dir;
        dir.write("vant.conf.xml", std::string("<Vant><Status Port=\"") + text + "\"/></Vant>");
        Config config;
        ASSERT_EQ(config.load(dir.file("vant.conf.xml").c_str()), 0);
        Log log;
        ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
        StatusBoard board;
        StatusServer server(board, log);
        server.start(config);
        EXPECT_FALSE(server.isListening()) << text;
        std::string logged = dir.read("vant.log");
        EXPECT_NE(logged.find(std::string(" ERROR: Status: Port \"") + text +
                              "\" is not a TCP port (0 to 65535); running without it\n"),
                  std::string::npos)
            << logged;
        server.stop();
    }
}

}  // namespace
