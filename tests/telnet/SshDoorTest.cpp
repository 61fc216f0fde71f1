#include "telnet/SshDoor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/Wakeup.h"
#include "support/Eventually.h"
#include "support/Net.h"
#include "support/SetClock.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// A door on a loopback port of its own, with a key made in its own
// directory, served by the test as the Gateway's tick would: accept()
// takes new clients and hands over those ready for a call.
class DoorFixture {
  public:
    DoorFixture() {
        door.configure("127.0.0.1", 0, dir.file("key"), nullptr);
        EXPECT_EQ(door.start(wakeup), 0);
        EXPECT_TRUE(door.isListening());
    }
    ~DoorFixture() { door.shutdown(); }

    // Serves the door until `condition` holds.
    template <typename Condition>
    bool serveUntil(Condition condition, std::chrono::milliseconds timeout = 10s) {
        return eventually(
            [&] {
                while (auto ready = door.accept()) {
                    handedOver.push_back(std::move(ready));
                }
                return condition();
            },
            timeout);
    }

    TempDir dir;
    Wakeup wakeup;
    SshDoor door;
    std::vector<std::unique_ptr<SshConnection>> handedOver;
};

// A client that says nothing holds its place until the login limit, on the
// program's clock; then it is closed and its place is free again.
TEST(SshDoorTest, AClientThatNeverLogsInIsClosedAtTheLoginLimit) {
    SetClock clock(1000);
    DoorFixture fixture;
    TcpClient silent;
    ASSERT_TRUE(silent.connect(static_cast<uint16_t>(fixture.door.port()), 5s));
    ASSERT_TRUE(fixture.serveUntil([&] { return fixture.door.loggingIn() == 1; }));
    EXPECT_EQ(silent.readUntil("\r\n", 5s).rfind("SSH-2.0-", 0), 0u);
    clock += 29;
    fixture.serveUntil([] { return false; }, 100ms);
    EXPECT_EQ(fixture.door.loggingIn(), 1) << "closed before the limit";
    clock += 2;
    // libssh's goodbye, a disconnect message in the clear, then the close.
    silent.readUntilClosed(10s);
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(fixture.serveUntil([&] { return fixture.door.loggingIn() == 0; }));
    EXPECT_TRUE(fixture.handedOver.empty());
}

// Past the bound per address a client is closed before the door says a
// byte; the clients within it get the door's banner.
TEST(SshDoorTest, ClientsLoggingInFromOneAddressAreBounded) {
    DoorFixture fixture;
    uint16_t port = static_cast<uint16_t>(fixture.door.port());
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < SshDoor::kMaxLoggingInPerAddress; ++i) {
        clients.push_back(std::make_unique<TcpClient>());
        ASSERT_TRUE(clients.back()->connect(port, 5s));
        ASSERT_TRUE(fixture.serveUntil([&] { return fixture.door.loggingIn() == i + 1; }));
    }
    for (auto& client : clients) {
        EXPECT_EQ(client->readUntil("\r\n", 5s).rfind("SSH-2.0-", 0), 0u);
    }
    TcpClient over;
    ASSERT_TRUE(over.connect(port, 5s));
    // The door's look that takes it, then nothing but the close.
    fixture.serveUntil([] { return false; }, 200ms);
    EXPECT_EQ(over.readUntilClosed(5s), "");
    EXPECT_TRUE(over.closedByPeer());
    EXPECT_EQ(fixture.door.loggingIn(), SshDoor::kMaxLoggingInPerAddress);
    // One that leaves frees its place for the next.
    clients.front()->close();
    ASSERT_TRUE(fixture.serveUntil(
        [&] { return fixture.door.loggingIn() == SshDoor::kMaxLoggingInPerAddress - 1; }));
    TcpClient next;
    ASSERT_TRUE(next.connect(port, 5s));
    ASSERT_TRUE(fixture.serveUntil(
        [&] { return fixture.door.loggingIn() == SshDoor::kMaxLoggingInPerAddress; }));
    EXPECT_EQ(next.readUntil("\r\n", 5s).rfind("SSH-2.0-", 0), 0u);
}

// Bytes that are no SSH end the client's login at once, and the door is
// ready for the next.
TEST(SshDoorTest, GarbageEndsTheLoginAtOnce) {
    DoorFixture fixture;
    TcpClient garbage;
    ASSERT_TRUE(garbage.connect(static_cast<uint16_t>(fixture.door.port()), 5s));
    ASSERT_TRUE(fixture.serveUntil([&] { return fixture.door.loggingIn() == 1; }));
    garbage.send("GET / HTTP/1.0\r\n\r\n" + std::string(3000, '\xff'));
    EXPECT_TRUE(fixture.serveUntil([&] { return fixture.door.loggingIn() == 0; }));
    garbage.readUntilClosed(5s);
    EXPECT_TRUE(garbage.closedByPeer());
}

// "::" listens on both families, as the telnet door's does.
TEST(SshDoorTest, DualStackTakesIpv6AndIpv4Clients) {
    if (!hasIpv6Loopback()) {
        GTEST_SKIP() << "no IPv6 loopback address here";
    }
    TempDir dir;
    Wakeup wakeup;
    SshDoor door;
    door.configure("::", 0, dir.file("key"), nullptr);
    ASSERT_EQ(door.start(wakeup), 0);
    ASSERT_TRUE(door.isListening());
    uint16_t port = static_cast<uint16_t>(door.port());
    TcpClient six;
    TcpClient four;
    ASSERT_TRUE(six.connect(port, 5s, "::1"));
    ASSERT_TRUE(four.connect(port, 5s, "127.0.0.1"));
    EXPECT_TRUE(eventually([&] {
        while (door.accept()) {
        }
        return door.loggingIn() == 2;
    }));
    EXPECT_EQ(six.readUntil("\r\n", 5s).rfind("SSH-2.0-", 0), 0u);
    EXPECT_EQ(four.readUntil("\r\n", 5s).rfind("SSH-2.0-", 0), 0u);
    door.shutdown();
}

// A door whose key can't be made stays off, and says so only through its
// log; nothing is listening.
TEST(SshDoorTest, ADoorWithoutAKeyStaysOff) {
    TempDir dir;
    Wakeup wakeup;
    SshDoor door;
    door.configure("127.0.0.1", 0, dir.file("no/such/dir/key"), nullptr);
    EXPECT_EQ(door.start(wakeup), 0);
    EXPECT_FALSE(door.isListening());
    EXPECT_EQ(door.descriptor(), -1);
    EXPECT_EQ(door.accept(), nullptr);
}

}  // namespace
