#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "e2e/CircuitRun.h"
#include "e2e/GatewayRun.h"
#include "support/ExpectScript.h"
#include "support/Net.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

TEST(TelnetEndToEndTest, RawClientGetsOffersGreetingDownNoticeThenClose) {
    TempDir dir;
    VantRun vant(dir, freeTcpPort());
    callAndExpectDown(vant.port);
    // The session's end is awaited before stopping, so that the line comes from the call and not
    // from the shutdown.
    EXPECT_TRUE(vant.process->waitForOutput("[1] Disconnected.\n", 5s));
    EXPECT_EQ(vant.stop(), 0);
    EXPECT_NE(vant.process->stdoutText().find("[1] Connection: 127.0.0.1\n"), std::string::npos);
}

TEST(TelnetEndToEndTest, RealTelnetClientSeesGreetingAndDownNotice) {
    TempDir dir;
    VantRun vant(dir, freeTcpPort());
    // Connect once first, so the script does not race the gateway's start.
    callAndExpectDown(vant.port);
    // The doubled backslashes leave `\r\n` as text in the script, for expect to interpret.
    dir.write("call.exp", ExpectScript(vant.port)
                              .waitFor("VANT v0.2.8a Connected.\\r\\n")
                              .waitFor("ZELB is currently down.  Please try back later.")
                              .waitFor("Connection closed by foreign host.")
                              .text());
    Process expect("/usr/bin/expect", {dir.file("call.exp")}, dir.path());
    EXPECT_EQ(expect.waitExit(20s), 0) << expect.stdoutText();
    EXPECT_EQ(vant.stop(), 0);
}

TEST(TelnetEndToEndTest, PortInUseEndsTheRunWithItsMessages) {
    TempDir dir;
    // Held by a live listener: even with address reuse the gateway can't
    // have it.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 means that the bind failed.
    uint16_t port = bindLoopback(holder);
    ASSERT_NE(port, 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    // The count is the first two bytes, low byte first: 0x2A 0x01 is 298. The third byte is
    // surplus and is gone after the run.
    dir.write("vant.dat", std::string("\x2a\x01\x09", 3));

    VantRun vant(dir, port);
    EXPECT_EQ(vant.process->waitExit(20s), 255);
    EXPECT_NE(vant.process->stdoutText().find("bind failed\nServer socket init failed\n"),
              std::string::npos)
        << vant.process->stdoutText();
    // The count read is written back, not lost.
    EXPECT_EQ(dir.read("vant.dat"), std::string("\x2a\x01", 2));
    ::close(holder);
}

// Debian's telnet takes the binary mode vant offers, and then sends a bare
// CR for Enter. The host's echo must still start a new line for each line
// typed (echoed as the CR alone, the next line overwrote it), and the
// command on it must still run.
TEST(TelnetEndToEndTest, RealTelnetClientInBinaryModeGetsEachTypedLineOnALineOfItsOwn) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    run.dir.write("line.exp", ExpectScript(run.telnetPort)
                                  .waitFor("echoed.")
                                  .send("first\\r")
                                  .send("second\\r")
                                  .waitForRegex("first\\r+\\nsecond\\r+\\n")
                                  .send("send 3\\r")
                                  .waitFor("\\[done\\]")
                                  // The sink takes a, b, Enter and x; its sum says that
                                  // Enter went as a bare CR (as CR NUL or CR LF the sum
                                  // would be 5C232E79 or BCF6C767), the case this is about.
                                  .send("sink 4\\r")
                                  .send("ab\\rx\\r")
                                  .waitFor("sink 4 bytes crc32 02FDD777")
                                  .send("bye\\r")
                                  .waitFor("Goodbye from line 1")
                                  .text());
    Process expect("/usr/bin/expect", {run.dir.file("line.exp")}, run.dir.path());
    EXPECT_EQ(expect.waitExit(30s), 0) << expect.stdoutText();
    // bye was taken as a command: the host hung up, not the caller.
    EXPECT_EQ(CircuitRun::count(run.host->stdoutText(), "ZELB: Line 1 disconnected"), 0)
        << "the host hung up after bye, not the caller";
}

}  // namespace
