// vant.dat under kill -9: vant is killed at many points of its shut-down,
// around the moment it saves the count, and also with no shut-down at all.
// The file always holds two bytes, never a torn or empty value, and every
// call of the run is in it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "e2e/GatewayRun.h"
#include "support/SoakScale.h"

using namespace std::chrono_literals;

namespace {

std::string countBytes(uint16_t count) {
    return std::string{static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)};
}

uint16_t countOf(const std::string& bytes) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1])
                                                                      << 8);
}

TEST(FaultStateFileEndToEndTest, KillDuringShutdownLeavesTheOldOrTheNewCountNeverATornOne) {
    TempDir dir;
    // Near the top, so that a run's calls also carry the count through the
    // 16-bit wrap now and then.
    uint16_t count = 0xFFF0;
    dir.write("vant.dat", countBytes(count));
    int runs = SoakScale::pick(60, 1000);
    int keptOld = 0, savedNew = 0;
    for (int run = 0; run < runs; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        int calls = 1 + run % 3;
        VantRun vant(dir, freeTcpPort());
        for (int i = 0; i < calls; i++) {
            callAndExpectDown(vant.port);
        }
        ASSERT_FALSE(HasFatalFailure());
        vant.process->signal(SIGTERM);
        // The count is saved first thing in shut-down; the kill lands from
        // just before it to well after, in steps of a quarter millisecond.
        ASSERT_TRUE(vant.process->waitForOutput("SIGHANDLER: Caught Shutdown signal", 10s));
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (run % 24)));
        vant.process->signal(SIGKILL);
        vant.process->waitExit(10s);

        std::string stored = dir.read("vant.dat");
        ASSERT_EQ(stored.size(), 2u) << "a torn state file";
        uint16_t now = countOf(stored);
        uint16_t after = static_cast<uint16_t>(count + calls);
        ASSERT_TRUE(now == count || now == after)
            << "held " << now << ", expected " << count << " or " << after;
        (now == count ? keptOld : savedNew)++;
        count = now;
    }
    std::printf("vant.dat: %d kills, %d kept the old count, %d had the new one\n", runs, keptOld,
                savedNew);
}

// No shut-down at all: the calls are stored as they come, so a kill right
// after them (or a power cut) loses none.
TEST(FaultStateFileEndToEndTest, KillWithoutShutdownLosesNoneOfTheRunsCalls) {
    TempDir dir;
    uint16_t count = 0x0100;
    dir.write("vant.dat", countBytes(count));
    int runs = SoakScale::pick(5, 100);
    for (int run = 0; run < runs; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        int calls = 1 + run % 4;
        VantRun vant(dir, freeTcpPort());
        for (int i = 0; i < calls; i++) {
            callAndExpectDown(vant.port);
        }
        ASSERT_FALSE(HasFatalFailure());
        vant.process->signal(SIGKILL);
        vant.process->waitExit(10s);
        count = static_cast<uint16_t>(count + calls);
        ASSERT_EQ(dir.read("vant.dat"), countBytes(count));
    }
    std::printf("vant.dat: %d runs killed after their calls, none lost\n", runs);
}

// What a kill between the temporary file's creation and its rename leaves
// (planted here, as the kill's moment can't be chosen) is gone once the
// next run has started; the count is still read from vant.dat.
TEST(FaultStateFileEndToEndTest, TheNextRunRemovesTemporaryFilesAKilledRunLeft) {
    TempDir dir;
    dir.write("vant.dat", countBytes(7));
    dir.write("vant.dat.q8Rk2T", countBytes(8));
    dir.write("vant.dat.notmine", "kept");
    VantRun vant(dir, freeTcpPort());
    callAndExpectDown(vant.port);
    EXPECT_EQ(vant.stop(), 0);
    EXPECT_FALSE(dir.exists("vant.dat.q8Rk2T"));
    EXPECT_EQ(dir.read("vant.dat.notmine"), "kept");
    EXPECT_EQ(dir.read("vant.dat"), countBytes(8));
}

}  // namespace
