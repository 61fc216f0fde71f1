// The process and socket helpers every end-to-end test leans on, checked
// against ordinary system tools so that a fault here is not mistaken for one
// in the gateway.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/ExpectScript.h"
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

// A listener on a port freeTcpPort() holds, bound as vant binds its own
// (SO_REUSEADDR, which the holder also set, lets it take the port); -1 when
// that fails.
int listenOn(uint16_t port) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0) {
        if (listener >= 0) {
            ::close(listener);
        }
        return -1;
    }
    return listener;
}

// A one-shot echo server on a free port, answering in two pieces and then
// closing, so that the client's buffering across reads shows.
TEST(LifecycleHelpersTest, TcpClientReadsAcrossSegmentsAndSeesClose) {
    uint16_t port = freeTcpPort();
    ASSERT_NE(port, 0);
    int listener = listenOn(port);
    ASSERT_GE(listener, 0);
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

// What a telnet client is shown, against each wait of a script: a wait is
// met by its text alone, brackets and all, not by any one of the letters
// between them. The server says its line and hangs up, so a wait that is
// not met ends the script on the closed connection, not on a timeout.
TEST(LifecycleHelpersTest, ExpectScriptWaitsForTheTextItself) {
    if (access("/usr/bin/expect", X_OK) != 0 || access("/usr/bin/telnet", X_OK) != 0) {
        GTEST_SKIP() << "expect or telnet is not installed (scripts/deps.sh --test installs them)";
    }
    struct Case {
        const char* shown;
        const char* waitedFor;
        bool met;
    } cases[] = {
        {"[done]", "\\[done\\]", true},
        {"send 3", "\\[done\\]", false},
        {"line 1.", "line 1.", true},
        {"line 12", "line 1.", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        uint16_t port = freeTcpPort();
        int listener = listenOn(port);
        ASSERT_GE(listener, 0);
        std::string line = std::string(c.shown) + "\r\n";
        std::thread server([listener, line] {
            int accepted = ::accept(listener, nullptr, nullptr);
            if (accepted >= 0) {
                ::send(accepted, line.data(), line.size(), 0);
                ::close(accepted);
            }
        });
        dir.write("wait.exp", ExpectScript(port).waitFor(c.waitedFor).text());
        Process expect("/usr/bin/expect", {dir.file("wait.exp")}, dir.path());
        int status = expect.waitExit(20s);
        // A client that never came must not leave the server waiting.
        ::shutdown(listener, SHUT_RDWR);
        server.join();
        ::close(listener);
        EXPECT_EQ(status == 0, c.met)
            << c.shown << " for " << c.waitedFor << ": status " << status << "\n"
            << expect.stdoutText();
    }
}

}  // namespace
