#include "telnet/Gateway.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/BoardReport.h"
#include "console/ConsoleScreen.h"
#include "console/StatusBoard.h"
#include "core/GuardedFlag.h"
#include "core/Log.h"
#include "sap/SapAgent.h"
#include "support/Net.h"
#include "support/TempDir.h"
#include "support/TraceCapture.h"
#include "telnet/Loopback.h"

namespace {

using namespace std::chrono_literals;

const std::string kOffers(
    "\xff\xfb\x03\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00\xff\xfe\x01\xff\xfb\x01\xff\xfe\x07\xff\xfc"
    "\x07",
    24);
const std::string kGreeting = "VANT v0.2.8a Connected.\r\n";
const std::string kDown = "\r\nZELB is currently down.  Please try back later.\r\n";

bool noName(const sockaddr_storage&, char*, size_t) {
    return false;
}

std::atomic<bool> lookupMayFinish{false};
std::atomic<int> lookupsStarted{0};
bool slowName(const sockaddr_storage&, char* name, size_t size) {
    lookupsStarted++;
    while (!lookupMayFinish) {
        std::this_thread::sleep_for(1ms);
    }
    std::snprintf(name, size, "slow.example");
    return true;
}

// A Gateway with its own board, state file and a SAP agent that was never
// started, so it knows no host: every call meets the down notice.
struct Rig {
    explicit Rig(const TempDir& dir, PeerLookup lookup = &noName)
        : gateway(board, sap, screen, dir.file("vant.dat"), lookup) {}
    ~Rig() {
        lookupMayFinish = true;
        gateway.shutdown();
    }

    int start() {
        int result = gateway.init("127.0.0.1", 0);
        port = static_cast<uint16_t>(gateway.listenerPort());
        return result;
    }
    // Ticks until the client sees the end of the stream; what it received.
    std::string tickUntilClosed(TcpClient& client) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!client.closedByPeer() && std::chrono::steady_clock::now() < deadline) {
            gateway.tick();
            got += client.readUntilClosed(1ms);
        }
        return got;
    }
    // A tick waits for work first, so the condition is looked at before
    // each one: a tick after it already holds would wait for nothing.
    bool tickUntil(const std::function<bool()>& cond) {
        return eventually([&] {
            if (cond()) {
                return true;
            }
            gateway.tick();
            return cond();
        });
    }
    bool tickUntilGone() {
        return tickUntil(
            [&] { return gateway.sessionCount() == 0 && gateway.retiringCount() == 0; });
    }
    // One whole call: connect, be told the host is down, be hung up on.
    void call() {
        TcpClient client;
        ASSERT_TRUE(client.connect(port, 2s));
        ASSERT_EQ(tickUntilClosed(client), kOffers + kGreeting + kDown);
        ASSERT_TRUE(tickUntil([&] { return gateway.sessionCount() == 0; }));
    }

    StatusBoard board;
    Log log;
    SapAgent sap{log, boardReport(board)};
    GuardedFlag running{true};
    ConsoleScreen screen{board, running};
    Gateway gateway;
    uint16_t port = 0;
};

TEST(GatewayTest, CallWithoutHostGetsOffersGreetingDownNoticeAndIsClosed) {
    TempDir dir;
    Rig rig(dir);
    ASSERT_EQ(rig.start(), 0);
    EXPECT_EQ(rig.board.getTotalConnections(), 0);
    EXPECT_EQ(rig.board.getNextSession(), 1);

    TcpClient client;
    ASSERT_TRUE(client.connect(rig.port, 2s));
    client.send("typed ahead\r\n");
    EXPECT_EQ(rig.tickUntilClosed(client), kOffers + kGreeting + kDown);
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(rig.tickUntilGone());

    EXPECT_EQ(rig.board.getTotalConnections(), 1);
    EXPECT_EQ(rig.board.getNextSession(), 2);
    EXPECT_EQ(rig.board.getCallsLostDown(), 1);
    EXPECT_EQ(rig.board.getLastSession(), 1);
    // Nothing reached a host, so nothing is counted.
    EXPECT_EQ(rig.board.takeBytesIn(), 0u);
    EXPECT_EQ(rig.board.takeBytesOut(), 0u);
}

// A burst is taken at once, a bounded number per tick, each caller counted
// and numbered in the order it came.
TEST(GatewayTest, EveryWaitingCallerIsAcceptedUpToTheBoundPerTick) {
    TempDir dir;
    Rig rig(dir);
    ASSERT_EQ(rig.start(), 0);
    constexpr int kWaiting = 70;  // more than one tick takes
    std::vector<std::unique_ptr<TcpClient>> callers;
    for (int i = 0; i < kWaiting; i++) {
        callers.push_back(std::make_unique<TcpClient>());
        ASSERT_TRUE(callers.back()->connect(rig.port, 2s));
    }
    testing::internal::CaptureStdout();
    rig.gateway.tick();
    EXPECT_EQ(rig.board.getTotalConnections(), 64);
    EXPECT_EQ(rig.board.getNextSession(), 65);
    rig.gateway.tick();
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.board.getTotalConnections(), kWaiting);
    EXPECT_EQ(rig.board.getCallsLostDown(), kWaiting);
    size_t at = 0;
    for (int n = 1; n <= kWaiting; n++) {
        at = trace.find("[" + std::to_string(n) + "] Connection: 127.0.0.1\n", at);
        ASSERT_NE(at, std::string::npos) << "session " << n << " in order";
    }
    ASSERT_TRUE(rig.tickUntilGone());
    for (auto& caller : callers) {
        EXPECT_EQ(caller->readUntilClosed(2s), kOffers + kGreeting + kDown);
    }
}

TEST(GatewayTest, StateFileCarriesTheTotalAcrossRuns) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        size_t beforeSize;
        int calls;
        uint16_t totalAtStart;
        std::string after;
    };
    const Case cases[] = {
        {"first run", nullptr, 0, 3, 0, std::string("\x03\x00", 2)},
        {"continues", "\x03\x00", 2, 1, 3, std::string("\x04\x00", 2)},
        {"wraps at 16 bits", "\xff\xff", 2, 1, 65535, std::string("\x00\x00", 2)},
        {"high byte second", "\xff\x01", 2, 1, 0x01ff, std::string("\x00\x02", 2)},
        {"torn file counts as none", "\x07", 1, 1, 0, std::string("\x01\x00", 2)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.before) {
            dir.write("vant.dat", std::string(c.before, c.beforeSize));
        }
        {
            Rig rig(dir);
            ASSERT_EQ(rig.start(), 0) << c.name;
            EXPECT_EQ(rig.board.getTotalConnections(), c.totalAtStart) << c.name;
            EXPECT_EQ(rig.board.getNextSession(), 1) << c.name;
            for (int i = 0; i < c.calls; i++) {
                rig.call();
            }
            ASSERT_TRUE(rig.tickUntilGone());
            // Session numbers start again at 1 in every run.
            EXPECT_EQ(rig.board.getLastSession(), c.calls) << c.name;
        }
        EXPECT_EQ(dir.read("vant.dat"), c.after) << c.name;
        EXPECT_FALSE(dir.exists("vant.dat.tmp")) << c.name;
    }
}

// Where nothing can be made beside the count (here a directory stands in
// the way of the new file), the count is written over the old one instead
// of being lost.
TEST(GatewayTest, StateFileIsWrittenInPlaceWhenNoFileCanBeMadeBesideIt) {
    TempDir dir;
    dir.write("vant.dat", std::string("\x03\x00", 2));
    ASSERT_EQ(::mkdir(dir.file("vant.dat.tmp").c_str(), 0755), 0);
    {
        Rig rig(dir);
        ASSERT_EQ(rig.start(), 0);
        rig.call();
        ASSERT_TRUE(rig.tickUntilGone());
    }
    EXPECT_EQ(dir.read("vant.dat"), std::string("\x04\x00", 2));
}

// The temporary file's old name is a trap no more: a link planted there
// (here to /dev/full, which would fail the write) is not followed, the new
// count is stored, and the link is left as it was.
TEST(GatewayTest, StateFileNeverWritesThroughALinkBesideIt) {
    TempDir dir;
    dir.write("vant.dat", std::string("\x03\x00", 2));
    ASSERT_EQ(::symlink("/dev/full", dir.file("vant.dat.tmp").c_str()), 0);
    {
        Rig rig(dir);
        ASSERT_EQ(rig.start(), 0);
        rig.call();
        ASSERT_TRUE(rig.tickUntilGone());
    }
    EXPECT_EQ(dir.read("vant.dat"), std::string("\x04\x00", 2));
    struct stat left {};
    ASSERT_EQ(::lstat(dir.file("vant.dat.tmp").c_str(), &left), 0);
    EXPECT_TRUE(S_ISLNK(left.st_mode));
}

// A failed start writes back the count it read; a gateway that never
// started leaves the file alone.
TEST(GatewayTest, ListenerThatCannotBindKeepsTheStoredCount) {
    Loopback taken;
    TempDir dir;
    const std::string stored("\x05\x00\x09", 3);
    {
        dir.write("vant.dat", stored);
        Rig rig(dir);
        rig.gateway.tick();
    }
    EXPECT_EQ(dir.read("vant.dat"), stored);
    {
        Rig rig(dir);
        captureTrace();
        EXPECT_EQ(rig.gateway.init("127.0.0.1", taken.port), -1);
        EXPECT_EQ(capturedTrace(), "bind failed\nServer socket init failed\n");
        EXPECT_EQ(rig.board.getTotalConnections(), 5);
    }
    EXPECT_EQ(dir.read("vant.dat"), std::string("\x05\x00", 2));
}

// Closing a caller never waits for its reverse lookup: while the first
// caller's lookup hangs, later callers are still served, and the session
// is freed once the lookup lets go.
TEST(GatewayTest, HangingReverseLookupDoesNotHoldUpOtherCallers) {
    lookupMayFinish = false;
    lookupsStarted = 0;
    TempDir dir;
    Rig rig(dir, &slowName);
    ASSERT_EQ(rig.start(), 0);
    for (int i = 0; i < 3; i++) {
        rig.call();
        if (i == 0) {
            ASSERT_TRUE(eventually([] { return lookupsStarted > 0; }));
        }
    }
    EXPECT_EQ(rig.gateway.sessionCount(), 0);
    EXPECT_EQ(rig.gateway.retiringCount(), 3);
    EXPECT_EQ(rig.board.getLastSession(), 3);
    lookupMayFinish = true;
    EXPECT_TRUE(rig.tickUntilGone());
}

}  // namespace
