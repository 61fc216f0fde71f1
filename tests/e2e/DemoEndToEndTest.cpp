/*
 * Runs a scripted telnet dialogue against a live circuit and takes the script's exit status as the
 * verdict, then checks vant's own output for the end of the call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/CircuitRun.h"
#include "support/ExpectScript.h"

namespace {

using namespace std::chrono_literals;

// What a newcomer does after `make demo`: Debian's telnet client, driven by
// expect, through vant to a host line and back.
TEST(DemoEndToEndTest, RealTelnetClientTalksToAHostLine) {
    CircuitRun run;
    // The script expects a host line straight after connecting, so vant must have heard of the
    // host first.
    ASSERT_TRUE(run.hostKnown());
    // The doubled backslashes leave \r and \[ in the script for expect to interpret; a bare [
    // would start a Tcl command substitution.
    run.dir.write("demo.exp", ExpectScript(run.telnetPort)
                                  .waitFor("VANT v0.2.8a Connected.\\r\\n")
                                  .waitFor("Connected to ZELB line 1\\r\\n")
                                  .waitFor("echoed.")
                                  .send("hello there\\r")
                                  .waitFor("hello there")
                                  .send("send 300\\r")
                                  .waitFor("\\[done\\]")
                                  .send("bye\\r")
                                  .waitFor("Goodbye from line 1")
                                  .waitFor("Connection closed by foreign host.")
                                  .text());
    Process expect("/usr/bin/expect", {run.dir.file("demo.exp")}, run.dir.path());
    EXPECT_EQ(expect.waitExit(30s), 0) << expect.stdoutText();
    // Waits rather than reading once, as vant may report the disconnect after the client has
    // exited.
    EXPECT_TRUE(run.vant->waitForOutput("[1] Disconnected.\n", 10s));
}

}  // namespace
