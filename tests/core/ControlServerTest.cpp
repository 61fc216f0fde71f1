// The control socket without the gateway: the request line's parser, the
// socket file's creation, the hand-over to the main loop and the bound on
// clients that stall, on a set clock.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ControlRequest.h"
#include "core/ControlServer.h"
#include "core/Log.h"
#include "core/Wakeup.h"
#include "support/Eventually.h"
#include "support/SetClock.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

using Command = ControlRequest::Command;

TEST(ControlRequestTest, ParsesEachCommandAndSaysWhatIsWrongWithTheRest) {
    struct Case {
        const char* line;
        Command command;
        int lineNumber;
        const char* error;
    };
    // The twenty-digit number does not fit 64 bits, so it must be refused as out of range rather
    // than wrapped into a valid line. In the last entry the two control bytes come back as "?",
    // which keeps the echoed text from sending an escape sequence to a terminal.
    const Case cases[] = {
        {"who", Command::Who, 0, ""},
        {"  who\r", Command::Who, 0, ""},
        {"status", Command::Status, 0, ""},
        {"reload", Command::Reload, 0, ""},
        {"drain", Command::Drain, 0, ""},
        {"drain --cancel", Command::DrainCancel, 0, ""},
        {"hangup 4", Command::Hangup, 4, ""},
        {"hangup\t65535", Command::Hangup, 65535, ""},
        {"", Command::Invalid, 0, "no command"},
        {"   ", Command::Invalid, 0, "no command"},
        {"hangup", Command::Invalid, 0, "usage: hangup LINE"},
        {"hangup 1 2", Command::Invalid, 0, "usage: hangup LINE"},
        {"hangup 0", Command::Invalid, 0, "hangup: \"0\" is not a line number"},
        {"hangup -1", Command::Invalid, 0, "hangup: \"-1\" is not a line number"},
        {"hangup 65536", Command::Invalid, 0, "hangup: \"65536\" is not a line number"},
        {"hangup 4x", Command::Invalid, 0, "hangup: \"4x\" is not a line number"},
        {"hangup 99999999999999999999", Command::Invalid, 0,
         "hangup: \"99999999999999999999\" is not a line number"},
        {"who me", Command::Invalid, 0, "who takes no argument"},
        {"drain now", Command::Invalid, 0, "drain takes no argument"},
        {"WHO", Command::Invalid, 0, "unknown command \"WHO\""},
        {"\x1b[2J\x01", Command::Invalid, 0, "unknown command \"?[2J?\""},
    };
    for (const Case& c : cases) {
        ControlRequest r = ControlRequest::parse(c.line);
        EXPECT_EQ(r.command, c.command) << c.line;
        EXPECT_EQ(r.line, c.lineNumber) << c.line;
        EXPECT_EQ(r.error, c.error) << c.line;
    }
}

// Returns a connected descriptor that the caller must close, or -1. The address starts zeroed and
// at most its size less one is copied, so the path stays terminated.
int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything until the server closes.
std::string readAll(int fd) {
    // A result of 0 means the server closed and a negative one an error; both end the loop. Until
    // then recv blocks, so this returns only if the server really closes the connection.
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// The order of the members matters: the server is built from log and mainWakeup, and path from
// dir, so those come first. Destruction runs the other way, and the server is gone before what it
// was given.
struct ControlFixture : testing::Test {
    TempDir dir;
    Log log;
    Wakeup mainWakeup;
    ControlServer server{log, mainWakeup};
    std::string path = dir.file("vant.ctl");
};

TEST_F(ControlFixture, EachRequestGoesToTheMainLoopAndItsAnswerBack) {
    ASSERT_EQ(server.start(path.c_str()), 0);
    struct stat made {};
    ASSERT_EQ(::lstat(path.c_str(), &made), 0);
    EXPECT_TRUE(S_ISSOCK(made.st_mode));
    // Mode 0660 lets the owner and the group connect and shuts out everybody else.
    EXPECT_EQ(made.st_mode & 0777, 0660u);

    int client = connectTo(path);
    ASSERT_GE(client, 0);
    // Two lines go out in one send of 7 + 8 = 15 bytes. Only the first is a request, so the second
    // must reach neither the handler nor the answer.
    ASSERT_EQ(::send(client, "status\nignored\n", 15, 0), 15);
    std::vector<std::string> asked;
    ControlServer::Peer from;
    // The test plays the main loop here. The server reads the line on its own and only queues it,
    // so answerRequests is called repeatedly until the request has arrived; the string the handler
    // returns is what the client receives.
    EXPECT_TRUE(eventually([&] {
        server.answerRequests([&](const std::string& line, const ControlServer::Peer& peer) {
            asked.push_back(line);
            from = peer;
            return "OK\n" + line + "\n";
        });
        return !asked.empty();
    }));
    EXPECT_EQ(readAll(client), "OK\nstatus\n");
    ::close(client);
    EXPECT_EQ(asked, std::vector<std::string>{"status"});
    // Client and server live in the same process, so the peer's user and process ids must be the
    // test's own.
    EXPECT_EQ(from.uid, ::geteuid());
    EXPECT_EQ(from.pid, ::getpid());

    server.stop();
    EXPECT_NE(::lstat(path.c_str(), &made), 0) << "the socket is removed at the stop";
}

// A client that never sends its line is closed once its time is up, and
// not before: the time is the program's clock, here held by the test.
TEST_F(ControlFixture, AClientThatStallsIsClosedWhenItsTimeIsUp) {
    SetClock clock(1000);
    ASSERT_EQ(server.start(path.c_str()), 0);
    int client = connectTo(path);
    ASSERT_GE(client, 0);
    ::send(client, "wh", 2, 0);
    // The line lacks its newline, so no request is complete. Waiting for the count makes sure that
    // the client was accepted at time 1000, before the clock moves.
    ASSERT_TRUE(eventually([&] { return server.clientCount() == 1; }));
    clock += 9;
    int more = connectTo(path);  // a pass of the server's loop after the move
    ASSERT_TRUE(eventually([&] { return server.clientCount() == 2; }));
    EXPECT_EQ(server.clientCount(), 2u);
    // The time is now 1011: the first client is 11 seconds old and must go, while the second,
    // connected at 1009, is only 2 seconds old and stays. At 1009 the first was still there, so
    // the limit lies above 9 seconds.
    clock += 2;
    EXPECT_TRUE(eventually([&] { return server.clientCount() == 1; }));
    // An empty answer shows that the first client was the one closed, and that it got no reply.
    EXPECT_EQ(readAll(client), "");
    ::close(client);
    ::close(more);
}

// Beyond the bound, a client is told at once and closed; the others stay.
TEST_F(ControlFixture, ClientsBeyondTheBoundAreToldBusy) {
    ASSERT_EQ(server.start(path.c_str()), 0);
    std::vector<int> held;
    for (size_t i = 0; i < ControlServer::kMaxClients; i++) {
        held.push_back(connectTo(path));
        ASSERT_GE(held.back(), 0);
    }
    // Connecting can succeed before the server has accepted, so the test waits until all places
    // are counted before it tries one more.
    ASSERT_TRUE(eventually([&] { return server.clientCount() == ControlServer::kMaxClients; }));
    int extra = connectTo(path);
    ASSERT_GE(extra, 0);
    // The extra client sends nothing: the refusal comes without a request, and the close ends the
    // read.
    EXPECT_EQ(readAll(extra), "ERR busy\n");
    ::close(extra);
    EXPECT_EQ(server.clientCount(), ControlServer::kMaxClients);
    for (int fd : held) {
        ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return server.clientCount() == 0; }));
}

// The socket replaces only a socket nobody answers on; a file, a link or a
// live socket at the name stays as it was, and no socket is made.
TEST_F(ControlFixture, OnlyAStaleSocketIsReplaced) {
    dir.write("target", "precious");
    // A link at the name must not be followed: the start fails and the file it points to keeps its
    // content.
    ASSERT_EQ(::symlink(dir.file("target").c_str(), path.c_str()), 0);
    EXPECT_EQ(server.start(path.c_str()), -1);
    EXPECT_EQ(dir.read("target"), "precious");
    ::unlink(path.c_str());
    dir.write("vant.ctl", "a file");
    EXPECT_EQ(server.start(path.c_str()), -1);
    EXPECT_EQ(dir.read("vant.ctl"), "a file");
    ::unlink(path.c_str());

    // A crashed run's socket: bound, then its process gone.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file, and closing the descriptor does not remove it. What remains
    // is a name nobody answers on, the one case in which start may replace what it finds.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_EQ(server.start(path.c_str()), 0);

    Wakeup otherWakeup;
    ControlServer other(log, otherWakeup);
    EXPECT_EQ(other.start(path.c_str()), -1) << "the live one's socket is not taken";
    // Connecting still works, so the failed start of the second server did not remove the first
    // one's socket on its way out.
    int client = connectTo(path);
    EXPECT_GE(client, 0);
    ::close(client);
}

}  // namespace
