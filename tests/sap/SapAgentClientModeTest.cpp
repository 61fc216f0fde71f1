// A tunnel client learns its address only when its hub answers: the agent's
// advertisement must carry that address, not the zeros it had before.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/BoardReport.h"
#include "console/StatusBoard.h"
#include "core/Log.h"
#include "core/OperatingSystem.h"
#include "ipxnet/ProcessNetwork.h"
#include "ipxnet/TunnelFrame.h"
#include "sap/SapAgent.h"
#include "sap/SapPacket.h"
#include "support/Net.h"
#include "support/SetClock.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A tunnel hub reduced to what this test needs: a UDP socket that answers
// registrations when told to and hands over every other frame it gets.
class ScriptedHub {
  public:
    ScriptedHub() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        port = bindLoopback(fd);
    }
    ~ScriptedHub() { ::close(fd); }

    // The next frame that is not a registration request (those are answered
    // while `answering`, and counted).
    std::optional<std::vector<uint8_t>> next(std::chrono::milliseconds timeout) {
        auto deadline = SteadyClock::now() + timeout;
        while (SteadyClock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            uint8_t frame[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n =
                ::recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &len);
            IpxHeader header;
            if (n <= 0 || !TunnelFrame::decodeHeader(frame, static_cast<size_t>(n), header)) {
                continue;
            }
            if (TunnelFrame::isRegistrationRequest(header)) {
                requests++;
                if (answering) {
                    answer(from);
                }
                continue;
            }
            return std::vector<uint8_t>(frame, frame + n);
        }
        return std::nullopt;
    }

    uint16_t port = 0;
    bool answering = false;
    int requests = 0;
    uint8_t assigned[6] = {};

  private:
    void answer(const sockaddr_in& client) {
        TunnelFrame::nodeFromEndpoint(
            UdpEndpoint{ntohl(client.sin_addr.s_addr), ntohs(client.sin_port)}, assigned);
        static const uint8_t hubNode[6] = {0x7F, 0, 0, 1, 0, 0};
        uint8_t out[TunnelFrame::kHeaderSize];
        TunnelFrame::makeRegistrationAnswer(assigned, hubNode, out);
        ::sendto(fd, out, sizeof out, 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
    }

    int fd = -1;
};

class SapAgentClientModeTest : public ::testing::Test {
  protected:
    SapAgentClientModeTest() : agent(log, boardReport(board)) {
        identifyOs();
        log.open(dir.file("vant.log").c_str());
        log.setLevel(5);
    }
    ~SapAgentClientModeTest() override {
        agent.withdrawAdvertisement("VANT", 0x9191);
        now += 1;
        agent.shutdown();
        ProcessNetwork::stop();
        log.close();
    }

    void startClient() {
        NetworkSettings settings;
        settings.mode = NetworkSettings::Mode::Client;
        settings.port = hub.port;
        std::string error;
        ASSERT_EQ(ProcessNetwork::start(settings, error), 0) << error;
    }

    // The next SAP General Service Response the hub receives, while the
    // agent's clock moves on by one second every 100 ms of ours.
    std::optional<std::vector<uint8_t>> nextAnnouncement(int seconds) {
        for (int i = 0; i < seconds; i++) {
            now += 1;
            auto frame = hub.next(100ms);
            while (frame) {
                IpxHeader header;
                TunnelFrame::decodeHeader(frame->data(), frame->size(), header);
                std::vector<uint8_t> payload(frame->begin() + TunnelFrame::kHeaderSize,
                                             frame->end());
                if (header.destination.socket == kSapSocket && payload.size() == 66 &&
                    payload[1] == kSapGeneralResponse) {
                    return payload;
                }
                frame = hub.next(10ms);
            }
        }
        return std::nullopt;
    }

    TempDir dir;
    Log log;
    StatusBoard board;
    ScriptedHub hub;
    SetClock now{5000};
    SapAgent agent;
};

TEST_F(SapAgentClientModeTest, AdvertisementAddedBeforeRegistrationCarriesTheAddressGivenLater) {
    startClient();
    ASSERT_EQ(agent.init(), 0);
    agent.addAdvertisement("VANT", 0x9191);
    // A few seconds without a hub's answer: nothing can be announced. On a
    // loaded machine the network's first request may take a while.
    for (int i = 0; i < 3 || (hub.requests == 0 && i < 50); i++) {
        now += 1;
        hub.next(100ms);
    }
    ASSERT_GT(hub.requests, 0);

    hub.answering = true;
    // Soon after, not a minute later: the advertisement stayed due.
    auto gsr = nextAnnouncement(50);
    ASSERT_TRUE(gsr) << "no announcement once the address was known";
    EXPECT_STREQ(reinterpret_cast<const char*>(gsr->data() + 4), "VANT");
    EXPECT_EQ(std::vector<uint8_t>(gsr->begin() + 56, gsr->begin() + 62),
              std::vector<uint8_t>(hub.assigned, hub.assigned + 6));
    EXPECT_EQ(gsr->at(62) << 8 | gsr->at(63), 0x9191);
}

}  // namespace
