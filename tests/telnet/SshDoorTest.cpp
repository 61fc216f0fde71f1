#include "telnet/SshDoor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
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

// A connected socket from `source` (a 127.0.0.0/8 address) to the door.
int connectFrom(const char* source, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Past the bound in all, a client from an address with no client yet is
// closed at once too: many addresses can't take every thread either.
TEST(SshDoorTest, ClientsLoggingInAreBoundedInAll) {
    DoorFixture fixture;
    std::vector<int> held;
    int addresses = SshDoor::kMaxLoggingIn / SshDoor::kMaxLoggingInPerAddress;
    for (int a = 0; a < addresses; ++a) {
        std::string source = "127.0.1." + std::to_string(a + 1);
        for (int i = 0; i < SshDoor::kMaxLoggingInPerAddress; ++i) {
            held.push_back(connectFrom(source.c_str(), fixture.door.port()));
            ASSERT_GE(held.back(), 0) << source;
        }
    }
    ASSERT_TRUE(
        fixture.serveUntil([&] { return fixture.door.loggingIn() == SshDoor::kMaxLoggingIn; }));
    int fresh = connectFrom("127.0.2.1", fixture.door.port());
    ASSERT_GE(fresh, 0);
    fixture.serveUntil([] { return false; }, 200ms);
    char byte;
    EXPECT_EQ(::recv(fresh, &byte, 1, MSG_DONTWAIT), 0) << "not closed at once";
    EXPECT_EQ(fixture.door.loggingIn(), SshDoor::kMaxLoggingIn);
    ::close(fresh);
    for (int fd : held) {
        ::close(fd);
    }
    EXPECT_TRUE(fixture.serveUntil([&] { return fixture.door.loggingIn() == 0; }));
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

// libssh's client through to a shell, as `ssh -p PORT guest@127.0.0.1`.
class ShellClient {
  public:
    explicit ShellClient(int port) {
        session = ssh_new();
        unsigned int p = static_cast<unsigned int>(port);
        int no = 0;
        ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(session, SSH_OPTIONS_PORT, &p);
        ssh_options_set(session, SSH_OPTIONS_USER, "guest");
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ok = ssh_connect(session) == SSH_OK &&
             ssh_userauth_none(session, nullptr) == SSH_AUTH_SUCCESS;
        channel = ok ? ssh_channel_new(session) : nullptr;
        ok = ok && ssh_channel_open_session(channel) == SSH_OK &&
             ssh_channel_request_pty(channel) == SSH_OK &&
             ssh_channel_request_shell(channel) == SSH_OK;
    }
    ~ShellClient() {
        ssh_disconnect(session);
        ssh_free(session);
    }
    // Everything that comes in `limit`, or until `size` bytes came.
    std::string read(size_t size, std::chrono::milliseconds limit) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        while (got.size() < size && std::chrono::steady_clock::now() < end) {
            int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 50);
            if (n < 0) {
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    bool ok = false;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
};

// All 256 byte values both ways, unchanged (no telnet filtering or
// doubling), and a burst of many writes' worth queued at once arrives
// whole, not a write's worth and then nothing.
TEST(SshDoorTest, BytesPassUnchangedBothWaysAndABurstArrivesWhole) {
    DoorFixture fixture;
    // The client's login blocks; the door is served meanwhile, as the tick
    // would serve it.
    std::unique_ptr<ShellClient> client;
    std::thread dialling([&] { client = std::make_unique<ShellClient>(fixture.door.port()); });
    ASSERT_TRUE(fixture.serveUntil([&] { return !fixture.handedOver.empty(); }));
    dialling.join();
    std::unique_ptr<SshConnection> call = std::move(fixture.handedOver.front());
    ASSERT_TRUE(client->ok);
    Attention attention(fixture.wakeup);
    call->setOwner(&attention);
    call->begin(1);
    EXPECT_TRUE(call->isActive());

    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    ASSERT_EQ(ssh_channel_write(client->channel, all.data(), static_cast<uint32_t>(all.size())),
              256);
    ByteQueue in(1024, 128, 256);
    EXPECT_TRUE(eventually([&] {
        call->takeInput(in, ByteQueue::kUnbounded);
        return in.size() >= 256;
    }));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.readPtr()), in.size()), all);

    std::string burst;
    for (int i = 0; i < 60 * 1024; ++i) {
        burst.push_back(static_cast<char>(i * 7));
    }
    ASSERT_TRUE(call->queueOutput(reinterpret_cast<const uint8_t*>(burst.data()),
                                  static_cast<int>(burst.size())));
    call->wakeForOutput();
    EXPECT_EQ(client->read(burst.size(), 10s), burst);

    call->close();
    EXPECT_TRUE(eventually([&] { return call->isFinished(); }));
    EXPECT_TRUE(ssh_channel_is_eof(client->channel) || ssh_channel_is_closed(client->channel) ||
                client->read(1, 1s).empty());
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
