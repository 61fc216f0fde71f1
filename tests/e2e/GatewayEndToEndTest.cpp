/*
 * Runs the gateway twice in one directory, so that the second run starts from the vant.dat the
 * first one left, and checks that file after each stop.
 */
#include <gtest/gtest.h>

#include <string>

#include "e2e/GatewayRun.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The total count of calls survives a restart; session numbers do not.
TEST(GatewayEndToEndTest, StateFileCountsCallsAcrossRuns) {
    TempDir dir;
    {
        VantRun vant(dir, freeTcpPort());
        for (int i = 0; i < 3; i++) {
            callAndExpectDown(vant.port);
        }
        EXPECT_TRUE(vant.process->waitForOutput("[3] Disconnected.\n", 5s));
        EXPECT_EQ(vant.stop(), 0);
    }
    // The count is stored low byte first, so three calls give 03 00. The length 2 is spelled out
    // because a std::string built from the bare literal would end at the zero byte.
    EXPECT_EQ(dir.read("vant.dat"), std::string("\x03\x00", 2));
    {
        VantRun vant(dir, freeTcpPort());
        callAndExpectDown(vant.port);
        EXPECT_TRUE(vant.process->waitForOutput("[1] Disconnected.\n", 5s));
        EXPECT_EQ(vant.stop(), 0);
        EXPECT_NE(vant.process->stdoutText().find("[1] Connection: 127.0.0.1\n"),
                  std::string::npos);
    }
    EXPECT_EQ(dir.read("vant.dat"), std::string("\x04\x00", 2));
}

}  // namespace
