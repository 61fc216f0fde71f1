// Where the real binary's protocol trace goes: standard output by default,
// a file or nowhere when the configuration says so; the log's echo stays on
// standard output either way.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "e2e/GatewayRun.h"

namespace {

using namespace std::chrono_literals;

struct TracedRun {
    std::string out;  // standard output
    std::string log;  // vant.log
    int status;
};

// One call answered with the down notice, then a stop, with `element`
// added to the configuration.
TracedRun callOnce(const TempDir& dir, const std::string& element) {
    uint16_t port = freeTcpPort();
    std::string config = vantConfig(port, hubElement(), 4);
    config.insert(config.find("</Vant>"), "  " + element + "\n");
    dir.write("vant.conf.xml", config);
    Process vant(Process::binary("vant"), {"-d"}, dir.path());
    // The caller is hung up after "[1] Disconnected." was traced; the stop
    // hands every line on, wherever the trace goes.
    callAndExpectDown(port);
    vant.signal(SIGTERM);
    int status = vant.waitExit(20s);
    return TracedRun{vant.stdoutText(), dir.read("vant.log"), status};
}

constexpr const char* kBanner = " ^^^ VANT Startup -- VANT v0.2.8a ^^^\n";

TEST(TraceEndToEndTest, ATraceFileTakesTheTraceAndStandardOutputKeepsTheLog) {
    TempDir dir;
    TracedRun run = callOnce(dir, "<Trace File=\"trace.log\"/>");
    EXPECT_EQ(run.status, 0);
    std::string trace = dir.read("trace.log");
    EXPECT_NE(trace.find("IPX: Tunnel hub on UDP 127.0.0.1:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[1] Connection: 127.0.0.1\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[1] Disconnected.\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("VANT Startup"), std::string::npos) << "the log is not the trace";
    EXPECT_EQ(run.out.find("[1] Connection"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(kBanner), std::string::npos) << run.out;
}

TEST(TraceEndToEndTest, TraceOffLeavesOnlyTheLogOnStandardOutput) {
    TempDir dir;
    TracedRun run = callOnce(dir, "<Trace Output=\"off\"/>");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("[1] Connection"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("IPX: Tunnel hub"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(kBanner), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" vvv VANT Shutdown -- Normal Termination vvv\n"), std::string::npos);
    EXPECT_FALSE(dir.exists("trace.log"));
}

TEST(TraceEndToEndTest, ATraceFileThatCannotBeOpenedIsLoggedAndTheTraceStaysOnStandardOutput) {
    TempDir dir;
    TracedRun run = callOnce(dir, "<Trace File=\"no/such/dir/trace.log\"/>");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.log.find("ERROR: Unable to open the trace file no/such/dir/trace.log: "),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.out.find("[1] Connection: 127.0.0.1\n"), std::string::npos) << run.out;
}

TEST(TraceEndToEndTest, WithoutTheElementTheTraceIsOnStandardOutputInOrder) {
    TempDir dir;
    TracedRun run = callOnce(dir, "");
    EXPECT_EQ(run.status, 0);
    size_t hub = run.out.find("IPX: Tunnel hub on UDP 127.0.0.1:");
    size_t connection = run.out.find("[1] Connection: 127.0.0.1\n");
    size_t gone = run.out.find("[1] Disconnected.\n");
    size_t end = run.out.find(" vvv VANT Shutdown -- Normal Termination vvv\n");
    ASSERT_NE(hub, std::string::npos) << run.out;
    ASSERT_NE(connection, std::string::npos) << run.out;
    ASSERT_NE(gone, std::string::npos) << run.out;
    EXPECT_LT(run.out.find(kBanner), hub);
    EXPECT_LT(hub, connection);
    EXPECT_LT(connection, gone);
    EXPECT_LT(gone, end);
}

}  // namespace
