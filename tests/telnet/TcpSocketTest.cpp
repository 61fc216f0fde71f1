#include "telnet/TcpSocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/Net.h"
#include "support/TraceCapture.h"
#include "telnet/Loopback.h"

namespace {

using namespace std::chrono_literals;

TEST(TcpSocketTest, PollReportsIdleListenerAndConnectionAndHangUp) {
    Loopback loop;
    EXPECT_EQ(loop.listener.poll(), 0);
    // With nobody waiting an accept comes back empty rather than waiting
    // (as after a poll that failed and so reported every bit). Should it
    // wait, a caller is sent to end the wait and the test fails.
    std::atomic<bool> returned{false};
    std::unique_ptr<TcpSocket> accepted;
    std::thread acceptor([&] {
        accepted.reset(loop.listener.accept());
        returned = true;
    });
    bool atOnce = eventually([&] { return returned.load(); }, 5s);
    TcpClient rescuer;
    if (!atOnce) {
        rescuer.connect(loop.port, 2s);
    }
    acceptor.join();
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(accepted, nullptr);

    TcpClient client;
    ASSERT_TRUE(client.connect(loop.port, 2s));
    auto connection = loop.acceptOne();
    ASSERT_TRUE(connection);
    EXPECT_EQ(TcpSocket::text(connection->address()), "127.0.0.1");
    EXPECT_EQ(connection->poll(), TcpSocket::kWritable);

    client.send("hi");
    ASSERT_TRUE(eventually([&] { return connection->poll() & TcpSocket::kReadable; }));
    uint8_t buffer[16];
    EXPECT_EQ(connection->receive(buffer, sizeof buffer), 2);

    client.close();
    ASSERT_TRUE(eventually([&] { return connection->poll() & TcpSocket::kReadable; }));
    EXPECT_EQ(connection->receive(buffer, sizeof buffer), 0);
}

TEST(TcpSocketTest, BindFailuresSayBindFailed) {
    Loopback taken;
    for (const char* address : {"127.0.0.1", static_cast<const char*>(nullptr)}) {
        TcpSocket second;
        captureTrace();
        EXPECT_EQ(second.bind(address, taken.port), -1);
        EXPECT_EQ(capturedTrace(), "bind failed\n");
    }
    for (const char* address : {"not.an.address", "10.0.0.300", "192.0.2.1"}) {
        TcpSocket bad;
        captureTrace();
        EXPECT_EQ(bad.bind(address, 0), -1) << address;
        EXPECT_EQ(capturedTrace(), "bind failed\n") << address;
    }
}

TEST(TcpSocketTest, AddressesMayTakeTheShortAndOctalForms) {
    for (const char* address : {"127.1", "0177.0.0.1", "0x7f.1"}) {
        TcpSocket listener;
        ASSERT_EQ(listener.bind(address, 0), 0) << address;
        ASSERT_EQ(listener.listen(4), 0) << address;
        TcpClient client;
        EXPECT_TRUE(client.connect(static_cast<uint16_t>(listener.localPort()), 2s)) << address;
    }
}

// A restarted gateway must get its port back while the last run's calls
// still sit in TIME_WAIT.
TEST(TcpSocketTest, PortCanBeReboundWhileOldCallsLinger) {
    uint16_t port;
    {
        Loopback first;
        port = first.port;
        TcpClient client;
        ASSERT_TRUE(client.connect(port, 2s));
        auto connection = first.acceptOne();
        ASSERT_TRUE(connection);
        // The server side closes first, so it is the one left in TIME_WAIT.
        connection->close();
        client.readUntilClosed(2s);
    }
    TcpSocket again;
    EXPECT_EQ(again.bind("127.0.0.1", port), 0);
    EXPECT_EQ(again.listen(4), 0);
}

// A peer that never reads must not hold the sender: send takes what fits
// and then reports 0 rather than blocking.
// With Nagle's wait the last piece of a host's burst sat in the system
// until the caller's delayed ACK: some 40 ms at the end of every download.
TEST(TcpSocketTest, AcceptedConnectionsSendWithoutNaglesWait) {
    Loopback loop;
    TcpClient client;
    ASSERT_TRUE(client.connect(loop.port, 2s));
    auto connection = loop.acceptOne();
    ASSERT_TRUE(connection);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(connection->descriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length),
              0);
    EXPECT_NE(noDelay, 0);
}

TEST(TcpSocketTest, SendNeverBlocksOnAPeerThatDoesNotRead) {
    Loopback loop;
    int fd = loop.connectRaw(2048);
    ASSERT_GE(fd, 0);
    auto connection = loop.acceptOne();
    ASSERT_TRUE(connection);
    std::string block(65536, 'x');
    const auto* data = reinterpret_cast<const uint8_t*>(block.data());
    int taken = 0;
    int last = 1;
    for (int i = 0; i < 1000 && last > 0; i++) {
        last = connection->send(data, static_cast<int>(block.size()));
        taken += last > 0 ? last : 0;
    }
    EXPECT_EQ(last, 0);
    EXPECT_GT(taken, 0);
    ::close(fd);
}

}  // namespace
