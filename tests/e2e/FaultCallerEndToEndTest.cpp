// Callers who misbehave: vanish without a FIN, stop reading, send nothing
// but telnet commands, flood IAC bytes. The gateway keeps serving everyone
// else, ends each such session, and holds a bounded amount for each.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CircuitRun.h"
#include "e2e/SoakCaller.h"
#include "support/Eventually.h"
#include "support/ProcessStats.h"
#include "support/SoakScale.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// How much vant may grow with these few hostile callers and one witness:
// each connection holds at most 4 KiB in and 64 KiB out and each circuit
// 4 KiB in and 16 KiB out, with granules and the allocator's slack on top.
// Holding what the non-reader is sent, or the floods, would be megabytes.
constexpr long kGrowthLimitKiB = 4096;

// A caller on a plain socket, for what TcpClient does not do: leave
// without a FIN, and send without ever reading.
class RawCaller {
  public:
    ~RawCaller() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool connect(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    // Everything up to `marker` (the line's banner), read byte by byte so
    // nothing beyond it is taken from the socket.
    bool readPast(const std::string& marker, std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        std::string seen;
        while (seen.find(marker) == std::string::npos && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            char c;
            if (::poll(&p, 1, 50) == 1 && ::recv(fd, &c, 1, 0) == 1) {
                seen.push_back(c);
            }
        }
        return seen.find(marker) != std::string::npos;
    }
    // Sends what the socket takes before `until`; false once it is broken.
    bool send(const std::string& bytes, Clock::time_point until) {
        size_t done = 0;
        while (done < bytes.size() && Clock::now() < until) {
            ssize_t n =
                ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) {
                return false;
            }
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return true;
    }
    // Gone with a reset: SO_LINGER 0, then close.
    void vanish() {
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
        fd = -1;
    }

  private:
    int fd = -1;
};

// The telnet commands a hostile caller repeats: options, a NOP, a lone
// subnegotiation end, and IAC IAC (one data byte 0xFF each).
std::string commandFlood(size_t bytes, bool withDataBytes) {
    static const std::string kCommands("\xFF\xFB\x01\xFF\xFD\x03\xFF\xF1\xFF\xFE\x18\xFF\xF0", 13);
    std::string out;
    while (out.size() < bytes) {
        out += kCommands;
        if (withDataBytes) {
            out += "\xFF\xFF";
        }
    }
    return out;
}

TEST(FaultCallerEndToEndTest, HostileCallersLeaveTheOthersServedAndEndInBoundedMemory) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    pid_t vant = run.vant->pid();
    int idle = ProcessStats::threadCount(vant);
    auto phase = SoakScale::duration(3s);
    size_t floodBytes = static_cast<size_t>(SoakScale::pick(1 << 20, 16 << 20));

    // The witness: an ordinary caller, checked round after round throughout.
    SoakCaller witness;
    ASSERT_EQ(witness.connect(run), "");
    long before = ProcessStats::residentKiB(vant);

    // The non-reader asks for far more than vant may hold and never reads;
    // the vanishing caller goes with a reset in mid-transfer.
    RawCaller deaf, vanishing, commandsOnly, iacFlood;
    for (RawCaller* c : {&deaf, &vanishing, &commandsOnly, &iacFlood}) {
        ASSERT_TRUE(c->connect(run.telnetPort));
        ASSERT_TRUE(c->readPast("echoed.\r\n", 20s));
    }
    auto until = Clock::now() + phase;
    ASSERT_TRUE(deaf.send("ff " + std::to_string(8 << 20) + "\r\n", until + 5s));
    ASSERT_TRUE(vanishing.send("send 1000000\r\n", until + 5s));
    vanishing.vanish();

    std::atomic<bool> stop{false};
    std::thread floods([&] {
        while (!stop) {
            commandsOnly.send(commandFlood(floodBytes, false), until);
            iacFlood.send(commandFlood(floodBytes, true), until);
            if (Clock::now() >= until) {
                break;
            }
        }
    });
    int rounds = 0;
    long peak = before;
    do {
        ASSERT_EQ(witness.ffFromHost(3000), "") << "round " << rounds;
        ASSERT_EQ(witness.sinkToHost(SoakCaller::ffRichData(4000, static_cast<unsigned>(rounds))),
                  "")
            << "round " << rounds;
        peak = std::max(peak, ProcessStats::residentKiB(vant));
        rounds++;
    } while (Clock::now() < until);
    stop = true;
    floods.join();
    peak = std::max(peak, ProcessStats::residentKiB(vant));

    // Everyone else goes now, each with a reset.
    for (RawCaller* c : {&deaf, &commandsOnly, &iacFlood}) {
        c->vanish();
    }
    witness.hangUp();
    EXPECT_TRUE(eventually([&] { return ProcessStats::threadCount(vant) <= idle; }, 60s))
        << "threads " << ProcessStats::threadCount(vant) << ", idle " << idle;
    EXPECT_TRUE(eventually(
        [&] { return CircuitRun::count(run.host->stdoutText(), "disconnected by caller") >= 5; },
        30s));
    if (SoakScale::kMeasureMemory) {
        EXPECT_LT(peak - before, kGrowthLimitKiB);
    }
    std::printf("hostile callers: %d witness rounds in %lld s, vant RSS %ld KiB before, peak %ld\n",
                rounds, static_cast<long long>(phase.count()), before, peak);
    // Still serving.
    SoakCaller after;
    EXPECT_EQ(after.connect(run), "");
}

}  // namespace
