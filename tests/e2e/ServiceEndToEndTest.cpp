// vant as a service runs it: readiness told to the service manager, the
// log reopened on SIGUSR1 for log rotation, and IPv6 callers served end to
// end, all with the real binaries.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/Net.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/VantConfig.h"

using namespace std::chrono_literals;

namespace {

std::string configuration(const std::string& telnetAddress, uint16_t telnetPort, uint16_t hubPort,
                          int level) {
    return "<Vant>\n  <Log File=\"vant.log\" Level=\"" + std::to_string(level) +
           "\"/>\n  <Server Type=\"Telnet\" IP=\"" + telnetAddress + "\" Port=\"" +
           std::to_string(telnetPort) + "\"/>\n  " + hubElement(hubPort) + "\n</Vant>\n";
}

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& socketPath) : path(socketPath) {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        ::close(fd);
        ::unlink(path.c_str());
    }
    // Every message that came within the time, joined.
    std::string receive(std::chrono::milliseconds timeout, const std::string& until) {
        std::string got;
        eventually(
            [&] {
                char buffer[512];
                ssize_t n;
                while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                    got.append(buffer, static_cast<size_t>(n));
                    got += "|";
                }
                return got.find(until) != std::string::npos;
            },
            timeout);
        return got;
    }

    std::string path;
    int fd = -1;
    bool bound = false;
};

// Type=notify: READY=1 comes once callers can be taken (so a caller
// connects at once), STOPPING=1 when a stop begins; a listener that can't
// be set up never says ready.
TEST(ServiceEndToEndTest, ReadinessIsToldOnceTheListenerIsUp) {
    TempDir dir;
    NotifySocket notify(dir.file("notify"));
    ASSERT_TRUE(notify.bound);
    uint16_t port = freeTcpPort();
    dir.write("vant.conf.xml", configuration("127.0.0.1", port, 0, 4));
    Process vant(Process::binary("vant"), {"-d"}, dir.path(), "vant",
                 {"NOTIFY_SOCKET=" + notify.path});
    std::string told = notify.receive(20s, "READY=1");
    ASSERT_NE(told.find("READY=1"), std::string::npos) << told << vant.stdoutText();
    TcpClient caller;
    EXPECT_TRUE(caller.connect(port, 100ms)) << "ready, yet nobody listens";
    caller.close();
    vant.signal(SIGTERM);
    EXPECT_EQ(vant.waitExit(30s), 0);
    EXPECT_NE(notify.receive(5s, "STOPPING=1").find("STOPPING=1"), std::string::npos);

    // The port held by another listener: the start fails, not ready.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    uint16_t held = bindLoopback(holder);
    ASSERT_NE(held, 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    TempDir failing;
    failing.write("vant.conf.xml", configuration("127.0.0.1", held, 0, 4));
    Process refused(Process::binary("vant"), {"-d"}, failing.path(), "vant",
                    {"NOTIFY_SOCKET=" + notify.path});
    EXPECT_EQ(refused.waitExit(30s), 255);
    told = notify.receive(5s, "STOPPING=1");
    EXPECT_EQ(told.find("READY=1"), std::string::npos) << told;
    EXPECT_NE(failing.read("vant.log")
                  .find("ERROR: Telnet: Unable to bind the telnet listener to "
                        "TCP 127.0.0.1:" +
                        std::to_string(held) + ": Address already in use\n"),
              std::string::npos)
        << failing.read("vant.log");
    ::close(holder);
}

// Port 23 as an ordinary user: the two trace lines of a failed bind, and
// the log says where and why.
TEST(ServiceEndToEndTest, AnOrdinaryUserOnPortTwentyThreeIsToldPermissionDenied) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to run vant as an ordinary user";
    }
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.write("vant.conf.xml", configuration("127.0.0.1", 23, 0, 4));
    Process vant(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", Process::binary("vant"), "-d"},
        dir.path(), "vant");
    EXPECT_EQ(vant.waitExit(30s), 255) << vant.stderrText();
    EXPECT_NE(vant.stdoutText().find("bind failed\nServer socket init failed\n"), std::string::npos)
        << vant.stdoutText();
    std::string log = dir.read("vant.log");
    EXPECT_NE(log.find(" ERROR: Telnet: Unable to bind the telnet listener to TCP 127.0.0.1:23: "
                       "Permission denied\n"),
              std::string::npos)
        << log;
}

// logrotate renames vant.log and sends SIGUSR1: the running gateway goes on
// in a new vant.log, the renamed one keeps what came before, and the
// signal stops nothing (the one shut-down line comes with SIGTERM).
TEST(ServiceEndToEndTest, UserSignalOneReopensTheLogForRotation) {
    TempDir dir;
    uint16_t port = freeTcpPort();
    dir.write("vant.conf.xml", configuration("127.0.0.1", port, 0, 4));
    Process vant(Process::binary("vant"), {"-d"}, dir.path());
    ASSERT_TRUE(vant.waitForOutput("Running on ", 20s)) << vant.stderrText();
    TcpClient first;
    ASSERT_TRUE(first.connect(port, 10s));
    first.readUntilClosed(10s);
    ASSERT_TRUE(eventually(
        [&] { return dir.read("vant.log").find("[1] Call ended") != std::string::npos; }));
    ASSERT_EQ(std::rename(dir.file("vant.log").c_str(), dir.file("vant.log.1").c_str()), 0);
    vant.signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return dir.exists("vant.log"); }, 20s));
    TcpClient second;
    ASSERT_TRUE(second.connect(port, 10s));
    second.readUntilClosed(10s);
    ASSERT_TRUE(eventually(
        [&] { return dir.read("vant.log").find("[2] Call ended") != std::string::npos; }));
    vant.signal(SIGTERM);
    EXPECT_EQ(vant.waitExit(30s), 0);

    std::string old = dir.read("vant.log.1");
    std::string fresh = dir.read("vant.log");
    EXPECT_NE(old.find("^^^ VANT Startup -- VANT v0.2.8a ^^^"), std::string::npos) << old;
    EXPECT_NE(old.find("[1] Call from 127.0.0.1 by telnet: ZELB down"), std::string::npos) << old;
    EXPECT_EQ(old.find("[2]"), std::string::npos) << old;
    EXPECT_EQ(old.find("Shutdown"), std::string::npos) << old;
    EXPECT_EQ(fresh.find(" Log: reopened vant.log\n"), 15u) << fresh;
    EXPECT_NE(fresh.find("[2] Call from 127.0.0.1 by telnet: ZELB down"), std::string::npos)
        << fresh;
    EXPECT_NE(fresh.find("vvv VANT Shutdown -- Normal Termination vvv"), std::string::npos)
        << fresh;
    std::string out = vant.stdoutText();
    EXPECT_EQ(out.find("SIGHANDLER"), out.rfind("SIGHANDLER")) << "one, for SIGTERM";
}

// A caller over IPv6 reaches a host line through a dual-stack listener and
// is logged by its IPv6 address; an IPv4 caller of the same listener is
// traced and logged exactly as on an IPv4 listener.
TEST(ServiceEndToEndTest, IpvSixCallerIsServedEndToEnd) {
    if (!hasIpv6Loopback()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    }
    TempDir dir;
    uint16_t port = freeTcpPort();
    uint16_t hubPort = freeUdpPort();
    dir.write("vant.conf.xml", configuration("::", port, hubPort, 5));
    Process vant(Process::binary("vant"), {"-d"}, dir.path());
    Process host(Process::binary("zelbhost"), {"--hub", "127.0.0.1:" + std::to_string(hubPort)},
                 dir.path());
    ASSERT_TRUE(vant.waitForOutput("SAP: Added Server to List", 20s)) << vant.stdoutText();
    for (const char* from : {"::1", "127.0.0.1"}) {
        TcpClient caller;
        ASSERT_TRUE(caller.connect(port, 10s, from)) << from;
        EXPECT_NE(caller.readUntil("Connected to ZELB line 1\r\n", 10s).find("Connected"),
                  std::string::npos)
            << from;
        EXPECT_NE(caller.readUntil("echoed.\r\n", 10s), "") << from;
        caller.send("send 100\r");
        EXPECT_NE(caller.readUntil("[done]\r\n", 10s), "") << from;
        caller.send("bye\r");
        EXPECT_NE(caller.readUntilClosed(10s).find("Goodbye from line 1"), std::string::npos)
            << from;
        std::string ended = std::string("Call ended: ") + from;
        EXPECT_TRUE(eventually([&] {
            return dir.read("vant.log").find(ended) != std::string::npos;
        })) << dir.read("vant.log");
    }
    std::string log = dir.read("vant.log");
    // With the caller's name, where the resolver knows one, in brackets.
    const std::string name = "( \\([^)]*\\))?";
    EXPECT_TRUE(std::regex_search(
        log, std::regex(" \\[1\\] Call from ::1" + name + " by telnet on line 1\n")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(" \\[2\\] Call ended: 127\\.0\\.0\\.1" + name +
                   " by telnet, line 1, 0:00:0\\d, 13 bytes in, [0-9]+ bytes out, host hung up\n")))
        << log;
    std::string out = vant.stdoutText();
    EXPECT_NE(out.find("[1] Connection: ::1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[2] Connection: 127.0.0.1\n"), std::string::npos) << out;
    vant.signal(SIGTERM);
    EXPECT_EQ(vant.waitExit(30s), 0);
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitExit(30s), 0);
}

}  // namespace
