#include "core/FaultGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/Log.h"
#include "support/TempDir.h"

namespace {

// Each death statement runs in a forked child that arms a guard over a log
// in the test's directory, does something, and must never return normally.
class FaultGuardTest : public testing::Test {
  protected:
    std::string logPath() const { return dir.file("vant.log"); }

    // The child's frame: log open with one line already in it, guard armed.
    template <typename Body>
    void guarded(Body body) {
        static Log log;  // never destroyed by the guard's ending
        log.open(logPath().c_str());
        log.write(4, "before");
        FaultGuard guard(log);
        guard.arm();
        body(guard);
        std::_Exit(7);  // reached only when the guard let the run go on
    }

    // The three lines after "before", and nothing else.
    void expectExceptionLines() {
        std::string text = dir.read("vant.log");
        const std::string banner = " vvv VANT Shutdown -- EXCEPTION OCCURED vvv\n";
        ASSERT_EQ(text.size(), 23u + 17u + 15u + banner.size() + 17u) << text;
        EXPECT_EQ(text.substr(15, 8), " before\n");
        EXPECT_EQ(text.substr(23 + 15, 2), " \n");
        EXPECT_EQ(text.substr(23 + 17 + 15, banner.size()), banner);
        EXPECT_EQ(text.substr(text.size() - 2), " \n");
    }

    TempDir dir;
};

// A genuine access violation that no sanitizer reports first: a store to a
// page that allows no access.
void writeToAForbiddenPage() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

// Under the sanitizers the previous action is the sanitizer's report, which
// exits with its own status; either way it is not the guard's ending.
bool notTheGuardsEnding(int status) {
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 255);
}

TEST_F(FaultGuardTest, RaisedFaultSignalsEndTheRunWith255) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        EXPECT_EXIT(guarded([sig](FaultGuard&) { raise(sig); }), testing::ExitedWithCode(255), "")
            << strsignal(sig);
        expectExceptionLines();
        std::remove(logPath().c_str());
    }
}

TEST_F(FaultGuardTest, RealFaultsEndTheRunWith255) {
    EXPECT_EXIT(guarded([](FaultGuard&) { writeToAForbiddenPage(); }), testing::ExitedWithCode(255),
                "");
    expectExceptionLines();
    std::remove(logPath().c_str());
    EXPECT_EXIT(guarded([](FaultGuard&) { std::abort(); }), testing::ExitedWithCode(255), "");
    expectExceptionLines();
}

TEST_F(FaultGuardTest, EscapingExceptionEndsTheRunWith255) {
    EXPECT_EXIT(guarded([](FaultGuard& guard) {
                    guard.run([]() -> int { throw std::runtime_error("boom"); });
                }),
                testing::ExitedWithCode(255), "");
    expectExceptionLines();
}

TEST_F(FaultGuardTest, NoExitHandlersRunButTheTerminalResetDoes) {
    static std::string marker;
    marker = dir.file("atexit-ran");
    static const char* resetMarker = nullptr;
    std::string resetPath = dir.file("reset-ran");
    resetMarker = resetPath.c_str();
    EXPECT_EXIT(guarded([](FaultGuard&) {
                    std::atexit([] { std::fopen(marker.c_str(), "w"); });
                    FaultGuard::setTerminalReset([] { close(creat(resetMarker, 0644)); });
                    raise(SIGSEGV);
                }),
                testing::ExitedWithCode(255), "");
    EXPECT_FALSE(dir.exists("atexit-ran"));
    EXPECT_TRUE(dir.exists("reset-ran"));
    expectExceptionLines();
}

TEST_F(FaultGuardTest, AFaultOnAWorkerThreadIsNotTheGuardsBusiness) {
    EXPECT_EXIT(guarded([](FaultGuard&) { std::thread([] { raise(SIGSEGV); }).join(); }),
                testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(dir.read("vant.log").find("EXCEPTION"), std::string::npos);
}

// kill() from outside reaches whichever thread does not block the signal;
// it still counts as the guarded thread's.
TEST_F(FaultGuardTest, AFaultSignalSentToTheProcessCountsAsTheMainThreads) {
    EXPECT_EXIT(guarded([](FaultGuard&) {
                    std::thread([] {
                        sigset_t all;
                        sigfillset(&all);
                        sigdelset(&all, SIGSEGV);
                        pthread_sigmask(SIG_SETMASK, &all, nullptr);
                        kill(getpid(), SIGSEGV);
                    }).join();
                    pause();
                }),
                testing::ExitedWithCode(255), "");
    expectExceptionLines();
}

TEST_F(FaultGuardTest, DisarmedGuardLeavesTheDefaultAction) {
    EXPECT_EXIT(guarded([](FaultGuard& guard) {
                    guard.disarm();
                    raise(SIGFPE);
                }),
                notTheGuardsEnding, "");
    EXPECT_EQ(dir.read("vant.log").find("EXCEPTION"), std::string::npos);
}

}  // namespace
