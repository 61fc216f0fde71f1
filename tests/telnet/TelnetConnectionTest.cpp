#include "telnet/TelnetConnection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/Net.h"
#include "support/SendSeam.h"
#include "support/SetClock.h"
#include "support/ThreadSeam.h"
#include "support/TraceCapture.h"
#include "telnet/Loopback.h"
#include "telnet/TelnetCodec.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::string;

bool noName(const sockaddr_storage&, char*, size_t) {
    return false;
}

bool hostileName(const sockaddr_storage&, char* name, size_t size) {
    std::snprintf(name, size, "evil\x1b[2J\x07host.example\x9b");
    return true;
}

// A resolver that hangs until the test lets it go.
std::atomic<bool> lookupMayFinish{false};
std::atomic<bool> lookupStarted{false};
std::atomic<int> lookupsStarted{0};
bool slowName(const sockaddr_storage&, char* name, size_t size) {
    lookupStarted = true;
    lookupsStarted++;
    while (!lookupMayFinish) {
        std::this_thread::sleep_for(1ms);
    }
    std::snprintf(name, size, "slow.example");
    return true;
}

// A resolver that only counts its calls.
std::atomic<int> countedLookups{0};
bool countedName(const sockaddr_storage&, char*, size_t) {
    countedLookups++;
    return false;
}

// One accepted caller: a client on one side, an open connection on the
// other.
struct Call {
    explicit Call(PeerLookup lookup = &noName, int rcvbuf = 0) : telnet(lookup) {
        if (rcvbuf > 0) {
            rawFd = loop.connectRaw(rcvbuf);
        } else {
            client.connect(loop.port, 2s);
        }
        captureTrace();
        telnet.open(loop.acceptOne().release(), 7);
        opened = capturedTrace();
    }
    ~Call() {
        telnet.closeIfOpen();
        eventually([&] { return telnet.isFinished(); }, 10s);
        if (rawFd >= 0) {
            ::close(rawFd);
        }
    }
    std::string closeAndCapture() {
        captureTrace();
        telnet.close();
        return capturedTrace();
    }

    Loopback loop;
    TcpClient client;
    int rawFd = -1;
    TelnetConnection telnet;
    std::string opened;
};

Bytes bytes(std::initializer_list<int> list) {
    Bytes s;
    for (int v : list) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

TEST(TelnetConnectionTest, QueuedOutputReachesTheCallerEncoded) {
    struct Case {
        const char* name;
        std::function<void(TelnetConnection&)> queue;
        Bytes wire;
    };
    const Case cases[] = {
        {"sendOption", [](TelnetConnection& t) { t.sendOption(TelnetCodec::kWill, 3); },
         bytes({255, 251, 3})},
        {"write doubles 0xFF",
         [](TelnetConnection& t) {
             const uint8_t d[] = {'x', 255, 'y'};
             t.write(d, 3);
         },
         bytes({'x', 255, 255, 'y'})},
        {"write of two 0xFF",
         [](TelnetConnection& t) {
             const uint8_t d[] = {255, 255};
             t.write(d, 2);
         },
         bytes({255, 255, 255, 255})},
        {"print formats",
         [](TelnetConnection& t) { EXPECT_EQ(t.print("v%s %d\r\n", "0.2.8a", 5), 11); },
         "v0.2.8a 5\r\n"},
        {"print is not escaped", [](TelnetConnection& t) { t.print("%c", 255); }, bytes({255})},
    };
    for (const Case& c : cases) {
        Call call;
        c.queue(call.telnet);
        EXPECT_EQ(call.client.readBytes(c.wire.size(), 2s), c.wire) << c.name;
    }
}

// The I/O thread's send(2) runs without the output lock: while it waits
// inside the call, the Gateway (here another thread) still queues the
// host's bytes and asks for room, as it does with the circuit's lock held.
// A send under the lock would hold them, and the circuit's worker behind
// them, for as long as the system takes.
TEST(TelnetConnectionTest, OutputLockIsFreeWhileTheSocketSends) {
    Call call;
    seam::HeldSends held;
    call.telnet.write(reinterpret_cast<const uint8_t*>("x"), 1);
    ASSERT_TRUE(eventually(seam::HeldSends::anyWaiting, 5s)) << "the I/O thread never sent";
    std::atomic<bool> queued{false};
    std::thread gateway([&] {
        call.telnet.write(reinterpret_cast<const uint8_t*>("y"), 1);
        call.telnet.outputRoom();
        call.telnet.pendingOutput();
        queued = true;
    });
    bool free = eventually([&] { return queued.load(); }, 5s);
    held.release();
    gateway.join();
    EXPECT_TRUE(free) << "the output lock was held across send(2)";
    EXPECT_EQ(call.client.readBytes(2, 5s), "xy");
}

TEST(TelnetConnectionTest, ConsoleLinesAndPeerText) {
    Call call;
    EXPECT_EQ(call.opened, "[7] Connection: 127.0.0.1\n");
    EXPECT_TRUE(call.telnet.isActive());
    EXPECT_TRUE(call.telnet.isChanged());
    ASSERT_TRUE(eventually([&] { return call.telnet.peerText()[0] == '['; }));
    EXPECT_STREQ(call.telnet.peerText(), "[127.0.0.1]");
    EXPECT_EQ(call.closeAndCapture(), "[7] Disconnected.\n");
    EXPECT_FALSE(call.telnet.isActive());
    EXPECT_EQ(call.closeAndCapture(), "");
}

TEST(TelnetConnectionTest, HostileReverseNameIsMadePrintable) {
    Call call(&hostileName);
    ASSERT_TRUE(eventually([&] { return call.telnet.peerText()[0] == 'e'; }));
    EXPECT_STREQ(call.telnet.peerText(), "evil?[2J?host.example?");
}

TEST(TelnetConnectionTest, InputArrivesFilteredAcrossReceives) {
    Call call;
    ByteQueue target(1024, 128, 256);
    EXPECT_EQ(call.telnet.filterInput(target), -1);
    EXPECT_EQ(target.size(), 0);

    // An option command split over two sends: the first half must wait.
    call.client.send(bytes({'a', 255, 253}));
    ASSERT_TRUE(eventually([&] { return call.telnet.filterInput(target) == 0; }));
    call.client.send(bytes({1, 255, 255, 'b'}));
    ASSERT_TRUE(eventually([&] {
        call.telnet.filterInput(target);
        return target.size() >= 3;
    }));
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(target.readPtr()), 3), bytes({'a', 255, 'b'}));
}

// The Gateway takes only what the circuit has room for: a cut that falls
// inside a command or a doubled IAC must neither lose nor split it, and
// every data byte still arrives once, in order.
TEST(TelnetConnectionTest, InputTakenInSmallPiecesArrivesWhole) {
    Call call;
    const Bytes sent = bytes({'a', 255, 255, 'b', 255, 253, 1, 'c', 255, 255, 255, 251, 3, 'd'});
    const Bytes wanted = bytes({'a', 255, 'b', 'c', 255, 'd'});
    call.client.send(sent);
    for (int most : {1, 2, 3}) {
        ByteQueue target(1024, 128, 256);
        Bytes got;
        ASSERT_TRUE(eventually([&] {
            int before = target.size();
            call.telnet.filterInput(target, most);
            EXPECT_LE(target.size() - before, most);
            got.assign(reinterpret_cast<char*>(target.readPtr()), target.size());
            return got.size() >= wanted.size();
        })) << "most "
            << most << ": got " << got.size();
        EXPECT_EQ(got, wanted) << "most " << most;
        call.client.send(sent);
    }
}

// The caller's requests are answered on its own connection as the input is
// taken, agreement with an offer is not, and the data still reaches the
// target without them.
TEST(TelnetConnectionTest, OptionRequestsAreAnsweredOnTheCallersConnection) {
    Call call;
    call.telnet.sendOption(TelnetCodec::kWill, 3);
    ASSERT_EQ(call.client.readBytes(3, 2s), bytes({255, 251, 3}));
    call.client.send(bytes({'a', 255, 253, 3, 255, 251, 24, 'b', 255, 253, 5}));
    ByteQueue target(1024, 128, 256);
    ASSERT_TRUE(eventually([&] {
        call.telnet.filterInput(target);
        return target.size() >= 2;
    }));
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(target.readPtr()), 2), "ab");
    EXPECT_EQ(call.client.readBytes(6, 2s), bytes({255, 254, 24, 255, 252, 5}));
    EXPECT_EQ(call.client.readBytes(1, 100ms), "") << "nothing more, and no reply to DO 3";
}

TEST(TelnetConnectionTest, CallerHangingUpMakesItInactive) {
    Call call;
    // Let the resolver raise its change first.
    ASSERT_TRUE(eventually([&] { return call.telnet.peerText()[0] == '['; }));
    call.telnet.clearChanged();
    call.client.close();
    ASSERT_TRUE(eventually([&] { return !call.telnet.isActive(); }));
    EXPECT_TRUE(call.telnet.isChanged());
    EXPECT_FALSE(call.telnet.isFinished());
    EXPECT_EQ(call.closeAndCapture(), "[7] Disconnected.\n");
    EXPECT_TRUE(eventually([&] { return call.telnet.isFinished(); }));
}

// Whatever was queued before close reaches the caller before the socket
// is closed, even when close comes before the workers got going, and a
// large block that the system takes in pieces arrives whole.
TEST(TelnetConnectionTest, CloseDeliversEverythingQueuedThenCloses) {
    Call call;
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); i++) {
        big[i] = static_cast<char>(i * 7 % 251);
    }
    call.telnet.print("bye\r\n");
    call.telnet.write(reinterpret_cast<const uint8_t*>(big.data()), static_cast<int>(big.size()));
    call.closeAndCapture();
    std::string got = call.client.readUntilClosed(10s);
    EXPECT_TRUE(call.client.closedByPeer());
    ASSERT_EQ(got.size(), big.size() + 5);
    EXPECT_EQ(got.substr(0, 5), "bye\r\n");
    EXPECT_TRUE(got.substr(5) == big);
    EXPECT_TRUE(eventually([&] { return call.telnet.isFinished(); }));
}

// Neither a caller who never reads nor a resolver that hangs may hold up
// close(); the connection just stays unfinished until they let go.
TEST(TelnetConnectionTest, CloseReturnsAtOnceWhateverTheWorkersWaitFor) {
    {
        Call call(&noName, 2048);
        std::string block(4 << 20, 'z');
        call.telnet.write(reinterpret_cast<const uint8_t*>(block.data()),
                          static_cast<int>(block.size()));
        ASSERT_TRUE(eventually([&] { return call.telnet.pendingOutput() < (4 << 20); }));
        SetClock clock(1000);
        // Had close waited for the flush, the flush would be over now.
        call.closeAndCapture();
        // The flush gives up after its bound on the program's clock, read
        // when it began (at 1000 s or a step later), and the socket is
        // closed: the clock is moved a second at a time until it has.
        uint32_t moved = 0;
        while (!call.telnet.isFinished() && moved < 30) {
            clock += 1;
            moved++;
            eventually([&] { return call.telnet.isFinished(); }, 50ms);
        }
        EXPECT_TRUE(call.telnet.isFinished());
        EXPECT_GE(moved, 5u) << "the flush has five seconds";
    }
    {
        lookupMayFinish = false;
        lookupStarted = false;
        Call call(&slowName);
        ASSERT_TRUE(eventually([&] { return lookupStarted.load(); }));
        // The lookup is let go only after close has returned: had close
        // waited for it, this would never get past close.
        call.closeAndCapture();
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(call.telnet.isFinished());
        lookupMayFinish = true;
        EXPECT_TRUE(eventually([&] { return call.telnet.isFinished(); }));
        EXPECT_STREQ(call.telnet.peerText(), "slow.example");
    }
}

// Callers from a reverse zone that never answers: only so many lookups run
// at once, the callers beyond are shown by address, and once the lookups end
// new callers are looked up again.
TEST(TelnetConnectionTest, LookupsBeyondTheCapAreNotStarted) {
    lookupMayFinish = false;
    lookupsStarted = 0;
    std::vector<std::unique_ptr<Call>> waiting;
    for (int i = 0; i < TelnetConnection::kMaxLookups; i++) {
        waiting.push_back(std::make_unique<Call>(&slowName));
    }
    ASSERT_TRUE(eventually([&] { return lookupsStarted == TelnetConnection::kMaxLookups; }));
    {
        Call beyond(&countedName);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(countedLookups, 0) << "a lookup was started beyond the cap";
        EXPECT_STREQ(beyond.telnet.peerText(), "127.0.0.1");
        EXPECT_TRUE(beyond.telnet.isActive());
    }
    lookupMayFinish = true;
    waiting.clear();
    Call later(&slowName);
    EXPECT_TRUE(eventually([&] { return std::string(later.telnet.peerText()) == "slow.example"; }));
}

// A system out of threads: a caller whose connection gets no I/O thread is
// taken as gone at once, so that its session ends instead of holding a host
// line for good.
TEST(TelnetConnectionDeathTest, ConnectionWithoutItsThreadIsGoneAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Loopback loop;
            TcpClient client;
            client.connect(loop.port, 2s);
            std::unique_ptr<TcpSocket> accepted = loop.acceptOne();
            TelnetConnection telnet(&noName);
            seam::refuseAll.store(true);
            telnet.open(accepted.release(), 1);
            bool gone = !telnet.isActive() && telnet.isChanged() && telnet.isFinished();
            telnet.close();
            _exit(gone ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
