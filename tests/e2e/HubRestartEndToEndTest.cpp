// vant restarted on its hub port while its tunnel clients run on: the new
// hub knows none of them, and none of them registers again by itself
// (DOSBox never does; zelbhost only once its probes run out). The new hub
// takes each back by the node its address is given, and service resumes
// within seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "e2e/CircuitRun.h"
#include "e2e/DosboxRun.h"
#include "support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Well inside the minute a host used to wait for its probes to run out,
// and room enough for a loaded machine: the host is taken back by its
// first probe (10 s of silence from the hub) or sooner.
constexpr auto kResume = 40s;

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Stops vant; its output files are kept aside, so that only the next
// process's lines are read from here on.
void stopVant(CircuitRun& run) {
    run.vant->signal(SIGTERM);
    EXPECT_EQ(run.vant->waitExit(20s), 0) << run.vant->stderrText();
    for (const std::string& path : {run.vant->stdoutPath(), run.vant->stderrPath()}) {
        std::rename(path.c_str(), (path + ".before").c_str());
    }
}

// vant again in the same directory, on the same ports; the time it came up.
Steady::time_point startVant(CircuitRun& run) {
    run.vant = std::make_unique<Process>(Process::binary("vant"), std::vector<std::string>{"-d"},
                                         run.dir.path());
    EXPECT_EQ(reportedHubPort(*run.vant), run.hubPort) << run.vant->stdoutText();
    return Steady::now();
}

// One caller of the gateway on `telnetPort`: true when the host gave it a
// line.
bool callGetsALine(uint16_t telnetPort) {
    TcpClient caller;
    if (!caller.connect(telnetPort, 10s)) {
        return false;
    }
    caller.readUntil("\r\n", 10s);  // offers + greeting
    std::string notice = caller.readUntil("\r\n", 40s);
    return notice.find("Connected to ZELB line") != std::string::npos;
}

bool callGetsALine(CircuitRun& run) {
    return callGetsALine(run.telnetPort);
}

// Calls until one gets a line or `within` has passed since `from`.
bool callsResume(uint16_t telnetPort, Steady::time_point from, std::chrono::seconds within) {
    while (Steady::now() - from < within) {
        if (callGetsALine(telnetPort)) {
            return true;
        }
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

TEST(HubRestartEndToEndTest, ZelbhostIsTakenBackAndCallsResumeSoonAfterVantRestarts) {
    CircuitRun run({}, freeUdpPort());
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    ASSERT_TRUE(callGetsALine(run));

    stopVant(run);
    Steady::time_point restarted = startVant(run);
    bool resumed = callsResume(run.telnetPort, restarted, kResume);
    double took = secondsSince(restarted);
    std::printf("[ timing ] a call got a line %.1f s after vant restarted\n", took);
    EXPECT_TRUE(resumed) << "no line within " << kResume.count() << " s\n"
                         << run.vant->stdoutText();
    EXPECT_TRUE(run.vant->waitForOutput(" taken back unregistered", 1s)) << run.vant->stdoutText();
    EXPECT_EQ(CircuitRun::count(run.host->stdoutText(), "Registered with tunnel server"), 1)
        << "taken back, not registered again\n"
        << run.host->stdoutText();
}

// A second vant in Client mode on the restarted vant's hub, as a gateway
// in front of a hub elsewhere: its callers reach the host again soon after,
// both it and the host taken back by their next frames.
TEST(HubRestartEndToEndTest, ClientModeVantCallsThroughSoonAfterItsHubRestarts) {
    CircuitRun run({}, freeUdpPort());
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    TempDir clientDir;
    uint16_t clientTelnet = freeTcpPort();
    clientDir.write("vant.conf.xml", vantConfig(clientTelnet, clientElement(run.hubPort)));
    Process client(Process::binary("vant"), {"-d"}, clientDir.path(), "client");
    ASSERT_TRUE(client.waitForOutput("SAP: Added Server to List", 30s)) << client.stdoutText();
    ASSERT_TRUE(callGetsALine(clientTelnet)) << client.stdoutText();

    stopVant(run);
    Steady::time_point restarted = startVant(run);
    bool resumed = callsResume(clientTelnet, restarted, kResume);
    double took = secondsSince(restarted);
    std::printf(
        "[ timing ] a call through the Client-mode vant got a line %.1f s after its "
        "hub restarted\n",
        took);
    EXPECT_TRUE(resumed) << client.stdoutText() << run.vant->stdoutText();
    client.signal(SIGTERM);
    EXPECT_EQ(client.waitExit(20s), 0) << client.stderrText();
}

// DOSBox's `ipxnet ping`, over and over, its output into a file: each
// "Response from" is an answer. The new hub answers the first ping that
// reaches it.
TEST(HubRestartEndToEndTest, DosboxsPingsAreAnsweredSoonAfterVantRestarts) {
    if (access(kDosbox, X_OK) != 0) {
        GTEST_SKIP() << "needs DOSBox (" << kDosbox << "; scripts/deps.sh --test installs it)";
    }
    CircuitRun run({}, freeUdpPort());
    ASSERT_TRUE(run.hostKnown()) << run.vant->stdoutText();
    auto dosbox = startDosbox(run.dir, "mount c " + run.dir.path() + "\nipxnet connect 127.0.0.1 " +
                                           std::to_string(run.hubPort) +
                                           "\n:again\nipxnet ping >> c:\\ping.txt\ngoto again\n");
    auto count = [&](const std::string& what) {
        return CircuitRun::count(run.dir.exists("PING.TXT") ? run.dir.read("PING.TXT") : "", what);
    };
    auto answers = [&] { return count("Response from"); };
    ASSERT_TRUE(eventually([&] { return answers() > 0; }, 30s)) << dosbox->stdoutText();

    // Down until a whole ping has gone unanswered, so that no answer from
    // before the restart is counted after it.
    stopVant(run);
    int sent = count("Sending broadcast ping");
    ASSERT_TRUE(eventually([&] { return count("Sending broadcast ping") >= sent + 2; }, 30s));
    int before = answers();
    Steady::time_point restarted = startVant(run);
    bool answered = eventually([&] { return answers() > before; }, kResume);
    double took = secondsSince(restarted);
    std::printf("[ timing ] DOSBox's ping answered again %.1f s after vant restarted\n", took);
    EXPECT_TRUE(answered) << run.vant->stdoutText();
    EXPECT_TRUE(run.vant->waitForOutput(" taken back unregistered", 1s)) << run.vant->stdoutText();
    dosbox->signal(SIGTERM);
    dosbox->waitExit(10s);
}

}  // namespace
