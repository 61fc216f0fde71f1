// C-Kermit as the caller: a telnet client that asks for options of its own
// (terminal type, window size, environment, ...) and waits for an answer to
// each before it shows anything, unlike Debian's telnet, which never waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "e2e/CircuitRun.h"
#include "support/Process.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kKermit = "/usr/bin/kermit";

// A Kermit script that calls the gateway and waits for the host's banner.
// Each failure has its own exit status: 3 no connection (Kermit gave up
// negotiating), 2 no banner in time.
std::string callScript(uint16_t port) {
    return "set host 127.0.0.1 " + std::to_string(port) +
           " /telnet\n"
           "if fail exit 3\n"
           "input 15 {echoed.}\n"
           "if fail exit 2\n"
           "exit 0\n";
}

// Kermit's negotiation waits are left at their default: the client goes on
// only because each of its requests is answered.
TEST(KermitEndToEndTest, KermitReachesTheHostsBannerWithItsNegotiationWaitsOn) {
    if (access(kKermit, X_OK) != 0) {
        GTEST_SKIP() << "C-Kermit is not installed (scripts/deps.sh --test installs ckermit)";
    }
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    run.dir.write("call.ksc", callScript(run.telnetPort));
    // -Y: no initialization file of the user's; -B: no terminal.
    Process kermit(kKermit, {run.dir.file("call.ksc"), "-Y", "-B"}, run.dir.path());
    EXPECT_EQ(kermit.waitExit(40s), 0) << kermit.stdoutText() << kermit.stderrText();
    EXPECT_TRUE(run.vant->waitForOutput("[1] Disconnected.\n", 10s));
}

}  // namespace
