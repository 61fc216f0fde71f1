// A caller who reads slowly and one who floods: vant holds a bounded amount
// for each and the rest waits (in the host, or in TCP), nothing is lost.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/CircuitRun.h"

using namespace std::chrono_literals;

namespace {

// How much vant may grow while it carries a few MiB for one caller: its
// bounded queues (4 KiB in and 64 KiB out in the telnet connection, 4 and
// 16 KiB in the circuit, their granules) with room for the allocator's
// slack. Carrying the burst in memory instead would exceed it several times
// over.
constexpr long kGrowthLimitKiB = 768;
constexpr size_t kBurst = 4 << 20;

// Memory figures of a sanitizer build say nothing about our bounds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif

// A caller with a small receive buffer, so that TCP itself holds little of
// what vant sends it; sending and reading may go on in two threads.
class SmallWindowCaller {
  public:
    ~SmallWindowCaller() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    bool connect(uint16_t port, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            int size = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                return true;
            }
            ::close(fd);
            fd = -1;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    std::string readUntil(const std::string& marker, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t at;
        while ((at = pending.find(marker)) == std::string::npos && receive(deadline)) {
        }
        size_t n = at == std::string::npos ? pending.size() : at + marker.size();
        return take(n);
    }
    std::string readBytes(size_t n, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending.size() < n && receive(deadline)) {
        }
        return take(std::min(n, pending.size()));
    }

  private:
    bool receive(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd one{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&one, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<size_t>(n));
        return true;
    }
    std::string take(size_t n) {
        std::string out = pending.substr(0, n);
        pending.erase(0, n);
        return out;
    }

    int fd = -1;
    std::string pending;
};

TEST(CircuitFlowEndToEndTest, SlowReaderLosesNothingAndVantStaysBounded) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    SmallWindowCaller caller;
    run.call(caller);
    long before = residentKiB(run.vant->pid());
    caller.send("send " + std::to_string(kBurst) + "\r\n");
    caller.readUntil("[send " + std::to_string(kBurst) + "]\r\n", 10s);

    // Not reading for a while: the host goes on sending until vant stops
    // acknowledging.
    long peak = before;
    for (int i = 0; i < 30; i++) {
        std::this_thread::sleep_for(100ms);
        peak = std::max(peak, residentKiB(run.vant->pid()));
    }
    std::string wire = telnetEscaped(hostPattern(kBurst));
    std::string got = caller.readBytes(wire.size(), 180s);
    ASSERT_EQ(got.size(), wire.size());
    EXPECT_EQ(crc32Of(got), crc32Of(wire));
    if (kMeasureMemory) {
        EXPECT_LT(peak - before, kGrowthLimitKiB) << "vant held the burst instead of the host";
    }
}

TEST(CircuitFlowEndToEndTest, FloodingCallerLosesNothingAndVantStaysBounded) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    SmallWindowCaller caller;
    run.call(caller);
    std::string data(kBurst, '\0');
    for (size_t i = 0; i < kBurst; i++) {
        data[i] = static_cast<char>((i * 13 + i / 1000) & 0xFF);
    }
    caller.send("sink " + std::to_string(kBurst) + "\r\n");
    caller.readUntil("]\r\n", 10s);
    long before = residentKiB(run.vant->pid());
    std::atomic<bool> sent{false};
    std::thread flood([&] { sent = caller.send(telnetEscaped(data)); });
    long peak = before;
    char expected[64];
    std::snprintf(expected, sizeof expected, "[sink %zu bytes crc32 %08X]\r\n", kBurst,
                  static_cast<unsigned>(crc32Of(data)));
    std::string answer;
    for (int i = 0; i < 1800 && answer.find(expected) == std::string::npos; i++) {
        peak = std::max(peak, residentKiB(run.vant->pid()));
        answer += caller.readUntil("]\r\n", 100ms);
    }
    flood.join();
    EXPECT_TRUE(sent);
    EXPECT_NE(answer.find(expected), std::string::npos) << answer;
    if (kMeasureMemory) {
        EXPECT_LT(peak - before, kGrowthLimitKiB) << "vant held the flood instead of TCP";
    }
}

}  // namespace
