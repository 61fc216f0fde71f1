// The real binary as a tunnel hub and as a tunnel client, with real UDP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/Net.h"
#include "support/Process.h"
#include "support/ReportedPort.h"
#include "support/TempDir.h"
#include "support/TunnelPeer.h"
#include "support/VantConfig.h"

namespace {

using namespace std::chrono_literals;

const IpxAddress kEveryoneSap = ipxAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x452);
// A SAP nearest-service query for the gateway's own service type.
const std::vector<uint8_t> kQuery = {0x00, 0x03, 0x91, 0x91};

// Asks for a new listening port on each call, so two gateways in one test are not configured from
// a single shared port number.
std::string configuration(const std::string& ipx) {
    return vantConfig(freeTcpPort(), ipx);
}

// One gateway in debug mode in a directory of its own.
struct Gateway {
    // The configuration has to be on disk before the process starts in that directory. The stem
    // keeps the captured output of one gateway apart from that of another.
    Gateway(const std::string& ipx, const std::string& stem) {
        dir.write("vant.conf.xml", configuration(ipx));
        process = std::make_unique<Process>(Process::binary("vant"), std::vector<std::string>{"-d"},
                                            dir.path(), stem);
    }
    int stop() {
        process->signal(SIGTERM);
        return process->waitExit(20s);
    }
    // Declared before process and so destroyed after it: the directory outlives the Process object
    // that runs in it.
    TempDir dir;
    std::unique_ptr<Process> process;
};

// Retries because a gateway that has just been started may not have its hub socket open yet. The
// deadline is checked only between attempts, so the last attempt can run past it.
bool registerWithin(TunnelPeer& peer, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (peer.registerWithHub(500ms)) {
            return true;
        }
    }
    return false;
}

// Nodes that answered a SAP query with a datagram naming "VANT".
std::vector<IpxAddress> sapAnswerers(TunnelPeer& peer, std::chrono::milliseconds timeout) {
    std::vector<IpxAddress> from;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto packet = peer.receiveFor(0x452, 500ms);
        if (!packet) {
            continue;
        }
        // Built from the iterator range, so zero bytes in the binary packet do not cut the text
        // short before the name.
        std::string payload(packet->payload.begin(), packet->payload.end());
        if (payload.find("VANT") != std::string::npos) {
            from.push_back(packet->source);
        }
    }
    return from;
}

TEST(IpxTunnelEndToEnd, GatewayIsAHubThatAPeerJoinsAndTalksWith) {
    Gateway hub(hubElement(0), "hub");
    uint16_t hubPort = reportedHubPort(*hub.process);
    ASSERT_NE(hubPort, 0) << hub.process->stdoutText();
    TunnelPeer peer(hubPort);
    ASSERT_TRUE(registerWithin(peer, 10s)) << hub.process->stdoutText();
    EXPECT_EQ(peer.address(), peer.expectedAddress());
    EXPECT_TRUE(hub.process->waitForOutput(
        "IPX: Tunnel hub on UDP 127.0.0.1:" + std::to_string(hubPort) + "\n", 5s));

    peer.sendTo(kEveryoneSap, 0x452, kQuery);
    auto answerers = sapAnswerers(peer, 2s);
    ASSERT_FALSE(answerers.empty()) << "the gateway's SAP answered over the tunnel";
    EXPECT_EQ(answerers[0], ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x452));
    EXPECT_EQ(hub.stop(), 0);
}

TEST(IpxTunnelEndToEnd, ClientStartedBeforeItsHubRecoversAndJoinsTheNetwork) {
    // Held by a socket that answers nothing until the hub takes it, so no
    // other test's socket can have it meanwhile.
    int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t hubPort = bindLoopback(silent);
    ASSERT_NE(hubPort, 0);
    Gateway client(clientElement(hubPort), "client");
    ASSERT_TRUE(client.process->waitForOutput(
        "IPX: No tunnel server answers at 127.0.0.1:" + std::to_string(hubPort) +
            "; the IPX network is unavailable until one does\n",
        15s))
        << client.process->stdoutText();

    ::close(silent);
    Gateway hub(hubElement(hubPort), "hub");
    EXPECT_TRUE(hub.process->waitForOutput("IPX: Tunnel client 127.0.0.1:", 10s))
        << hub.process->stdoutText();
    ASSERT_TRUE(client.process->waitForOutput("IPX: Registered with tunnel server 127.0.0.1:" +
                                                  std::to_string(hubPort) + " as 00000000:7F000001",
                                              10s))
        << client.process->stdoutText();

    // A query broadcast from a third node reaches both gateways through the
    // hub, and both answers come back: the client's by way of the hub.
    TunnelPeer peer(hubPort);
    ASSERT_TRUE(registerWithin(peer, 5s));
    peer.sendTo(kEveryoneSap, 0x452, kQuery);
    auto answerers = sapAnswerers(peer, 3s);
    bool fromHub = false, fromClient = false;
    for (const IpxAddress& address : answerers) {
        fromHub |= address == ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x452);
        fromClient |= address.node[0] == 0x7F && (address.node[4] | address.node[5]) != 0;
    }
    EXPECT_TRUE(fromHub);
    EXPECT_TRUE(fromClient) << client.process->stdoutText();
    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(hub.stop(), 0);
}

// Only a hub sees the UDP address a frame came from; a client of another
// server takes its frames on trust, and the log says so once, at start.
TEST(IpxTunnelEndToEnd, ClientModeWarnsOnceAtStartThatFramesCarryNoProof) {
    const std::string warning =
        "WARNING: IPX: Client mode: the tunnel carries no proof of who sent a frame";
    Gateway hub(hubElement(0), "hub");
    uint16_t hubPort = reportedHubPort(*hub.process);
    ASSERT_NE(hubPort, 0) << hub.process->stdoutText();
    Gateway client(clientElement(hubPort), "client");
    ASSERT_TRUE(client.process->waitForOutput("IPX: Registered with tunnel server", 10s))
        << client.process->stdoutText();
    EXPECT_EQ(client.stop(), 0);
    EXPECT_EQ(hub.stop(), 0);
    auto count = [&](const std::string& log) {
        int n = 0;
        for (size_t at = log.find(warning); at != std::string::npos;
             at = log.find(warning, at + 1)) {
            n++;
        }
        return n;
    };
    EXPECT_EQ(count(client.dir.read("vant.log")), 1) << client.dir.read("vant.log");
    EXPECT_EQ(count(hub.dir.read("vant.log")), 0) << "a hub checks every sender";
}

TEST(IpxTunnelEndToEnd, HubPortThatCannotBeBoundEndsTheRunNamingThePort) {
    // This socket stays bound until the end of the test, so the port is still taken when the
    // gateway tries to open its hub on it.
    int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t port = bindLoopback(blocker);
    ASSERT_NE(port, 0);

    Gateway hub(hubElement(port), "hub");
    // No signal is sent, so the gateway has to end by itself. Only the low eight bits of an exit
    // status reach the parent, which turns -1 into 255.
    EXPECT_EQ(hub.process->waitExit(20s), 255) << "exit status -1";
    std::string out = hub.process->stdoutText();
    EXPECT_NE(out.find("ERROR: IPX: Unable to bind the tunnel hub to UDP 127.0.0.1:" +
                       std::to_string(port)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vvv VANT Shutdown"), std::string::npos) << "the full shut-down ran";
    ::close(blocker);
}

}  // namespace
