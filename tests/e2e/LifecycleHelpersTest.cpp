// The process and socket helpers every end-to-end test leans on, checked
// against ordinary system tools so that a fault here is not mistaken for one
// in the gateway.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/Net.h"
#include "support/Process.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

TEST(LifecycleHelpersTest, ProcessCapturesOutputExitCodeAndWorkingDirectory) {
    TempDir dir;
    Process p("/bin/sh", {"-c", "pwd; echo oops >&2; exit 3"}, dir.path());
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.waitExit(10s), 3);
    EXPECT_EQ(p.stdoutText(), dir.path() + "\n");
    EXPECT_EQ(p.stderrText(), "oops\n");
}

TEST(LifecycleHelpersTest, ProcessSignalAndWaitForOutput) {
    TempDir dir;
    Process p("/bin/sh", {"-c", "echo ready; exec sleep 30"}, dir.path(), "sleeper");
    ASSERT_TRUE(p.waitForOutput("ready", 10s));
    EXPECT_FALSE(p.waitForOutput("never", 50ms));
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(10s), 128 + SIGTERM);
    EXPECT_TRUE(dir.exists("sleeper.stdout"));
}

TEST(LifecycleHelpersTest, WaitForOutputGivesUpWhenTheProcessEnds) {
    TempDir dir;
    Process p("/bin/true", {}, dir.path());
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.waitForOutput("anything", 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
}

// A one-shot echo server on a free port, answering in two pieces and then
// closing, so that the client's buffering across reads shows.
TEST(LifecycleHelpersTest, TcpClientReadsAcrossSegmentsAndSeesClose) {
    uint16_t port = freeTcpPort();
    ASSERT_NE(port, 0);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;  // as vant binds its listener: the reserved port is taken so
    ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread server([listener] {
        int c = ::accept(listener, nullptr, nullptr);
        char got[4] = {};
        ASSERT_EQ(::recv(c, got, 4, MSG_WAITALL), 4);
        ::send(c, "hel", 3, 0);
        ::send(c, "lo\r\nrest", 8, 0);
        ::close(c);
    });
    TcpClient client;
    ASSERT_TRUE(client.connect(port, 5s));
    ASSERT_TRUE(client.send("ping"));
    EXPECT_EQ(client.readUntil("\r\n", 5s), "hello\r\n");
    EXPECT_EQ(client.readBytes(2, 5s), "re");
    EXPECT_EQ(client.readUntilClosed(5s), "st");
    EXPECT_TRUE(client.closedByPeer());
    server.join();
    ::close(listener);
}

TEST(LifecycleHelpersTest, FreePortsAreDistinctAndUsable) {
    uint16_t tcp = freeTcpPort();
    uint16_t udp = freeUdpPort();
    EXPECT_NE(tcp, 0);
    EXPECT_NE(udp, 0);
    TcpClient client;
    EXPECT_FALSE(client.connect(tcp, 50ms)) << "nothing listens there";
    EXPECT_NE(freeTcpPort(), tcp) << "held: not handed out again";
    // Reserved against anybody who binds it without address reuse.
    int plain = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(tcp);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(plain, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(plain);
}

}  // namespace
