// The vant binary's frame, black-box: configuration failures, the log's
// banners, the shutdown signals and the exit statuses.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Net.h"
#include "support/Process.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"
#include "support/VantConfig.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kStartTime = 20s;
constexpr auto kStopTime = 30s;
const char kSignalLine[] = "SIGHANDLER: Caught Shutdown signal\n";

// A configuration for a private run: loopback telnet port and IPX hub on
// free ports, so runs can go side by side.
std::string configuration(int level) {
    return vantConfig(freeTcpPort(), hubElement(), level);
}

// The messages of the log's lines, without their time stamps.
std::vector<std::string> messages(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        out.push_back(line.size() >= 16 ? line.substr(16) : "(short line: " + line + ")");
    }
    return out;
}

// True when `wanted` appears in `all` in this order, other lines between.
bool inOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
    size_t next = 0;
    for (const std::string& m : all) {
        if (next < wanted.size() && m == wanted[next]) {
            ++next;
        }
    }
    return next == wanted.size();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += "[" + l + "]\n";
    }
    return out;
}

// One run of vant in its own directory, stopped by a signal once it runs.
struct StoppedRun {
    int status;
    std::string out;
    std::string log;
};

// Ready once the log echo shows the system line; with nothing echoed (level
// 0) once the log file exists. Either way the shutdown signals are already
// blocked by then, so a signal sent early waits for the signal thread.
bool waitUntilReady(Process& vant, const TempDir& dir, bool echoed) {
    if (echoed) {
        return vant.waitForOutput("Running on ", kStartTime);
    }
    auto deadline = std::chrono::steady_clock::now() + kStartTime;
    while (!dir.exists("vant.log") && vant.running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return dir.exists("vant.log");
}

// `callerPort`, when not 0: the signal comes once a caller has been greeted,
// so it finds the main loop running rather than the start-up.
StoppedRun runAndStop(const TempDir& dir, const std::vector<std::string>& args, int sig,
                      const std::string& stem = "vant", bool echoed = true,
                      uint16_t callerPort = 0) {
    Process vant(Process::binary("vant"), args, dir.path(), stem);
    EXPECT_TRUE(waitUntilReady(vant, dir, echoed)) << vant.stderrText();
    TcpClient caller;
    if (callerPort != 0) {
        EXPECT_TRUE(caller.connect(callerPort, kStartTime));
        EXPECT_NE(caller.readUntil("Connected.\r\n", kStartTime), "");
    }
    vant.signal(sig);
    int status = vant.waitExit(kStopTime);
    return StoppedRun{status, vant.stdoutText(), dir.read("vant.log")};
}

TEST(LifecycleTest, ConfigurationFailuresEndTheRunBeforeTheLog) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: no vant.conf.xml at all
        const char* errors;
    };
    const std::vector<Case> cases{
        {"no file", nullptr,
         "xml: error opening xml file: vant.conf.xml\nFATAL: unable to open config file"},
        {"empty file", "",
         "xml: Parse error at line 1:\nno element found\nFATAL: unable to open config file"},
        {"bad nesting", "<Vant>\n<Log File=\"x.log\">\n</Vant>\n",
         "xml: Parse error at line 3:\nmismatched tag\nFATAL: unable to open config file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.file != nullptr) {
            dir.write("vant.conf.xml", c.file);
        }
        Process vant(Process::binary("vant"), {"-d"}, dir.path());
        EXPECT_EQ(vant.waitExit(kStopTime), 255) << c.what;
        EXPECT_EQ(vant.stderrText(), c.errors) << c.what;
        EXPECT_EQ(vant.stdoutText(), "") << c.what;
        EXPECT_FALSE(dir.exists("vant.log")) << c.what;
        EXPECT_FALSE(dir.exists("x.log")) << c.what;
    }
}

// One run per signal, so ctest can run them side by side.
class LifecycleSignalTest : public testing::TestWithParam<int> {};

TEST_P(LifecycleSignalTest, ShutdownSignalRunsTheFullShutdownAndExitsZero) {
    int sig = GetParam();
    {
        TempDir dir;
        uint16_t port = freeTcpPort();
        dir.write("vant.conf.xml", vantConfig(port, hubElement(), 4));
        StoppedRun run = runAndStop(dir, {"-d"}, sig, "vant", true, port);
        EXPECT_EQ(run.status, 0) << strsignal(sig) << "\n" << run.out;
        EXPECT_EQ(dir.read("vant.dat"), std::string("\x01\x00", 2)) << "the call, saved";
        EXPECT_NE(run.out.find(kSignalLine), std::string::npos) << strsignal(sig);
        std::vector<std::string> log = messages(run.log);
        ASSERT_GE(log.size(), 7u) << run.log;
        EXPECT_EQ(
            std::vector<std::string>(log.begin(), log.begin() + 4),
            (std::vector<std::string>{"", "^^^ VANT Startup -- VANT v0.2.8a ^^^", "", log[3]}));
        EXPECT_EQ(log[3].rfind("Running on ", 0), 0u) << log[3];
        EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                  (std::vector<std::string>{"", "vvv VANT Shutdown -- Normal Termination vvv", ""}))
            << run.log;
        EXPECT_EQ(run.log.find("DEBUG: "), std::string::npos) << "level 4 drops the steps";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, LifecycleSignalTest,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// Debug mode leaves the console alone. Outside it the status screen wants
// a terminal; the test's process has none, so the screen says it runs
// without one, which debug mode never does.
TEST(LifecycleTest, OnlyAFirstArgumentStartingWithMinusDIsDebugMode) {
    struct Case {
        std::vector<std::string> args;
        bool debug;
    };
    const std::vector<Case> cases{
        {{"-d"}, true}, {{"-dfoo"}, true}, {{"-x", "-d"}, false}, {{"-D"}, false}, {{}, false}};
    int n = 0;
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("vant.conf.xml", configuration(4));
        StoppedRun run = runAndStop(dir, c.args, SIGTERM, "run" + std::to_string(n++));
        std::string errors = dir.read("run" + std::to_string(n - 1) + ".stderr");
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.status, 0) << shown;
        EXPECT_EQ(errors.find("no terminal") == std::string::npos, c.debug)
            << shown << ": " << errors;
        EXPECT_NE(run.out.find(kSignalLine), std::string::npos) << shown;
    }
}

TEST(LifecycleTest, LevelFiveLogsEveryStepInOrderAndEchoesIt) {
    TempDir dir;
    dir.write("vant.conf.xml", configuration(5));
    StoppedRun run = runAndStop(dir, {"-d"}, SIGTERM);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> log = messages(run.log);
    EXPECT_TRUE(
        inOrder(log, {"^^^ VANT Startup -- VANT v0.2.8a ^^^", "DEBUG: Network init()",
                      "DEBUG: Console init()", "DEBUG: Telnet Server init()", "DEBUG: Running ...",
                      "DEBUG: Telnet Server shutdown()", "DEBUG: Console shutdown()",
                      "DEBUG: Network shutdown()", "vvv VANT Shutdown -- Normal Termination vvv"}))
        << joined(log);
    // Every log line is on standard output too, with the same stamp.
    std::istringstream lines(run.log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line;
    }
}

TEST(LifecycleTest, LevelZeroCreatesTheFileButWritesNothing) {
    TempDir dir;
    dir.write("vant.conf.xml", configuration(0));
    EXPECT_EQ(runAndStop(dir, {"-d"}, SIGTERM, "quiet", false).status, 0);
    EXPECT_TRUE(dir.exists("vant.log"));
    EXPECT_EQ(dir.read("vant.log"), "");
}

TEST(LifecycleTest, TwoRunsAppendToTheLog) {
    TempDir dir;
    dir.write("vant.conf.xml", configuration(4));
    StoppedRun first = runAndStop(dir, {"-d"}, SIGTERM, "first");
    StoppedRun second = runAndStop(dir, {"-dfoo"}, SIGTERM, "second");
    EXPECT_EQ(second.status, 0);
    ASSERT_GT(second.log.size(), first.log.size());
    EXPECT_EQ(second.log.substr(0, first.log.size()), first.log) << "the first run's lines stay";
    std::vector<std::string> log = messages(second.log);
    size_t banners = 0;
    for (const std::string& m : log) {
        banners += m == "^^^ VANT Startup -- VANT v0.2.8a ^^^";
    }
    EXPECT_EQ(banners, 2u);
}

TEST(LifecycleTest, ALogThatCannotBeOpenedDoesNotStopTheRun) {
    TempDir dir;
    std::string config = configuration(4);
    config.replace(config.find("vant.log"), 8, "no/such/dir/vant.log");
    dir.write("vant.conf.xml", config);
    StoppedRun run = runAndStop(dir, {"-d"}, SIGTERM);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(" vvv VANT Shutdown -- Normal Termination vvv\n"), std::string::npos);
}

// A fault signal sent to the running process is the guard's: three lines in
// the log, no normal shut-down banner, exit status 255, and no shut-down
// step; the call it took is in vant.dat all the same, stored when it came.
class LifecycleFaultTest : public testing::TestWithParam<int> {};

TEST_P(LifecycleFaultTest, AFaultSignalEndsWith255AndTheExceptionLines) {
    if (kThreadSanitizerBuild) {
        GTEST_SKIP() << "a fault signal sent from outside can land inside ThreadSanitizer's own "
                        "bookkeeping, where no handler can run (tested in the other builds)";
    }
    int sig = GetParam();
    {
        TempDir dir;
        uint16_t port = freeTcpPort();
        dir.write("vant.conf.xml", vantConfig(port, hubElement(), 4));
        StoppedRun run = runAndStop(dir, {"-d"}, sig, "vant", true, port);
        EXPECT_EQ(dir.read("vant.dat"), std::string("\x01\x00", 2));
        EXPECT_EQ(run.status, 255) << strsignal(sig) << "\n" << run.out;
        std::vector<std::string> log = messages(run.log);
        ASSERT_GE(log.size(), 3u) << run.log;
        EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                  (std::vector<std::string>{"", "vvv VANT Shutdown -- EXCEPTION OCCURED vvv", ""}))
            << run.log;
        EXPECT_EQ(run.log.find("Normal Termination"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, LifecycleFaultTest, testing::Values(SIGSEGV, SIGABRT),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
