// DOSBox as the IPX peer users have: its own tunnel server between vant (in
// Client mode) and the host emulator, and DOSBox as a client of vant's hub.
// DOSBox runs headless; the tests are skipped where it is not installed
// (scripts/deps.sh --test installs it).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/CircuitRun.h"
#include "e2e/DosboxRun.h"
#include "support/Net.h"
#include "support/Process.h"
#include "support/ReportedPort.h"
#include "support/TempDir.h"
#include "support/TunnelPeer.h"
#include "support/VantConfig.h"

using namespace std::chrono_literals;

namespace {

TEST(DosboxEndToEndTest, CallerReachesTheHostThroughDosboxsTunnelServer) {
    if (access(kDosbox, X_OK) != 0) {
        GTEST_SKIP() << "dosbox is not installed";
    }
    TempDir dir;
    uint16_t serverPort = 0;
    auto dosbox = startDosboxServer(dir, serverPort);
    ASSERT_TRUE(dosbox) << "DOSBox's tunnel server did not come up";
    uint16_t telnetPort = freeTcpPort();
    dir.write("vant.conf.xml", vantConfig(telnetPort, clientElement(serverPort)));
    std::string server = "127.0.0.1:" + std::to_string(serverPort);
    Process host(Process::binary("zelbhost"), {"--hub", server}, dir.path());
    ASSERT_TRUE(host.waitForOutput("IPX: Registered with tunnel server", 30s))
        << dosbox->stderrText() << host.stdoutText();
    Process vant(Process::binary("vant"), {"-d"}, dir.path());
    ASSERT_TRUE(vant.waitForOutput("IPX: Registered with tunnel server", 30s));
    ASSERT_TRUE(vant.waitForOutput("SAP: Added Server to List", 30s)) << vant.stdoutText();

    TcpClient caller;
    ASSERT_TRUE(caller.connect(telnetPort, 10s));
    std::string head = caller.readUntil("echoed.\r\n", 10s);
    EXPECT_NE(head.find("Connected to ZELB line 1\r\n"), std::string::npos) << head;

    // Both ways, 0xFF bytes included.
    expectBothWays(caller, 256 * 1024, 64 * 1024);

    expectByeHangsUp(caller);

    vant.signal(SIGTERM);
    EXPECT_EQ(vant.waitExit(20s), 0) << vant.stderrText();
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitExit(20s), 0) << host.stderrText();
}

// DOSBox registers with vant's hub and takes the address the answer gives:
// its `ipxnet ping` broadcast reaches another client of the hub from
// exactly the node vant assigned it.
TEST(DosboxEndToEndTest, DosboxJoinsVantsHubAndSendsFromTheAddressItWasGiven) {
    if (access(kDosbox, X_OK) != 0) {
        GTEST_SKIP() << "dosbox is not installed";
    }
    TempDir dir;
    dir.write("vant.conf.xml", vantConfig(freeTcpPort(), hubElement(0)));
    Process vant(Process::binary("vant"), {"-d"}, dir.path());
    uint16_t hubPort = reportedHubPort(vant);
    ASSERT_NE(hubPort, 0) << vant.stdoutText();
    TunnelPeer peer(hubPort);
    ASSERT_TRUE(peer.registerWithHub());

    auto dosbox =
        startDosbox(dir, "ipxnet connect 127.0.0.1 " + std::to_string(hubPort) + "\nipxnet ping\n");
    std::optional<TunnelPacket> ping;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !ping && std::chrono::steady_clock::now() < end;) {
        auto bytes = peer.receiveRaw(1s);
        auto packet = bytes ? TunnelPacket::decode(*bytes) : std::nullopt;
        // DOSBox's ping is a broadcast from its own node on 127.0.0.1 (the
        // hub's pings come from the ping node 02 FF FF FF 00 00, and its
        // answers are not broadcasts).
        static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        if (packet && std::memcmp(packet->destination.node, broadcast, 6) == 0 &&
            packet->source.node[0] == 0x7F && packet->source.socket == 2) {
            ping = packet;
        }
    }
    ASSERT_TRUE(ping) << dosbox->stderrText();
    char expected[64];
    std::snprintf(expected, sizeof expected, "IPX: Tunnel client 127.0.0.1:%u registered",
                  (ping->source.node[4] << 8) | ping->source.node[5]);
    EXPECT_NE(vant.stdoutText().find(expected), std::string::npos)
        << "the node DOSBox sends from is the one vant assigned it\n"
        << vant.stdoutText();
    EXPECT_EQ(std::vector<uint8_t>(ping->source.network, ping->source.network + 4),
              std::vector<uint8_t>(4, 0));

    vant.signal(SIGTERM);
    EXPECT_EQ(vant.waitExit(20s), 0) << vant.stderrText();
}

}  // namespace
