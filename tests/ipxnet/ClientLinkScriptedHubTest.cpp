// The client's decisions over real UDP against a scripted hub written apart
// from the code under test, on a clock the test sets: hours go by in
// moments, and every wait is for the hub to have dealt with what was sent,
// never for a time.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ipxnet/ClientLink.h"
#include "ipxnet/UdpSocket.h"
#include "support/Eventually.h"
#include "support/ScriptedHub.h"

namespace {

using namespace std::chrono_literals;

// A ClientLink and a connected UDP socket, moved along as the network's
// thread moves them: one pass per simulated second.
class LinkOverUdp {
  public:
    LinkOverUdp(ScriptedHub& scripted)
        : hub(scripted), link("127.0.0.1:" + std::to_string(scripted.port())) {
        UdpEndpoint server{0x7F000001, scripted.port()};
        EXPECT_EQ(udp.open(UdpEndpoint{}), 0);
        EXPECT_EQ(udp.connect(server), 0);
        link.setServer(server);
    }

    // The tick's frames go out; once the hub has dealt with them, what it
    // sent back (or the system's report of its closed port) comes in.
    void pass(TunnelTime at) {
        RouteResult result;
        link.tick(at, result);
        int before = hub.handled();
        int sent = carry(result, at);
        if (sent > 0 && hub.isOpen()) {
            eventually([&] { return hub.handled() >= before + sent; });
        }
        drain(at);
    }
    void run(TunnelTime from, std::chrono::seconds length) {
        for (auto at = from; at < from + length; at += 1s) {
            pass(at);
        }
    }

    ScriptedHub& hub;
    ClientLink link;
    UdpSocket udp;
    std::vector<std::string> notices;

  private:
    int carry(const RouteResult& result, TunnelTime at) {
        notices.insert(notices.end(), result.notices.begin(), result.notices.end());
        int sent = 0;
        for (const TunnelReply& reply : result.replies) {
            if (udp.send(reply.frame, sizeof reply.frame, reply.to) > 0) {
                ++sent;
            } else if (isUnreachable(errno)) {
                unreachable(at);
            }
        }
        return sent;
    }
    void drain(TunnelTime at) {
        uint8_t buffer[1500];
        for (;;) {
            UdpEndpoint from;
            bool truncated = false;
            long n = udp.receive(buffer, sizeof buffer, from, truncated);
            if (n < 0 && isUnreachable(errno)) {
                unreachable(at);
                continue;
            }
            if (n <= 0) {
                return;
            }
            RouteResult result;
            link.receive(from, buffer, static_cast<size_t>(n), at, result);
            carry(result, at);
        }
    }
    void unreachable(TunnelTime at) {
        RouteResult result;
        link.serverUnreachable(at, result);
        carry(result, at);
    }
};

class ClientLinkScriptedHub : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scripted.isOpen());
        client.pass(t0);
        ASSERT_EQ(client.link.state(), ClientLink::State::Joined);
    }

    TunnelTime t0 = TunnelTime{} + 1h;
    ScriptedHub scripted;
    LinkOverUdp client{scripted};
};

TEST_F(ClientLinkScriptedHub, OneRegistrationOverAQuietDayAndTheProbesComeBack) {
    client.run(t0 + 1s, 24h);
    EXPECT_EQ(scripted.registrations(), 1);
    EXPECT_EQ(client.link.state(), ClientLink::State::Joined);
    EXPECT_GE(scripted.probesRelayed(), 24 * 60 - 24) << "a probe each quiet minute";
    EXPECT_EQ(client.notices.size(), 1u) << "only the first registration is told";
}

TEST_F(ClientLinkScriptedHub, RegistersAgainAfterTheHubSilentlyForgotIt) {
    client.run(t0 + 1s, 10min);
    scripted.forget();
    client.run(t0 + 10min + 1s, 80s);
    EXPECT_EQ(scripted.registrations(), 2);
    ASSERT_EQ(client.notices.size(), 3u);
    EXPECT_EQ(client.notices[1],
              "IPX: Lost tunnel server 127.0.0.1:" + std::to_string(scripted.port()) +
                  " (no answer to 3 probes); registering again");
    client.run(t0 + 12min, 1h);
    EXPECT_EQ(scripted.registrations(), 2) << "and then no more";
}

TEST_F(ClientLinkScriptedHub, RegistersAgainAfterTheHubsPortWasClosedAndOpened) {
    client.run(t0 + 1s, 10min);
    scripted.close();
    // The next probe meets the closed port.
    TunnelTime at = t0 + 10min + 1s;
    for (int i = 0; i < 120 && client.link.state() == ClientLink::State::Joined; ++i, at += 1s) {
        client.pass(at);
    }
    ASSERT_EQ(client.link.state(), ClientLink::State::Rejoining);
    ASSERT_GE(client.notices.size(), 2u);
    EXPECT_NE(client.notices[1].find("(unreachable); registering again"), std::string::npos)
        << client.notices[1];
    if (!scripted.reopen()) {
        GTEST_SKIP() << "the hub's port was taken while it was closed";
    }
    client.run(at, 1h);
    EXPECT_EQ(scripted.registrations(), 2);
    EXPECT_EQ(client.link.state(), ClientLink::State::Joined);
}

}  // namespace
