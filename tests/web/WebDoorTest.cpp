/*
 * Runs a real web door on loopback and checks it from both ends: as the browser or raw TCP client
 * outside, and as the owner that accepts calls inside. Most tests adjust the settings, start the
 * door, open a connection, take the matching call with accept() and compare what each side sees.
 * Plain HTTP answers, refusals and deadlines are checked on raw sockets, calls through a WebSocket
 * client. The door works on threads of its own, so results on the owner's side are polled for
 * rather than expected at once. The resource tests compare the process's descriptors and threads
 * before and after.
 */
#include "web/WebDoor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Attention.h"
#include "core/ByteQueue.h"
#include "core/Wakeup.h"
#include "support/Eventually.h"
#include "support/Net.h"
#include "support/SetClock.h"
#include "support/TempDir.h"
#include "web/WebConnection.h"
#include "web/WebTestClient.h"

namespace {

using namespace std::chrono_literals;

// Subtracts the "." and ".." entries, so an empty directory gives 0 and one that can't be opened
// gives -2. On /proc/self/fd the descriptor opendir() holds is counted too; it is there in every
// such count, so comparing two counts cancels it out.
int countEntries(const char* directory) {
    int n = 0;
    if (DIR* dir = opendir(directory)) {
        while (readdir(dir) != nullptr) {
            ++n;
        }
        closedir(dir);
    }
    return n - 2;
}

// The door on a loopback port, and the test as the owner of its calls.
class WebDoorTest : public ::testing::Test {
  protected:
    // Settings are handed over here, so a test that changes one must do so before calling this.
    void start() { ASSERT_EQ(door.start(settings, &wakeup), 0) << door.failure(); }

    void SetUp() override {
        settings.enabled = true;
        settings.address = "127.0.0.1";
        // Port 0 lets the system pick a free port, so tests must ask door.port() for the real one
        // after the start.
        settings.port = 0;
    }

    // The next call the door hands over, made the owner's.
    std::unique_ptr<WebConnection> takeCall() {
        std::unique_ptr<WebConnection> call;
        // The assignment inside the predicate keeps the call as soon as accept() gives one. After
        // five seconds without a call the pointer is still null, so callers check it before use.
        eventually([&] { return (call = door.accept()) != nullptr; }, 5s);
        if (call) {
            call->setOwner(&attention);
            // Sessions are numbered from 1 within a test, a new number for each call taken.
            call->begin(++sessions);
        }
        return call;
    }

    // An HTTP exchange as raw bytes: whatever the door sent until it closed.
    std::string exchange(const std::string& request) {
        TcpClient client;
        EXPECT_TRUE(client.connect(static_cast<uint16_t>(door.port()), 2s));
        client.send(request);
        // Reads until the door closes, so a request sent through here should be one that ends its
        // connection: it says "Connection: close", uses HTTP/1.0 or draws an answer after which
        // the door closes. Otherwise the read lasts until its time limit.
        return client.readUntilClosed(5s);
    }

    WebSettings settings;
    // Declared before the attention and the door, which both refer to it: members are destroyed in
    // reverse order, so the door goes first and its wakeup outlives it.
    Wakeup wakeup;
    Attention attention{wakeup};
    WebDoor door;
    int sessions = 0;
};

TEST_F(WebDoorTest, ServesThePageAndItsFilesAndNothingElse) {
    start();
    struct Case {
        std::string request;
        const char* status;
        const char* inAnswer;
    };
    // One request may appear twice to check two different parts of its answer. The query in
    // "/?call=1" must not change which file is served, and a path with ".." is simply a name that
    // is not found.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200", "page.js"},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200",
         "Content-Security-Policy: default-src 'none'"},
        {"GET /?call=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200",
         "xterm.js"},
        {"GET /xterm.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200",
         "Content-Type: text/javascript"},
        {"GET /xterm.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200",
         ".xterm"},
        {"GET /page.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200",
         "window.term = term"},
        // The console's own table: 0xC9 is U+2554, 0xDB U+2588.
        {"GET /cp437.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200",
         "window.CP437=["},
        {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404", "Not found"},
        {"GET /../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404", "Not found"},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405",
         "Allow: GET, HEAD"},
        {"GET /call HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 426", "Upgrade: websocket"},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200", "</html>"},
    };
    for (const Case& c : cases) {
        std::string answer = exchange(c.request);
        // rfind() with position 0 matches only at the very start, so the status line must come
        // first in the answer.
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.request << "\n" << answer.substr(0, 200);
        EXPECT_NE(answer.find(c.inAnswer), std::string::npos) << c.request;
    }
    std::string table = exchange("GET /cp437.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Leaves what follows the opening bracket, so that the first value starts at index 0.
    std::string values = table.substr(table.find('[') + 1);
    std::vector<std::string> codes;
    // Each value ends at a comma or, for the last, at the closing bracket: "65,66]" gives "65" and
    // "66". After the bracket no separator is found and the loop ends, so further commas or
    // brackets in the script would add entries and fail the count below.
    for (size_t at = 0, comma; (comma = values.find_first_of(",]", at)) != std::string::npos;
         at = comma + 1) {
        codes.push_back(values.substr(at, comma - at));
    }
    // Has to stop the test on a short table, because the lines below index it up to 0xDB.
    ASSERT_EQ(codes.size(), 256u);
    // ASCII characters map to themselves, 0x41 being 65 in decimal; the codes above 0x7F are where
    // the table departs from the byte value.
    EXPECT_EQ(codes[0x41], "65");
    EXPECT_EQ(codes[0xC9], std::to_string(0x2554));
    EXPECT_EQ(codes[0xDB], std::to_string(0x2588));
    EXPECT_EQ(codes[0xB0], std::to_string(0x2591));
}

TEST_F(WebDoorTest, HeadAnswersTheLengthWithoutTheBodyAndKeepsTheConnection) {
    start();
    TcpClient client;
    ASSERT_TRUE(client.connect(static_cast<uint16_t>(door.port()), 2s));
    client.send("HEAD /xterm.js HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string head = client.readUntil("\r\n\r\n", 5s);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    // The length must be announced although no body follows it.
    EXPECT_NE(head.find("Content-Length: "), std::string::npos);
    // Kept alive, and the next answer comes right after: no body between.
    client.send("GET /page.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string next = client.readUntilClosed(5s);
    EXPECT_EQ(next.rfind("HTTP/1.1 200", 0), 0u) << next.substr(0, 100);
}

TEST_F(WebDoorTest, ACallCarriesEveryByteUnchangedBothWays) {
    start();
    WebTestClient browser;
    ASSERT_EQ(browser.open(door.port()), 101);
    std::unique_ptr<WebConnection> call = takeCall();
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(call->isActive());
    EXPECT_STREQ(call->peerAddressText(), "127.0.0.1");
    EXPECT_STREQ(WebConnection::kKind, "web");

    // All 256 byte values once, then three 0xFF and a line end, 261 bytes in all. 0xFF is the byte
    // telnet escapes by doubling; on a web call it must pass as it is.
    std::string every;
    for (int b = 0; b < 256; ++b) {
        every += static_cast<char>(b);
    }
    every += "\xFF\xFF\xFF\r\n";
    call->say("Welcome\r\n");
    call->write(reinterpret_cast<const uint8_t*>(every.data()), static_cast<int>(every.size()));
    // "Welcome" with its line end is 9 bytes, so 270 are awaited; both writes must arrive in order
    // with nothing added between them.
    EXPECT_EQ(browser.readBytes(9 + every.size()), "Welcome\r\n" + every);

    ASSERT_TRUE(browser.send(every));
    ByteQueue input(64, 16, 256);
    // The message may not have arrived at the first look, so input is taken again and again until
    // all of it is in the queue. The comparison after it uses the queue's full size, so a surplus
    // byte fails too.
    ASSERT_TRUE(eventually([&] {
        call->takeInput(input);
        return input.size() >= static_cast<int>(every.size());
    }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(input.readPtr()), input.size()), every);
    // With everything taken, another call reports -1 for no input.
    EXPECT_EQ(call->takeInput(input), -1);

    // The caller hangs up: the owner sees it go and the thread end.
    browser.close();
    EXPECT_TRUE(eventually([&] { return !call->isActive() && call->isFinished(); }));
}

TEST_F(WebDoorTest, TheHostHangingUpSendsWhatIsQueuedThenClosesTheWebSocket) {
    start();
    WebTestClient browser;
    ASSERT_EQ(browser.open(door.port()), 101);
    std::unique_ptr<WebConnection> call = takeCall();
    ASSERT_NE(call, nullptr);
    call->say("Goodbye\r\n");
    // Called straight after say(), with the text possibly still queued: closing must not discard
    // it.
    call->close();
    EXPECT_EQ(browser.readBytes(9), "Goodbye\r\n");
    std::string more;
    // The failed read is the end of the WebSocket; only then is there a close code to look at.
    // 1000 is the normal closure.
    EXPECT_FALSE(browser.read(more));
    EXPECT_EQ(browser.closeCode(), 1000);
    EXPECT_TRUE(eventually([&] { return call->isFinished(); }));
}

TEST_F(WebDoorTest, OriginMustBeThisGatewaysOwn) {
    start();
    std::string own = "http://127.0.0.1:" + std::to_string(door.port());
    struct Case {
        WebTestClient::Headers headers;
        int status;
    };
    // A request without an Origin is let in, since clients other than browsers need not send one.
    // The last case adds a digit to the port, so 40000 would become 400001: comparing only the
    // beginning of the origin would wrongly let it pass.
    const std::vector<Case> cases = {
        {{}, 101},
        {{{"Origin", own}}, 101},
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Origin", own + "1"}}, 403},
    };
    for (const Case& c : cases) {
        WebTestClient browser;
        EXPECT_EQ(browser.open(door.port(), c.headers), c.status)
            << (c.headers.empty() ? "" : c.headers.begin()->second);
        if (c.status == 101) {
            // Takes each admitted call out of the door, so that the accept() after the loop would
            // find only a call made by a refused request.
            EXPECT_NE(takeCall(), nullptr);
        }
    }
    EXPECT_EQ(door.accept(), nullptr);
}

TEST_F(WebDoorTest, CallsPerAddressStopAtCallersMaxPerAddress) {
    settings.maxPerAddress = 2;
    start();
    WebTestClient first, second, third, elsewhere;
    ASSERT_EQ(first.open(door.port()), 101);
    ASSERT_EQ(second.open(door.port()), 101);
    // 429 is "too many requests": two calls from this address already fill its limit of 2, even
    // though the owner has not taken them yet.
    EXPECT_EQ(third.open(door.port()), 429);
    // Another address has its own count.
    EXPECT_EQ(elsewhere.open(door.port(), {}, "127.0.0.2"), 101);
    std::unique_ptr<WebConnection> a = takeCall();
    ASSERT_NE(a, nullptr);
    // Both stay held to the end of the test, so the second caller's place remains taken and only
    // the first one's can come free.
    std::unique_ptr<WebConnection> b = takeCall();
    std::unique_ptr<WebConnection> c = takeCall();
    // Once a call ends, its place is free again.
    first.close();
    // The place is awaited through the call's end, not assumed free when the browser closes. The
    // new call then makes two again beside the second caller.
    ASSERT_TRUE(eventually([&] { return a->isFinished(); }));
    WebTestClient again;
    EXPECT_EQ(again.open(door.port()), 101);
    EXPECT_NE(takeCall(), nullptr);
}

TEST_F(WebDoorTest, ATrustedProxyNamesTheCallerAndAnyoneElseIsTakenAsThemselves) {
    struct Case {
        const char* trusted;
        const char* caller;
    };
    // The client connects from 127.0.0.1. The first range contains it, so the forwarded header is
    // believed, and its last entry is taken rather than the first, which the client itself may
    // have supplied. The second range does not contain it, so the header is ignored.
    const Case cases[] = {{"127.0.0.0/8", "203.0.113.9"}, {"10.0.0.0/8", "127.0.0.1"}};
    for (const Case& c : cases) {
        WebSettings s = settings;
        std::string error;
        ASSERT_TRUE(s.trustProxy.parse(c.trusted, error));
        WebDoor proxied;
        ASSERT_EQ(proxied.start(s, &wakeup), 0);
        WebTestClient browser;
        ASSERT_EQ(browser.open(proxied.port(), {{"X-Forwarded-For", "198.51.100.1, 203.0.113.9"}}),
                  101);
        // Polled here because takeCall() asks the fixture's door, while this call comes through
        // the case's own.
        std::unique_ptr<WebConnection> call;
        ASSERT_TRUE(eventually([&] { return (call = proxied.accept()) != nullptr; }));
        EXPECT_STREQ(call->peerAddressText(), c.caller) << c.trusted;
        EXPECT_EQ(call->callerAddress().ss_family, AF_INET);
    }
}

// A connection that says nothing, and one that dribbles its request head,
// each hold their descriptor only until the head's deadline.
TEST_F(WebDoorTest, HeldConnectionsAndSlowHeadersAreCutAtTheirDeadline) {
    // Deadlines are measured on this clock, which the test moves by hand, so the seconds below
    // pass without being waited for.
    SetClock clock(SetClock::currentSecond() + 1);
    start();
    TcpClient silent, slow;
    ASSERT_TRUE(silent.connect(static_cast<uint16_t>(door.port()), 2s));
    ASSERT_TRUE(slow.connect(static_cast<uint16_t>(door.port()), 2s));
    slow.send("GET / HTTP/1.1\r\n");
    // Both connections must be known to the door before the clock moves; one taken on later would
    // have a later deadline.
    ASSERT_TRUE(eventually([&] { return door.connectionsWaiting() == 2; }));
    // Checks at 3, 6 and 9 seconds, all inside the limit of 10. The slow client sends another
    // header line each time, which must not extend its deadline.
    for (int i = 0; i < 3; ++i) {
        clock += 3;
        slow.send("X-Slow: " + std::to_string(i) + "\r\n");
        // The 50 ms of real time give the door a chance to cut the connection too early.
        EXPECT_EQ(silent.readUntilClosed(50ms), "");
        EXPECT_FALSE(silent.closedByPeer())
            << "cut before its deadline, " << (i + 1) * 3 << " s in";
        EXPECT_FALSE(slow.closedByPeer());
    }
    clock += 2;  // 11 s: past the 10 s for a request head
    EXPECT_EQ(silent.readUntilClosed(5s), "");
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_EQ(slow.readUntilClosed(5s), "");
    EXPECT_TRUE(slow.closedByPeer());
}

// A kept-alive connection waits for its next request only so long, and no
// connection that never becomes a call outlives its lifetime, however it
// keeps the door busy.
TEST_F(WebDoorTest, IdleAndBusyConnectionsEndWhenTheirTimeIsUp) {
    SetClock clock(SetClock::currentSecond() + 1);
    start();
    TcpClient idle, busy;
    ASSERT_TRUE(idle.connect(static_cast<uint16_t>(door.port()), 2s));
    ASSERT_TRUE(busy.connect(static_cast<uint16_t>(door.port()), 2s));
    // Both complete one request first, so from here on they are kept-alive connections rather than
    // ones still waiting for a first request head.
    for (TcpClient* client : {&idle, &busy}) {
        client->send("HEAD /page.css HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_NE(client->readUntil("\r\n\r\n", 5s), "");
    }
    // Twelve rounds, with requests at 0, 5 and so on up to 55 seconds. The busy client is never
    // idle longer than 5 seconds, so only its lifetime can end it, when the last step brings the
    // clock to 60.
    for (int second = 0; second < 59; second += 5) {
        busy.send("HEAD /page.css HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_NE(busy.readUntil("\r\n\r\n", 5s), "") << second;
        clock += 5;
        // The clock has already been moved in this round, so the idle connection is now 20 seconds
        // past its only request.
        if (second == 15) {
            EXPECT_EQ(idle.readUntilClosed(5s), "");
            EXPECT_TRUE(idle.closedByPeer()) << "idle past 15 s";
        }
    }
    EXPECT_EQ(busy.readUntilClosed(5s), "");
    EXPECT_TRUE(busy.closedByPeer()) << "busy past its 60 s";
}

TEST_F(WebDoorTest, NonHttpBytesAndOversizedHeadsAreRefusedAndClosed) {
    start();
    struct Case {
        std::string bytes;
        const char* status;
    };
    // The first case gives its length of 16 because it starts with a zero byte, which would
    // otherwise end the string at once. The last accepts any 4xx status, as it joins a very long
    // header name with a line that has no colon.
    const Case cases[] = {
        {std::string("\x00\x01\x02\xff garbage\r\n\r\n", 16), "HTTP/1.1 400"},
        {"SSH-2.0-OpenSSH_9.2\r\n", "HTTP/1.1 400"},
        {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", "HTTP/1.1 400"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(16 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"GET / HTTP/1.1\r\n" + std::string(2000, 'x') + ": y\r\n" + std::string(8000, 'a') +
             "\r\n\r\n",
         "HTTP/1.1 4"},
    };
    for (const Case& c : cases) {
        std::string answer = exchange(c.bytes);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u)
            << c.bytes.substr(0, 20) << " -> " << answer.substr(0, 60);
    }
}

TEST_F(WebDoorTest, AnOversizedMessageEndsTheCall) {
    start();
    WebTestClient browser;
    ASSERT_EQ(browser.open(door.port()), 101);
    std::unique_ptr<WebConnection> call = takeCall();
    ASSERT_NE(call, nullptr);
    browser.send(std::string(settings.limits.maxMessage, 'k'));  // the most: still fine
    ByteQueue input(64, 16, 4096);
    // Waits for the whole permitted message before the larger one is sent, so that the end of the
    // call can only come from the second.
    ASSERT_TRUE(eventually([&] {
        call->takeInput(input);
        return input.size() == static_cast<int>(settings.limits.maxMessage);
    }));
    browser.send(std::string(settings.limits.maxMessage + 1, 'k'));
    std::string message;
    EXPECT_FALSE(browser.read(message));
    EXPECT_EQ(browser.closeCode(), 1009);  // "message too big"
    EXPECT_TRUE(eventually([&] { return !call->isActive() && call->isFinished(); }));
}

// Uses a raw socket to send a frame header with a false length. Its 14 bytes are 2 of header, 8 of
// length and 4 of mask, with no payload at all, so the door must refuse from the announced length
// without waiting for data.
TEST_F(WebDoorTest, AFrameClaimingAnEnormousLengthEndsTheCallAtOnce) {
    start();
    TcpClient raw;
    ASSERT_TRUE(raw.connect(static_cast<uint16_t>(door.port()), 2s));
    raw.send(
        "GET /call HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_EQ(raw.readUntil("\r\n\r\n", 5s).rfind("HTTP/1.1 101", 0), 0u);
    std::unique_ptr<WebConnection> call = takeCall();
    ASSERT_NE(call, nullptr);
    // A masked binary frame whose 64-bit length says 2^62 bytes follow.
    raw.send(std::string("\x82\xff\x40\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04", 14));
    // In the close frame the last two bytes carry the code, high byte first: 0x03F1 is 3 * 256 +
    // 241, or 1009.
    std::string closing = raw.readUntilClosed(5s);
    EXPECT_TRUE(raw.closedByPeer());
    // A close frame saying "message too big" (1009), then the end.
    EXPECT_EQ(closing.substr(0, 4), std::string("\x88\x02\x03\xf1", 4));
    raw.close();
    EXPECT_TRUE(eventually([&] { return call->isFinished(); }));
}

// A caller that sends but never reads fills only its own bounded queue; the
// owner sees no room and holds the host back, and a caller beside it is
// served as ever. When it goes, its descriptor and thread go too.
TEST_F(WebDoorTest, ACallerThatNeverReadsHoldsOnlyItsOwnBoundedQueue) {
    start();
    // Counted after the start, so the door's own listening descriptors belong to the baseline.
    int descriptorsBefore = countEntries("/proc/self/fd");
    // The test's own clients each hold a context's descriptors: they go
    // before the count.
    auto deafClient = std::make_unique<WebTestClient>();
    auto besideClient = std::make_unique<WebTestClient>();
    WebTestClient& deaf = *deafClient;
    WebTestClient& beside = *besideClient;
    int small = 4096;
    ASSERT_EQ(deaf.open(door.port()), 101);
    // A small receive buffer makes the kernel take less on the caller's behalf, so the call's own
    // queue fills sooner.
    setsockopt(deaf.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::unique_ptr<WebConnection> deafCall = takeCall();
    ASSERT_NE(deafCall, nullptr);
    ASSERT_EQ(beside.open(door.port()), 101);
    std::unique_ptr<WebConnection> besideCall = takeCall();
    ASSERT_NE(besideCall, nullptr);

    std::string block(4096, '\xFF');
    long offered = 0;
    ASSERT_TRUE(eventually(
        [&] {
            deaf.send("typing");
            // Writes a whole block whenever there is room at all, so the queue can pass its bound
            // by almost a block. The limit checked below allows for this with some margin.
            while (deafCall->outputRoom() > 0) {
                deafCall->write(reinterpret_cast<const uint8_t*>(block.data()),
                                static_cast<int>(block.size()));
                offered += static_cast<long>(block.size());
            }
            return offered > 4 * 1024 * 1024 || deafCall->outputRoom() == 0;
        },
        10s));
    // The socket's buffers take what they take; then the queue fills.
    ASSERT_TRUE(eventually([&] {
        if (deafCall->outputRoom() > 0) {
            deafCall->write(reinterpret_cast<const uint8_t*>(block.data()),
                            static_cast<int>(block.size()));
            offered += static_cast<long>(block.size());
        }
        // Room can open again while the door moves queued bytes into the socket, so blocks are
        // added until the queue is full with more than 64 KB offered.
        return deafCall->outputRoom() == 0 && offered > 64 * 1024;
    }));
    EXPECT_LE(deafCall->pendingOutput(), WebConnection::kOutputBound + 2 * 4096 + 16 * 1024);
    // A full queue holds the host back; it does not end the call.
    EXPECT_TRUE(deafCall->isActive());

    besideCall->say("still here\r\n");
    EXPECT_EQ(beside.readBytes(12), "still here\r\n");

    deaf.drop();
    EXPECT_TRUE(eventually([&] { return deafCall->isFinished(); }));
    // Calls and clients are all destroyed before the last count, since whatever they still held
    // would show up in it.
    deafCall.reset();
    beside.close();
    EXPECT_TRUE(eventually([&] { return besideCall->isFinished(); }));
    besideCall.reset();
    deafClient.reset();
    besideClient.reset();
    EXPECT_TRUE(eventually([&] { return countEntries("/proc/self/fd") <= descriptorsBefore; }))
        << countEntries("/proc/self/fd") << " descriptors, " << descriptorsBefore << " before";
}

// Starts a connection from a chosen loopback address, so that the door counts it apart from
// callers on 127.0.0.1. The socket does not block, so connect() returns before the connection is
// established and a thousand can be started in a row. The caller owns the descriptor and closes
// it.
int connectFrom(const char* from, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    return fd;
}

// A thousand sockets at once from one address cost the door a few threads
// and descriptors at most; a caller from elsewhere still gets through, and
// everything is given back once they go.
TEST_F(WebDoorTest, AThousandSocketsAtOnceCostABoundedFewAndLeaveRoomForACaller) {
    start();
    int descriptorsBefore = countEntries("/proc/self/fd");
    int threadsBefore = countEntries("/proc/self/task");
    std::vector<int> crowd;
    for (int i = 0; i < 1000; ++i) {
        crowd.push_back(connectFrom("127.0.0.2", door.port()));
    }
    int busiest = 0;
    // Serves as a sampling loop: the predicate never succeeds, so it is asked again until the 300
    // ms are over and the highest thread count is kept.
    eventually(
        [&] {
            busiest = std::max(busiest, countEntries("/proc/self/task") - threadsBefore);
            return false;
        },
        300ms);
    EXPECT_LE(busiest, settings.limits.maxPendingPerAddress)
        << "threads beyond the per-address bound";

    {
        // The crowd is still open here, so the call has to get through beside it. The inner scope
        // ends both the client and the call before the final count.
        WebTestClient caller;
        ASSERT_EQ(caller.open(door.port()), 101);
        std::unique_ptr<WebConnection> call = takeCall();
        ASSERT_NE(call, nullptr);
        call->say("line 1\r\n");
        EXPECT_EQ(caller.readBytes(8), "line 1\r\n");
        caller.close();
        EXPECT_TRUE(eventually([&] { return call->isFinished(); }));
    }
    // These descriptors belong to the test's own process, so they have to be closed before the
    // count can return to its baseline.
    for (int fd : crowd) {
        ::close(fd);
    }
    // Both counts must be back down in the same poll, as threads and descriptors may be released
    // at different moments.
    EXPECT_TRUE(eventually([&] {
        return countEntries("/proc/self/fd") <= descriptorsBefore &&
               countEntries("/proc/self/task") <= threadsBefore;
    })) << countEntries("/proc/self/fd")
        << " descriptors (" << descriptorsBefore << " before), " << countEntries("/proc/self/task")
        << " threads (" << threadsBefore << " before)";
}

}  // namespace

namespace {

// As for telnet: "::" takes IPv6 and IPv4 callers, a particular IPv6
// address IPv6 alone.
TEST_F(WebDoorTest, ListensOnIpv6AloneOrDualStack) {
    if (!hasIpv6Loopback()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    }
    struct Case {
        const char* address;
        bool ipv4;
    };
    for (const Case c : {Case{"::", true}, Case{"::1", false}}) {
        WebSettings s = settings;
        s.address = c.address;
        WebDoor door6;
        ASSERT_EQ(door6.start(s, &wakeup), 0) << door6.failure();
        for (const char* host : {"::1", "127.0.0.1"}) {
            bool expected = std::string(host) == "::1" || c.ipv4;
            TcpClient client;
            bool connected = client.connect(static_cast<uint16_t>(door6.port()), 300ms, host);
            EXPECT_EQ(connected, expected) << c.address << " from " << host;
            if (connected) {
                client.send("HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
                EXPECT_EQ(client.readUntilClosed(5s).rfind("HTTP/1.1 200", 0), 0u) << c.address;
            }
        }
    }
}

// The start must fail with a reason that names the address and port as configured: port 0 appears
// as it stands, because no port was ever assigned.
TEST_F(WebDoorTest, AnAddressThatIsNoneOfOursSaysWhy) {
    settings.address = "not-an-address";
    EXPECT_EQ(door.start(settings, &wakeup), -1);
    EXPECT_EQ(door.failure(),
              "Web: unable to listen on not-an-address port 0: not an IPv4 or IPv6 address");
}

}  // namespace
