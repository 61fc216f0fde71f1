#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "e2e/GatewayRun.h"
#include "support/Net.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

TEST(TelnetEndToEndTest, RawClientGetsOffersGreetingDownNoticeThenClose) {
    TempDir dir;
    VantRun vant(dir, freeTcpPort());
    callAndExpectDown(vant.port);
    EXPECT_TRUE(vant.process->waitForOutput("[1] Disconnected.\n", 5s));
    EXPECT_EQ(vant.stop(), 0);
    EXPECT_NE(vant.process->stdoutText().find("[1] Connection: 127.0.0.1\n"), std::string::npos);
}

TEST(TelnetEndToEndTest, RealTelnetClientSeesGreetingAndDownNotice) {
    TempDir dir;
    VantRun vant(dir, freeTcpPort());
    // Connect once first, so the script does not race the gateway's start.
    callAndExpectDown(vant.port);
    dir.write("call.exp",
              "set timeout 10\n"
              "spawn telnet 127.0.0.1 " +
                  std::to_string(vant.port) +
                  "\n"
                  "expect {\n"
                  "  \"VANT v0.2.8a Connected.\\r\\n\" {}\n"
                  "  timeout { exit 2 }\n"
                  "}\n"
                  "expect {\n"
                  "  \"ZELB is currently down.  Please try back later.\" {}\n"
                  "  timeout { exit 3 }\n"
                  "}\n"
                  "expect {\n"
                  "  \"Connection closed by foreign host.\" {}\n"
                  "  timeout { exit 4 }\n"
                  "}\n"
                  "expect eof\n"
                  "exit 0\n");
    Process expect("/usr/bin/expect", {dir.file("call.exp")}, dir.path());
    EXPECT_EQ(expect.waitExit(20s), 0) << expect.stdoutText();
    EXPECT_EQ(vant.stop(), 0);
}

TEST(TelnetEndToEndTest, PortInUseEndsTheRunWithItsMessages) {
    TempDir dir;
    // Held by a live listener: even with address reuse the gateway can't
    // have it.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&at), &length);
    dir.write("vant.dat", std::string("\x2a\x01\x09", 3));

    VantRun vant(dir, ntohs(at.sin_port));
    EXPECT_EQ(vant.process->waitExit(20s), 255);
    EXPECT_NE(vant.process->stdoutText().find("bind failed\nServer socket init failed\n"),
              std::string::npos)
        << vant.process->stdoutText();
    // The count read is written back, not lost.
    EXPECT_EQ(dir.read("vant.dat"), std::string("\x2a\x01", 2));
    ::close(holder);
}

}  // namespace
