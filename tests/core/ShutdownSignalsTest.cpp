#include "core/ShutdownSignals.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/GuardedFlag.h"
#include "core/Log.h"
#include "support/TempDir.h"
#include "support/ThreadSeam.h"
#include "support/TraceCapture.h"

namespace {

using namespace std::chrono_literals;

// Polls because the signal is handled on another thread at a time of its own choosing. Ten seconds
// without a change count as failure.
bool clearedSoon(GuardedFlag& flag) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (flag.get()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

const char kLine[] = "SIGHANDLER: Caught Shutdown signal\n";

// The signals go to the process (kill), as a terminal or a service manager
// sends them, not to one thread.
TEST(ShutdownSignalsTest, EachShutdownSignalPrintsAndClearsTheFlag) {
    ShutdownSignals::block();
    GuardedFlag running(false);
    ShutdownSignals signals;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        captureTrace();
        ASSERT_EQ(signals.install(running), 0);
        EXPECT_TRUE(running.get()) << "install sets the flag";
        kill(getpid(), sig);
        EXPECT_TRUE(clearedSoon(running)) << strsignal(sig);
        signals.stop();
        EXPECT_EQ(capturedTrace(), kLine) << strsignal(sig);
    }
}

TEST(ShutdownSignalsTest, IgnoredInterruptIsDroppedOtherSignalsStillStop) {
    ShutdownSignals::block();
    GuardedFlag running(false);
    ShutdownSignals signals;
    captureTrace();
    ASSERT_EQ(signals.install(running), 0);
    signals.setInterruptIgnored(true);
    kill(getpid(), SIGINT);
    kill(getpid(), SIGTERM);
    EXPECT_TRUE(clearedSoon(running));
    signals.setInterruptIgnored(false);
    running.set(true);
    kill(getpid(), SIGINT);
    EXPECT_TRUE(clearedSoon(running));
    signals.stop();
    EXPECT_EQ(count(capturedTrace(), kLine), 2u);
}

TEST(ShutdownSignalsTest, StopEndsTheThreadWithoutATrace) {
    ShutdownSignals::block();
    GuardedFlag running(false);
    captureTrace();
    {
        ShutdownSignals signals;
        ASSERT_EQ(signals.install(running), 0);
        signals.stop();
        signals.stop();
    }
    EXPECT_EQ(capturedTrace(), "");
    EXPECT_TRUE(running.get());
}

// SIGUSR1 is log rotation's signal: it reopens the log and the program
// runs on, with no shut-down line; without a log to reopen it is dropped.
TEST(ShutdownSignalsTest, UserSignalOneReopensTheLogAndKeepsRunning) {
    ShutdownSignals::block();
    TempDir dir;
    Log log;
    ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
    GuardedFlag running(false);
    ShutdownSignals signals;
    testing::internal::CaptureStdout();
    ASSERT_EQ(signals.install(running), 0);
    kill(getpid(), SIGUSR1);  // no log set yet: dropped
    signals.setLogToReopen(&log);
    ASSERT_EQ(std::rename(dir.file("vant.log").c_str(), dir.file("vant.log.1").c_str()), 0);
    kill(getpid(), SIGUSR1);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!dir.exists("vant.log") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(dir.exists("vant.log"));
    EXPECT_TRUE(running.get());
    signals.stop();
    log.close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(dir.read("vant.log").find("Log: reopened"), std::string::npos);
}

// A system out of threads: the signal thread cannot start. The signals
// must still end the process rather than stay blocked for good.
TEST(ShutdownSignalsDeathTest, WithoutItsThreadASignalStillEndsTheProcess) {
    // In this style the child starts the test program afresh instead of continuing from a fork, so
    // it does not depend on threads of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ShutdownSignals::block();
            seam::refuseNext.store(true);
            GuardedFlag running(false);
            ShutdownSignals signals;
            if (signals.install(running) == 0) {
                // A status of its own: 1 means the thread started after all, 2 below that the
                // process outlived SIGTERM.
                _exit(1);
            }
            // As under the full-screen console: Ctrl+C still does nothing.
            signals.setInterruptIgnored(true);
            kill(getpid(), SIGINT);
            std::this_thread::sleep_for(100ms);
            kill(getpid(), SIGTERM);
            std::this_thread::sleep_for(2s);
            _exit(2);
        },
        testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
