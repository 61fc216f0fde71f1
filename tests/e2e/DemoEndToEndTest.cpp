#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/CircuitRun.h"

namespace {

using namespace std::chrono_literals;

// What a newcomer does after `make demo`: Debian's telnet client, driven by
// expect, through vant to a host line and back.
TEST(DemoEndToEndTest, RealTelnetClientTalksToAHostLine) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    run.dir.write("demo.exp",
                  "set timeout 10\n"
                  "spawn telnet 127.0.0.1 " +
                      std::to_string(run.telnetPort) +
                      "\n"
                      "expect {\n"
                      "  \"VANT v0.2.8a Connected.\\r\\n\" {}\n"
                      "  timeout { exit 2 }\n"
                      "}\n"
                      "expect {\n"
                      "  \"Connected to ZELB line 1\\r\\n\" {}\n"
                      "  timeout { exit 3 }\n"
                      "}\n"
                      "expect {\n"
                      "  \"echoed.\" {}\n"
                      "  timeout { exit 4 }\n"
                      "}\n"
                      "send \"hello there\\r\"\n"
                      "expect {\n"
                      "  \"hello there\" {}\n"
                      "  timeout { exit 5 }\n"
                      "}\n"
                      "send \"send 300\\r\"\n"
                      "expect {\n"
                      "  \"\\[done\\]\" {}\n"
                      "  timeout { exit 6 }\n"
                      "}\n"
                      "send \"bye\\r\"\n"
                      "expect {\n"
                      "  \"Goodbye from line 1\" {}\n"
                      "  timeout { exit 7 }\n"
                      "}\n"
                      "expect {\n"
                      "  \"Connection closed by foreign host.\" {}\n"
                      "  timeout { exit 8 }\n"
                      "}\n"
                      "expect eof\n"
                      "exit 0\n");
    Process expect("/usr/bin/expect", {run.dir.file("demo.exp")}, run.dir.path());
    EXPECT_EQ(expect.waitExit(30s), 0) << expect.stdoutText();
    EXPECT_TRUE(run.vant->waitForOutput("[1] Disconnected.\n", 10s));
}

}  // namespace
