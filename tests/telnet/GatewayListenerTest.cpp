// The Gateway's listener on IPv4 and IPv6 addresses, what the log says when
// it can't be set up, and the record of a call while no host is known.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/BoardReport.h"
#include "console/ConsoleScreen.h"
#include "console/StatusBoard.h"
#include "core/GuardedFlag.h"
#include "core/Log.h"
#include "sap/SapAgent.h"
#include "support/Eventually.h"
#include "support/Net.h"
#include "support/TempDir.h"
#include "support/TraceCapture.h"
#include "telnet/Gateway.h"
#include "telnet/Loopback.h"

namespace {

using namespace std::chrono_literals;

bool noName(const sockaddr_storage&, char*, size_t) {
    return false;
}

// A Gateway whose SAP agent never started (so it knows no host), logging
// into a private directory.
class GatewayListenerTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
        gateway.setLog(&log);
    }
    void TearDown() override { gateway.shutdown(); }

    // One call, ticked through until its session has gone.
    std::string call(const std::string& from) {
        TcpClient client;
        EXPECT_TRUE(client.connect(static_cast<uint16_t>(gateway.listenerPort()), 2s, from));
        std::string got;
        EXPECT_TRUE(eventually([&] {
            gateway.tick();
            got += client.readUntilClosed(1ms);
            return client.closedByPeer() && gateway.sessionCount() == 0;
        })) << from;
        return got;
    }

    TempDir dir;
    StatusBoard board;
    Log log;
    SapAgent sap{log, boardReport(board)};
    GuardedFlag running{true};
    ConsoleScreen screen{board, running};
    Gateway gateway{board, sap, screen, dir.file("vant.dat"), &noName};
};

// "bind failed" and "Server socket init failed" stay as they are; the log
// gets the address, the port and the system's reason beside them.
TEST_F(GatewayListenerTest, ListenerFailureLogsAddressPortAndReason) {
    Loopback taken;
    struct Case {
        const char* address;
        int port;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"127.0.0.1", taken.port,
         "Telnet: Unable to bind the telnet listener to TCP 127.0.0.1:" +
             std::to_string(taken.port) + ": Address already in use"},
        {"192.0.2.1", 2323,
         "Telnet: Unable to bind the telnet listener to TCP 192.0.2.1:2323: Cannot assign "
         "requested address"},
        {"not.an.address", 23,
         "Telnet: Unable to bind the telnet listener to TCP not.an.address:23: not an IPv4 or "
         "IPv6 address"},
        {"2001:db8::1", 23,
         "Telnet: Unable to bind the telnet listener to TCP [2001:db8::1]:23: Cannot assign "
         "requested address"},
        {"::1::2", 23,
         "Telnet: Unable to bind the telnet listener to TCP [::1::2]:23: not an IPv4 or IPv6 "
         "address"},
        {nullptr, 70000,
         "Telnet: Unable to bind the telnet listener to TCP 0.0.0.0:70000: port out of range"},
    };
    for (const Case& c : cases) {
        if (c.address && std::string(c.address).find(':') != std::string::npos &&
            !hasIpv6Loopback()) {
            continue;  // without IPv6 the reason is another one
        }
        Gateway other{board, sap, screen, dir.file("other.dat"), &noName};
        other.setLog(&log);
        captureTrace();
        EXPECT_EQ(other.init(c.address, c.port), -1);
        EXPECT_EQ(capturedTrace(), "bind failed\nServer socket init failed\n");
        other.shutdown();
        std::string text = dir.read("vant.log");
        EXPECT_NE(text.find(" ERROR: " + c.reason + "\n"), std::string::npos) << text;
    }
}

TEST_F(GatewayListenerTest, CallWhileTheHostIsDownIsRecorded) {
    ASSERT_EQ(gateway.init("127.0.0.1", 0), 0);
    call("127.0.0.1");
    std::string text = dir.read("vant.log");
    EXPECT_NE(text.find(" [1] Call from 127.0.0.1 by telnet: ZELB down\n"), std::string::npos)
        << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex(" \\[1\\] Call ended: 127\\.0\\.0\\.1 by telnet, 0:00:0[0-9], 0 "
                         "bytes in, 0 bytes out, no host known\n")))
        << text;
}

// "::1" serves IPv6 callers alone; "::" serves both, an IPv4 caller shown
// and logged by its plain IPv4 address as on an IPv4 listener.
TEST_F(GatewayListenerTest, IpvSixListenersServeTheirCallers) {
    if (!hasIpv6Loopback()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    }
    const std::string down = "\r\nZELB is currently down.  Please try back later.\r\n";
    ASSERT_EQ(gateway.init("::", 0), 0);
    std::string got = call("::1");
    EXPECT_NE(got.find("VANT v0.2.8a Connected.\r\n" + down), std::string::npos) << got;
    got = call("127.0.0.1");
    EXPECT_NE(got.find(down), std::string::npos) << got;
    std::string text = dir.read("vant.log");
    EXPECT_NE(text.find(" [1] Call from ::1 by telnet: ZELB down\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" [2] Call from 127.0.0.1 by telnet: ZELB down\n"), std::string::npos)
        << text;

    Gateway onlySix{board, sap, screen, dir.file("six.dat"), &noName};
    ASSERT_EQ(onlySix.init("::1", 0), 0);
    uint16_t sixPort = static_cast<uint16_t>(onlySix.listenerPort());
    TcpClient four;
    EXPECT_FALSE(four.connect(sixPort, 50ms, "127.0.0.1")) << "::1 is IPv6 alone";
    TcpClient six;
    EXPECT_TRUE(six.connect(sixPort, 2s, "::1"));
    onlySix.shutdown();
}

}  // namespace
