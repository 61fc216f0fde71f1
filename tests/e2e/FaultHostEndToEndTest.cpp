// The host going away without a word: killed (no disconnect, no SAP down),
// killed together with the tunnel hub that vant is a client of, or alive
// but never answering a connection request.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e/CircuitRun.h"
#include "e2e/GatewayRun.h"
#include "e2e/SoakCaller.h"
#include "support/Eventually.h"
#include "support/ProcessStats.h"
#include "support/ReportedPort.h"
#include "support/SoakScale.h"
#include "support/VantConfig.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Threads of vant, waited for until they are at most `limit`.
testing::AssertionResult threadsDownTo(Process& vant, int limit) {
    if (eventually([&] { return ProcessStats::threadCount(vant.pid()) <= limit; }, 60s)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "vant still has " << ProcessStats::threadCount(vant.pid())
                                       << " threads, expected at most " << limit;
}

// The disconnect controls vant sent on `line`.
int disconnectsOn(const std::string& trace, int line) {
    std::string prefix = "CIRX-SEND: Circuit: " + std::to_string(line) + ", Seq: ";
    int n = 0;
    for (size_t at = trace.find(prefix); at != std::string::npos; at = trace.find(prefix, at + 1)) {
        std::string one = trace.substr(at, trace.find('\n', at) - at);
        n += one.ends_with("Circuit Control 00, ACK: 00") ? 1 : 0;
    }
    return n;
}

// A caller who stays on: for `time`, nothing hangs it up.
testing::AssertionResult staysConnected(SoakCaller& caller, std::chrono::milliseconds time) {
    caller.client.send("anyone there?\r\n");
    std::string got = caller.client.readUntilClosed(time);
    if (caller.client.closedByPeer()) {
        return testing::AssertionFailure() << "hung up after " << SoakCaller::printable(got);
    }
    return testing::AssertionSuccess();
}

TEST(FaultHostEndToEndTest, HostKilledMidSessionLeavesCallersOnUntilTheyHangUp) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    int idle = ProcessStats::threadCount(run.vant->pid());
    SoakCaller callers[3];
    int lines[3] = {};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(callers[i].connect(run, &lines[i]), "");
    }
    ASSERT_EQ(callers[0].ffFromHost(600), "");

    run.host->signal(SIGKILL);
    ASSERT_EQ(run.host->waitExit(10s), 128 + SIGKILL);
    // No timer ends a circuit in session: the callers keep their line until
    // they go, whatever they type meanwhile.
    EXPECT_TRUE(staysConnected(callers[0], 1500ms));
    EXPECT_TRUE(staysConnected(callers[1], 200ms));
    EXPECT_TRUE(staysConnected(callers[2], 200ms));
    EXPECT_GE(ProcessStats::threadCount(run.vant->pid()), idle + 6)
        << "each session keeps its connection and circuit threads";

    for (SoakCaller& c : callers) {
        c.hangUp();
    }
    EXPECT_TRUE(threadsDownTo(*run.vant, idle));
    // Each session told the dead host eleven times, then closed its circuit.
    std::string trace = run.vant->stdoutText();
    for (int line : lines) {
        EXPECT_EQ(disconnectsOn(trace, line), 11) << "line " << line;
    }
    EXPECT_EQ(CircuitRun::count(trace, "] Disconnected.\n"), 3);
    // vant itself is unharmed: it still answers callers.
    TcpClient probe;
    ASSERT_TRUE(probe.connect(run.telnetPort, 10s));
    EXPECT_NE(probe.readUntil(kGreeting, 10s).find(kGreeting), std::string::npos);
}

// vant as a tunnel client of the host's own hub: killing the host takes the
// hub away too. Callers in session stay on; when the hub and host are back
// (at the same address) vant registers again and new callers reach the host.
class ClientModeRun {
  public:
    ClientModeRun() {
        telnetPort = freeTcpPort();
        // The first host takes any free port; the ones that follow take the
        // same, as a restarted host would.
        startHost();
        hubPort = reportedHubPort(*host);
        EXPECT_NE(hubPort, 0) << host->stdoutText();
        dir.write("vant.conf.xml", vantConfig(telnetPort, clientElement(hubPort)));
        vant = std::make_unique<Process>(Process::binary("vant"), std::vector<std::string>{"-d"},
                                         dir.path());
    }
    // As CircuitRun: a sanitizer's report would show in the exit status.
    ~ClientModeRun() {
        vant->signal(SIGTERM);
        EXPECT_EQ(vant->waitExit(20s), 0) << vant->stderrText();
        host->signal(SIGTERM);
        EXPECT_EQ(host->waitExit(20s), 0) << host->stderrText();
    }

    void startHost() {
        starts++;
        host = std::make_unique<Process>(
            Process::binary("zelbhost"),
            std::vector<std::string>{"--serve-hub", "127.0.0.1:" + std::to_string(hubPort)},
            dir.path(), "zelbhost-" + std::to_string(starts));
    }

    TempDir dir;
    uint16_t telnetPort = 0;
    uint16_t hubPort = 0;
    int starts = 0;
    std::unique_ptr<Process> host;
    std::unique_ptr<Process> vant;
};

// Through to a line of whatever host vant finds now.
std::string callThrough(uint16_t port, SoakCaller& caller, int* line) {
    if (!caller.client.connect(port, 10s)) {
        return "no connection";
    }
    std::string head = caller.client.readUntil("\r\n", 10s);
    std::string notice = caller.client.readUntil("\r\n", 40s);
    if (std::sscanf(notice.c_str(), "Connected to ZELB line %d", line) != 1) {
        return "no line: " + SoakCaller::printable(head + notice);
    }
    std::string banner = caller.client.readUntil("echoed.\r\n", 10s);
    return banner.find("echoed.\r\n") != std::string::npos ? "" : "no banner";
}

TEST(FaultHostEndToEndTest, HostAndHubKilledAndRestartedClientModeVantCarriesOn) {
    ClientModeRun run;
    ASSERT_TRUE(run.vant->waitForOutput("SAP: Added Server to List", 20s));
    int idle = ProcessStats::threadCount(run.vant->pid());
    SoakCaller stays, leaves;
    int line = 0;
    ASSERT_EQ(callThrough(run.telnetPort, stays, &line), "");
    ASSERT_EQ(callThrough(run.telnetPort, leaves, &line), "");
    ASSERT_EQ(stays.ffFromHost(700), "");

    run.host->signal(SIGKILL);
    ASSERT_EQ(run.host->waitExit(10s), 128 + SIGKILL);
    EXPECT_TRUE(staysConnected(stays, 1000ms));
    leaves.hangUp();
    EXPECT_TRUE(threadsDownTo(*run.vant, idle + 2)) << "the session that hung up is removed";

    // The same hub port, so the host comes back at the same address. The
    // caller's bytes sent meanwhile met the closed port, which the system
    // told vant: it registers again as soon as the hub answers.
    run.startHost();
    ASSERT_TRUE(run.host->waitForOutput("ZELB serving", 20s)) << run.host->stderrText();
    ASSERT_TRUE(run.host->waitForOutput("IPX: Tunnel client 127.0.0.1:", 60s))
        << "vant did not register with the restarted hub";
    // A sysop whose trace is off reads both in the log.
    EXPECT_TRUE(eventually([&] {
        std::string log = run.dir.read("vant.log");
        size_t lost = log.find("WARNING: IPX: Lost the tunnel server 127.0.0.1:");
        return lost != std::string::npos &&
               log.find("IPX: Joined the tunnel server 127.0.0.1:", lost) != std::string::npos;
    })) << run.dir.read("vant.log");
    SoakCaller fresh;
    ASSERT_EQ(callThrough(run.telnetPort, fresh, &line), "");
    EXPECT_EQ(line, 1) << "a line of the restarted host";
    EXPECT_EQ(fresh.ffFromHost(900), "");
    EXPECT_EQ(fresh.sinkToHost(SoakCaller::ffRichData(3000, 7)), "");

    EXPECT_TRUE(staysConnected(stays, 200ms)) << "the caller from before the fault is still on";
    stays.hangUp();
    fresh.hangUp();
    EXPECT_TRUE(threadsDownTo(*run.vant, idle));
}

// The host is up and advertised but never answers a connection request. The
// caller is told it is down once the circuit gives up (30 s), and goes.
// Under make soak only: it waits out the real timer.
TEST(FaultHostEndToEndTest, SilentHostCallerIsToldItIsDownAfterThirtySeconds) {
    if (!SoakScale::enabled()) {
        GTEST_SKIP() << "waits 30 s; in-process tests cover the timer, make soak runs this";
    }
    CircuitRun run({"--silent"});
    ASSERT_TRUE(run.hostKnown());
    int idle = ProcessStats::threadCount(run.vant->pid());
    TcpClient caller;
    ASSERT_TRUE(caller.connect(run.telnetPort, 10s));
    auto asked = Clock::now();
    std::string all = caller.readUntilClosed(90s);
    auto waited = Clock::now() - asked;
    EXPECT_TRUE(caller.closedByPeer());
    EXPECT_EQ(all, kOffers + kGreeting + kDown);
    EXPECT_GE(waited, 29s);
    EXPECT_TRUE(threadsDownTo(*run.vant, idle));
    // Nothing was ever sent on a line: the circuit never had one.
    EXPECT_EQ(CircuitRun::count(run.vant->stdoutText(), "Circuit Control"), 0);
}

}  // namespace

// A host frozen in the middle of a call (SIGSTOP) answers nothing more:
// once the caller's typing has waited on it for the host-silence limit,
// the caller hears the down notice and is hung up, and vant.log says why.
// The limit is a minute; the hidden test setting <Circuits HostSilenceMs>
// makes it two seconds here. The next caller still tries the host.
TEST(FaultHostEndToEndTest, FrozenHostEndsItsCallsWithTheDownNotice) {
    CircuitRun run({}, 0, "<Circuits HostSilenceMs=\"2000\"/>");
    ASSERT_TRUE(run.hostKnown());
    SoakCaller caller;
    int line = 0;
    ASSERT_EQ(callThrough(run.telnetPort, caller, &line), "");

    run.host->signal(SIGSTOP);
    auto stopped = Clock::now();
    caller.client.send("anyone there?\r\n");
    std::string heard = caller.client.readUntilClosed(20s);
    double waited = std::chrono::duration<double>(Clock::now() - stopped).count();
    run.host->signal(SIGCONT);
    EXPECT_TRUE(caller.client.closedByPeer()) << SoakCaller::printable(heard);
    EXPECT_TRUE(heard.ends_with("\r\nZELB is currently down.  Please try back later.\r\n"))
        << SoakCaller::printable(heard);
    EXPECT_GE(waited, 1.9) << "given up before the limit";
    EXPECT_TRUE(eventually([&] {
        return run.dir.read("vant.log").find(", host stopped answering") != std::string::npos;
    })) << run.dir.read("vant.log");
    EXPECT_NE(run.vant->stdoutText().find("CIRX: Line 1: nothing from the host for 2 s"),
              std::string::npos);

    // The host was only frozen: its record stays, and it takes the next call.
    SoakCaller next;
    EXPECT_EQ(callThrough(run.telnetPort, next, &line), "");
}
