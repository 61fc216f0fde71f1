#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/BoardReport.h"
#include "console/ConsoleScreen.h"
#include "console/StatusBoard.h"
#include "core/GuardedFlag.h"
#include "core/Log.h"
#include "core/OperatingSystem.h"
#include "ipxnet/IpxNetwork.h"
#include "ipxnet/ProcessNetwork.h"
#include "sap/SapAgent.h"
#include "support/FakeHost.h"
#include "support/Net.h"
#include "support/SetClock.h"
#include "support/TempDir.h"
#include "support/TestHub.h"
#include "support/TraceCapture.h"
#include "telnet/CallerPolicy.h"
#include "telnet/Gateway.h"
#include "telnet/Loopback.h"

namespace {

using namespace std::chrono_literals;
using Bytes = FakeHost::Bytes;

const std::string kOffers(
    "\xff\xfb\x03\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00\xff\xfe\x01\xff\xfb\x01\xff\xfe\x07\xff\xfc"
    "\x07",
    24);
const std::string kGreeting = "VANT v0.2.8a Connected.\r\n";

constexpr uint8_t kAccept = 1, kControl = 4, kData = 5, kRequest = 0;

bool noName(const sockaddr_storage&, char*, size_t) {
    return false;
}

// A Gateway on this process's own IPX hub, with a fake host that has joined
// the hub and advertised itself, ticked on a thread of its own as the main
// loop would. The ticking thread publishes the session counts after every
// tick, so the test reads them without touching the Gateway.
class GatewayHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // As at start-up: the SAP endpoint's socket options depend on it.
        identifyOs();
        std::string error;
        uint16_t hubPort = startTestHub(error);
        ASSERT_NE(hubPort, 0) << error;
        host = std::make_unique<FakeHost>(hubPort);
        ASSERT_TRUE(host->join());
        ASSERT_EQ(sap.init(), 0);
        IpxAddress found;
        ASSERT_TRUE(eventually([&] {
            host->advertise("ZELB");
            return sap.findServer("ZELB", &found);
        }));
        ASSERT_EQ(log.open(logDir.file("vant.log").c_str()), 0);
        gateway.setLog(&log);
        CallerPolicy callers;
        ASSERT_TRUE(callers.configure(nullptr, nullptr, maxPerAddress, error)) << error;
        gateway.setCallerPolicy(callers);
        ASSERT_EQ(gateway.init(listenAddress, 0), 0);
        port = static_cast<uint16_t>(gateway.listenerPort());
        ticker = std::thread([this] {
            while (!stopTicking) {
                gateway.tick();
                sessions = gateway.sessionCount();
                retiring = gateway.retiringCount();
                ticks++;
            }
        });
    }
    void TearDown() override {
        stopTicking = true;
        gateway.wakeup().signal();
        if (ticker.joinable()) {
            ticker.join();
        }
        gateway.shutdown();
        sap.shutdown();
        ProcessNetwork::stop();
    }

    // The next connection request, answered with an accept on `line`.
    void acceptNextCall(uint8_t line) {
        auto request = host->waitFor(kRequest);
        ASSERT_TRUE(request);
        // With the confirmation of the gateway's control, as a host sends
        // it once that control is in: the gateway does not send it again.
        host->send(
            FakeHost::join({FakeHost::accept(1, line, 1), FakeHost::control(1, line, 0xE0, 1)}));
    }

    // A caller put through to `line` and shown there in use.
    bool callOnLine(TcpClient& caller, uint8_t line) {
        if (!caller.connect(port, 2s)) {
            return false;
        }
        acceptNextCall(line);
        std::string tail = "line " + std::to_string(line) + "\r\n";
        caller.readUntil(tail, 5s);
        return eventually([&] { return lineActive(line) == 1; });
    }

    // The log's messages, without their time stamps, and with a call's
    // length shown as 0:00:00: a call of the tests lasts under a second
    // but may run over one, and what the length reads is CallRecord's to
    // test on its own clock.
    std::vector<std::string> logged() {
        std::vector<std::string> out;
        std::string text = logDir.read("vant.log");
        const std::regex length(", [0-9]+:[0-9]{2}:[0-9]{2}, ");
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string message = text.substr(std::min(at + 16, end), end - std::min(at + 16, end));
            out.push_back(std::regex_replace(message, length, ", 0:00:00, "));
        }
        return out;
    }
    bool loggedSoon(const std::string& message) {
        return eventually([&] {
            auto lines = logged();
            return std::find(lines.begin(), lines.end(), message) != lines.end();
        });
    }

    int lineActive(int line) {
        board.lockForDrawing();
        int32_t value = board.getLineActive(line - 1);
        board.unlockAfterDrawing();
        return value;
    }

    const char* listenAddress = "127.0.0.1";
    const char* maxPerAddress = nullptr;
    TempDir logDir;
    StatusBoard board;
    Log log;
    SapAgent sap{log, boardReport(board)};
    GuardedFlag running{true};
    ConsoleScreen screen{board, running};
    Gateway gateway{board, sap, screen, "/dev/null/vant.dat", &noName};
    std::unique_ptr<FakeHost> host;
    uint16_t port = 0;
    std::thread ticker;
    std::atomic<bool> stopTicking{false};
    std::atomic<int> sessions{0};
    std::atomic<int> retiring{0};
    std::atomic<uint64_t> ticks{0};

    // Until a whole tick has begun and ended after this call, so that what
    // the ticker publishes reflects what happened before it.
    bool aTickGoesBy() {
        uint64_t from = ticks.load();
        return eventually([&] { return ticks.load() >= from + 2; });
    }
};

TEST_F(GatewayHostTest, BusyNoticeReachesTheCallerBeforeTheCloseAndTheCallIsCounted) {
    auto lostBusy = [this] {
        board.lockForDrawing();
        int value = board.getCallsLostBusy();
        board.unlockAfterDrawing();
        return value;
    };
    for (int call = 1; call <= 2; call++) {
        TcpClient caller;
        ASSERT_TRUE(caller.connect(port, 2s));
        acceptNextCall(0);
        EXPECT_EQ(
            caller.readUntilClosed(5s),
            kOffers + kGreeting + "ZELB is currently busy, please call back again later.\r\n");
        EXPECT_TRUE(caller.closedByPeer());
        // The close can come in the pass that took the call, before the
        // ticker published the session at all.
        ASSERT_TRUE(aTickGoesBy());
        EXPECT_TRUE(eventually([&] { return sessions == 0; }));
        EXPECT_EQ(lostBusy(), call) << "once a call, however long its session lasts";
    }
}

// The controls after a hang-up are spaced by the program's clock, one a
// millisecond: held still, it lets one go; each millisecond on, one more;
// after the eleventh the circuit is closed from this side.
TEST_F(GatewayHostTest, HangUpControlsAreSpacedOneMillisecondApartOnTheProgramClock) {
    TcpClient caller;
    ASSERT_TRUE(callOnLine(caller, 3));
    SetClock clock(SetClock::currentSecond() + 1);
    // A pass that read the free clock before it was set could see the
    // hang-up and space its controls by that reading: let one go by.
    ASSERT_TRUE(aTickGoesBy());
    auto controls = [&] {
        int n = 0;
        while (auto packet = host->nextPacket(100ms)) {
            n += packet->type == kControl && packet->payload == Bytes{0, 0} ? 1 : 0;
        }
        return n;
    };
    caller.close();
    EXPECT_EQ(controls(), 1) << "the first at once, the next only once the clock has moved";
    for (int sent = 2; sent <= 11; sent++) {
        clock.step(1ms);
        EXPECT_EQ(controls(), 1) << "control " << sent;
    }
    EXPECT_EQ(sessions.load(), 1) << "closed before its time";
    clock.step(1ms);
    EXPECT_TRUE(eventually([&] { return sessions.load() == 0; }));
    EXPECT_EQ(controls(), 0) << "nothing after the close";
}

// The host restarted at a new address without withdrawing its old one: the
// first caller waits for the old record and is told the host is down; that
// record is then set aside, and the next caller reaches the host at once.
TEST_F(GatewayHostTest, AfterAHostRestartAtMostOneCallerWaitsForTheOldAddress) {
    gateway.setConnectTimeout(300ms);
    FakeHost restarted(ProcessNetwork::current()->localEndpoint().port);
    ASSERT_TRUE(restarted.join());
    restarted.advertise("ZELB");
    ASSERT_TRUE(eventually([&] {
        board.lockForDrawing();
        int known = board.getSapServerCount();
        board.unlockAfterDrawing();
        return known == 2;
    }));
    TcpClient waited;
    ASSERT_TRUE(waited.connect(port, 2s));
    ASSERT_TRUE(host->waitFor(kRequest)) << "the old record is still the first";
    EXPECT_EQ(waited.readUntilClosed(5s),
              kOffers + kGreeting + "\r\nZELB is currently down.  Please try back later.\r\n");
    for (int call = 0; call < 3; call++) {
        TcpClient next;
        ASSERT_TRUE(next.connect(port, 2s));
        auto request = restarted.waitFor(kRequest);
        ASSERT_TRUE(request) << "call " << call << " goes to the host where it is now";
        restarted.send(FakeHost::accept(1, static_cast<uint8_t>(call + 1), 1));
        EXPECT_NE(next.readUntil("line", 5s).find("Connected to ZELB line"), std::string::npos);
    }
    EXPECT_TRUE(host->quietFor(200ms)) << "nobody else was sent to the old address";
}

// A host that goes silent while the caller's typing waits on it: a minute
// on the program's clock later the caller hears the down notice and is
// hung up, the line is free, vant.log says why, and the host's record is
// not set aside (only an unanswered request does that).
TEST_F(GatewayHostTest, HostThatStopsAnsweringEndsTheCallAfterAMinute) {
    TcpClient caller;
    ASSERT_TRUE(callOnLine(caller, 3));
    SetClock clock(SetClock::currentSecond() + 1);
    ASSERT_TRUE(aTickGoesBy());
    caller.send("typed");
    ASSERT_TRUE(host->waitFor(kData));
    clock += 59;
    ASSERT_TRUE(aTickGoesBy());
    EXPECT_EQ(lineActive(3), 1) << "given up before a minute";
    clock += 1;
    EXPECT_EQ(caller.readUntilClosed(5s),
              "\r\nZELB is currently down.  Please try back later.\r\n");
    EXPECT_TRUE(eventually([&] { return sessions.load() == 0; }));
    EXPECT_EQ(lineActive(3), 0);
    EXPECT_TRUE(loggedSoon(
        "[1] Call ended: 127.0.0.1 by telnet, line 3, 0:00:00, 5 bytes in, 77 bytes out, "
        "host stopped answering"))
        << logDir.read("vant.log");
    TcpClient next;
    ASSERT_TRUE(next.connect(port, 2s));
    EXPECT_TRUE(host->waitFor(kRequest)) << "the host is still the one to call";
}

// The host never answers the hang-up: it is told eleven times, once a
// tick, and then the circuit is closed from this side.
TEST_F(GatewayHostTest, CallerHangUpIsToldToTheHostElevenTimes) {
    TcpClient caller;
    ASSERT_TRUE(caller.connect(port, 2s));
    acceptNextCall(3);
    caller.readUntil("line 3\r\n", 5s);
    // Bytes both ways, 0xFF escaped on each side.
    caller.send("hi\xff\xff");
    auto data = host->waitFor(kData);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->payload, (Bytes{'h', 'i', 0xFF}));
    host->send(FakeHost::data(1, 3, Bytes{'o', 0xFF, 'k'}));
    EXPECT_EQ(caller.readBytes(4, 5s), "o\xff\xffk");

    // The trace line is printed as each control is queued; a control the
    // worker had not sent yet when the circuit closed never reaches the wire.
    captureTrace();
    caller.close();
    int disconnects = 0;
    while (auto packet = host->nextPacket(1s)) {
        if (packet->type == kControl && packet->payload == Bytes{0, 0}) {
            disconnects++;
        }
    }
    std::string trace = capturedTrace();
    EXPECT_GE(disconnects, 1);
    EXPECT_LE(disconnects, 11);
    int queued = 0;
    for (size_t at = 0; (at = trace.find("Circuit Control 00, ACK: 00\n", at)) != std::string::npos;
         at++) {
        queued++;
    }
    EXPECT_EQ(queued, 11);
    EXPECT_TRUE(eventually([&] { return sessions == 0; }));
}

// A circuit that fails raises no change of its own; its line must still be
// shown free once the call has ended.
TEST_F(GatewayHostTest, LineIsShownFreeAfterTheCircuitFails) {
    TcpClient caller;
    ASSERT_TRUE(callOnLine(caller, 2));
    host->send(Bytes{});  // an empty datagram from the host fails the circuit
    caller.readUntilClosed(10s);
    EXPECT_TRUE(caller.closedByPeer());
    EXPECT_TRUE(eventually([&] { return sessions == 0; }));
    EXPECT_EQ(lineActive(2), 0);
}

// The host gives a line to the next caller as soon as the one who had it
// hangs up, while that session is still telling the host goodbye: the line
// stays shown in use for the new call.
TEST_F(GatewayHostTest, LineHandedOnWhileTheOldCallWindsDownStaysShownInUse) {
    TcpClient first;
    ASSERT_TRUE(callOnLine(first, 3));

    TcpClient second;
    ASSERT_TRUE(second.connect(port, 2s));
    ASSERT_TRUE(host->waitFor(kRequest));
    IpxAddress secondCircuit = host->circuit();
    first.close();
    bool told = false;
    while (!told) {
        auto packet = host->nextPacket();
        ASSERT_TRUE(packet);
        told = packet->type == kControl && packet->payload == Bytes{0, 0};
    }
    host->peer().sendTo(secondCircuit, FakeHost::kSocket, FakeHost::accept(1, 3, 1));
    EXPECT_EQ(second.readUntil("line 3\r\n", 5s),
              kOffers + kGreeting + "Connected to ZELB line 3\r\n");
    ASSERT_TRUE(eventually([&] { return sessions == 1; }));
    EXPECT_EQ(lineActive(3), 1);
}

// A host that accepts the call once more, on another line: the display
// follows it, and the first line is not left shown in use for good.
// A host that took a repeat of the request for a new call accepts it on a
// second line: the call stays where it is, and the second line is handed
// back to the host at once instead of being held for nobody.
TEST_F(GatewayHostTest, CallAcceptedAgainOnAnotherLineGivesThatLineBack) {
    TcpClient caller;
    ASSERT_TRUE(callOnLine(caller, 3));
    host->send(FakeHost::accept(2, 5, 1));
    std::optional<FakeCirx> control;
    do {  // past the control that confirmed line 3
        control = host->waitFor(kControl);
    } while (control && control->circuit != 5);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->bytes[8], 0x00) << "a disconnect";
    host->send(FakeHost::control(2, 5, 0x00, 1));
    host->send(FakeHost::data(1, 3, Bytes{'s', 't', 'i', 'l', 'l'}));
    EXPECT_EQ(caller.readUntil("still", 5s), "still");
    EXPECT_EQ(lineActive(3), 1);
    EXPECT_EQ(lineActive(5), 0);
    caller.close();
    EXPECT_TRUE(eventually([&] { return sessions == 0; }));
    EXPECT_EQ(lineActive(3), 0);
}

// A caller who stops reading while the host pours out screen after screen
// holds up no one: the host is held back for that call alone, a second
// caller is served meanwhile, and the stuck call still winds down once the
// caller hangs up.
TEST_F(GatewayHostTest, CallerThatStopsReadingDoesNotHoldUpOthers) {
    Loopback raw;  // only for its small-window client helper
    raw.port = port;
    int stuck = raw.connectRaw(2048);
    ASSERT_GE(stuck, 0);
    acceptNextCall(1);
    // Until the host is held back (an ACK does not come), or 5.7 MB went
    // out: more than the sockets between us can hold.
    Bytes screenful(1400, 'x');
    int acked = 0;
    for (uint16_t seq = 1; seq <= 4096; seq++) {
        host->send(FakeHost::data(seq, 1, screenful));
        if (!host->waitFor(2, 500ms)) {
            break;
        }
        acked++;
    }
    ASSERT_GT(acked, 100);

    TcpClient next;
    ASSERT_TRUE(next.connect(port, 2s));
    acceptNextCall(2);
    EXPECT_EQ(next.readUntil("line 2\r\n", 5s),
              kOffers + kGreeting + "Connected to ZELB line 2\r\n");

    // It hangs up its sending side only; it still never reads.
    ::shutdown(stuck, SHUT_WR);
    EXPECT_TRUE(eventually([&] { return sessions == 1; }));
    next.close();
    EXPECT_TRUE(eventually([&] { return sessions == 0 && retiring == 0; }, 15s));
    ::close(stuck);
}

// The log's record of calls: a call on a line with bytes both ways that
// the caller ends, one the host ends, one turned away busy. The bytes out
// include the circuit's own "Connected to ZELB line" notice, as the
// caller received them (before 0xFF doubling); the bytes in are the data
// bytes the host got.
TEST_F(GatewayHostTest, EveryCallIsRecordedInTheLogAtItsStartAndEnd) {
    const std::string connected3 = "Connected to ZELB line 3\r\n";
    {
        TcpClient caller;
        ASSERT_TRUE(caller.connect(port, 2s));
        acceptNextCall(3);
        caller.readUntil("line 3\r\n", 5s);
        EXPECT_TRUE(loggedSoon("[1] Call from 127.0.0.1 by telnet on line 3"));
        caller.send("hi\xff\xff");
        ASSERT_TRUE(host->waitFor(kData));
        host->send(FakeHost::data(1, 3, Bytes{'o', 0xFF, 'k'}));
        EXPECT_EQ(caller.readBytes(4, 5s), "o\xff\xffk");
        caller.close();
        EXPECT_TRUE(
            loggedSoon("[1] Call ended: 127.0.0.1 by telnet, line 3, 0:00:00, 3 bytes in, " +
                       std::to_string(connected3.size() + 3) + " bytes out, caller hung up"))
            << logDir.read("vant.log");
    }
    {
        TcpClient caller;
        ASSERT_TRUE(callOnLine(caller, 2));
        host->send(FakeHost::control(2, 2, 0x00, 0));
        caller.readUntilClosed(5s);
        EXPECT_TRUE(loggedSoon("[2] Call from 127.0.0.1 by telnet on line 2"));
        EXPECT_TRUE(
            loggedSoon("[2] Call ended: 127.0.0.1 by telnet, line 2, 0:00:00, 0 bytes in, 26 bytes "
                       "out, host hung up"))
            << logDir.read("vant.log");
    }
    {
        TcpClient caller;
        ASSERT_TRUE(caller.connect(port, 2s));
        acceptNextCall(0);
        caller.readUntilClosed(5s);
        EXPECT_TRUE(loggedSoon("[3] Call from 127.0.0.1 by telnet: ZELB busy"));
        EXPECT_TRUE(
            loggedSoon("[3] Call ended: 127.0.0.1 by telnet, 0:00:00, 0 bytes in, 55 bytes out, "
                       "host did not take the call"))
            << logDir.read("vant.log");
    }
}

// A caller who hangs up before the host answers, and one still on the line
// when the gateway shuts down.
TEST_F(GatewayHostTest, CallsThatNeverGotALineOrOutlastTheGatewayAreRecordedToo) {
    {
        TcpClient caller;
        ASSERT_TRUE(caller.connect(port, 2s));
        ASSERT_TRUE(host->waitFor(kRequest));
        caller.close();
        EXPECT_TRUE(loggedSoon("[1] Call from 127.0.0.1 by telnet: hung up before ZELB answered"));
        EXPECT_TRUE(
            loggedSoon("[1] Call ended: 127.0.0.1 by telnet, 0:00:00, 0 bytes in, 0 bytes out, "
                       "caller hung up"))
            << logDir.read("vant.log");
    }
    TcpClient caller;
    ASSERT_TRUE(callOnLine(caller, 5));
    stopTicking = true;
    ticker.join();
    gateway.shutdown();
    auto lines = logged();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "[2] Call ended: 127.0.0.1 by telnet, line 5, 0:00:00, 0 bytes in, 26 bytes out, "
                  "VANT shut down"),
        lines.end())
        << logDir.read("vant.log");
}

// One call more than the caller's address may hold is turned away by VANT
// itself, before any host is asked, and its record says so rather than
// blaming the host.
class GatewayHostLimitTest : public GatewayHostTest {
  protected:
    void SetUp() override {
        maxPerAddress = "1";
        GatewayHostTest::SetUp();
    }
};

TEST_F(GatewayHostLimitTest, ACallOverTheAddressLimitIsRecordedAsRefusedByVant) {
    TcpClient first;
    ASSERT_TRUE(callOnLine(first, 4));
    TcpClient second;
    ASSERT_TRUE(second.connect(port, 2s));
    EXPECT_EQ(second.readUntilClosed(5s),
              kOffers + kGreeting + "ZELB is currently busy, please call back again later.\r\n");
    EXPECT_TRUE(
        loggedSoon("[2] Call from 127.0.0.1 by telnet: refused, too many calls from this address"))
        << logDir.read("vant.log");
    EXPECT_TRUE(loggedSoon(
        "[2] Call ended: 127.0.0.1 by telnet, 0:00:00, 0 bytes in, 0 bytes out, refused: too "
        "many calls from this address"))
        << logDir.read("vant.log");
}

// A dual-stack listener: an IPv6 caller is put through, shown on its line
// and logged by its IPv6 address; an IPv4 caller reads as on an IPv4
// listener.
class GatewayHostDualStackTest : public GatewayHostTest {
  protected:
    void SetUp() override {
        if (!hasIpv6Loopback()) {
            GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
        }
        listenAddress = "::";
        GatewayHostTest::SetUp();
    }
    std::string linePeer(int line) {
        board.lockForDrawing();
        std::string peer = board.getLinePeer(line - 1);
        board.unlockAfterDrawing();
        return peer;
    }
};

TEST_F(GatewayHostDualStackTest, IpvSixAndIpvFourCallersAreServedShownAndLogged) {
    TcpClient six;
    ASSERT_TRUE(six.connect(port, 2s, "::1"));
    acceptNextCall(1);
    EXPECT_NE(six.readUntil("Connected to ZELB line 1\r\n", 5s), "");
    EXPECT_TRUE(eventually([&] { return lineActive(1) == 1 && linePeer(1) == "[::1]"; }))
        << linePeer(1);
    six.send("up");
    auto data = host->waitFor(kData);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->payload, (Bytes{'u', 'p'}));
    EXPECT_TRUE(loggedSoon("[1] Call from ::1 by telnet on line 1"));

    TcpClient four;
    ASSERT_TRUE(four.connect(port, 2s, "127.0.0.1"));
    acceptNextCall(2);
    EXPECT_NE(four.readUntil("Connected to ZELB line 2\r\n", 5s), "");
    EXPECT_TRUE(eventually([&] { return linePeer(2) == "[127.0.0.1]"; })) << linePeer(2);
    EXPECT_TRUE(loggedSoon("[2] Call from 127.0.0.1 by telnet on line 2"));
}

}  // namespace
