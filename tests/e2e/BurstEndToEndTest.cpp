// A burst of callers at once: every one is greeted and told where it
// stands (a line, busy, or down), none is left with a connection that
// never speaks. Before the listener took every waiting caller each tick,
// most of such a burst was dropped by the system's full accept queue.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/CircuitRun.h"
#include "e2e/GatewayRun.h"

using namespace std::chrono_literals;

namespace {

constexpr int kCallers = 200;
const std::string kBusy = "ZELB is currently busy, please call back again later.\r\n";
const std::string kConnected = "Connected to ZELB line ";

// Callers that connect all at once (non-blocking) and read whatever comes.
class Burst {
  public:
    explicit Burst(uint16_t port) : received(kCallers) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        for (int i = 0; i < kCallers; i++) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            fds.push_back(fd);
        }
    }
    ~Burst() {
        for (int fd : fds) {
            ::close(fd);
        }
    }

    // Reads until every caller's bytes satisfy `answered`, or the deadline.
    template <typename Answered>
    void readUntil(Answered answered, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && unanswered(answered) > 0) {
            std::vector<pollfd> waits;
            for (int fd : fds) {
                waits.push_back(pollfd{fd, POLLIN, 0});
            }
            ::poll(waits.data(), waits.size(), 100);
            for (size_t i = 0; i < waits.size(); i++) {
                char buffer[4096];
                ssize_t n = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    received[i].append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    template <typename Answered>
    int unanswered(Answered answered) const {
        int n = 0;
        for (const std::string& got : received) {
            n += answered(got) ? 0 : 1;
        }
        return n;
    }

    std::vector<int> fds;
    std::vector<std::string> received;
};

bool greeted(const std::string& got) {
    return got.compare(0, kOffers.size() + kGreeting.size(), kOffers + kGreeting) == 0;
}

TEST(BurstEndToEndTest, EveryCallerOfABurstIsToldTheHostIsDown) {
    TempDir dir;
    VantRun vant(dir, freeTcpPort());
    // Once one caller has had its answer the gateway is up.
    TcpClient probe;
    ASSERT_TRUE(probe.connect(vant.port, 10s));
    probe.readUntilClosed(10s);

    Burst burst(vant.port);
    auto answered = [](const std::string& got) { return got == kOffers + kGreeting + kDown; };
    burst.readUntil(answered, 60s);
    EXPECT_EQ(burst.unanswered(answered), 0) << "callers left without the whole down notice";
    EXPECT_EQ(vant.stop(), 0);
    std::string out = vant.process->stdoutText();
    EXPECT_NE(out.find("[" + std::to_string(kCallers + 1) + "] Connection: "), std::string::npos)
        << "every caller counted, one session number each";
}

TEST(BurstEndToEndTest, EveryCallerOfABurstGetsALineOrTheBusyNotice) {
    CircuitRun run({"--lines", "16"});
    ASSERT_TRUE(run.hostKnown());
    Burst burst(run.telnetPort);
    auto answered = [](const std::string& got) {
        if (!greeted(got)) {
            return false;
        }
        std::string rest = got.substr(kOffers.size() + kGreeting.size());
        return rest == kBusy ||
               (rest.rfind(kConnected, 0) == 0 && rest.find("\r\n") != std::string::npos);
    };
    burst.readUntil(answered, 60s);
    EXPECT_EQ(burst.unanswered(answered), 0) << "callers left without a line or the busy notice";
    int lines = 0;
    for (const std::string& got : burst.received) {
        lines += got.find(kConnected) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lines, 16) << "the host's every line was given";
}

}  // namespace
