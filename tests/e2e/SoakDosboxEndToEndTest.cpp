// A long run against DOSBox's own tunnel server, the hub users have: vant in
// Client mode, the host emulator and a DOSBox client on it. That server
// keeps a new entry for every registration and relays each frame once per
// entry, so a client that registered more than once would show it at the
// end as a repeated banner and surplus bytes; and it takes no new client
// once its table is full. Then the server is restarted on its port, and
// vant and the host must join it again by themselves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CircuitRun.h"
#include "e2e/DosboxRun.h"
#include "support/Net.h"
#include "support/Process.h"
#include "support/SoakScale.h"
#include "support/TempDir.h"
#include "support/VantConfig.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The time a silently restarted server takes to be joined again is bounded
// by the client's probes (about 25 s: 10 s of silence, then three probes
// 5 s apart); this leaves room on a loaded machine.
constexpr auto kRejoin = 90s;

int count(const std::string& text, const std::string& what) {
    return CircuitRun::count(text, what);
}

// One call: greeting, line notice and banner exactly once, then `send n`
// carries exactly n bytes and nothing follows. Empty when all is well, else
// what went wrong.
std::string checkedCall(uint16_t telnetPort, long n) {
    TcpClient caller;
    if (!caller.connect(telnetPort, 10s)) {
        return "no connection";
    }
    std::string head = caller.readUntil("echoed.\r\n", 20s);
    if (count(head, "VANT v0.2.8a Connected.") != 1 || count(head, "Connected to ZELB line") != 1 ||
        count(head, "ZELB host emulator, line") != 1) {
        return "head: " + head;
    }
    std::string command = "send " + std::to_string(n);
    caller.send(command + "\r\n");
    std::string expected = command + "\r\n[" + command + "]\r\n" +
                           telnetEscaped(hostPattern(static_cast<size_t>(n))) + "\r\n[done]\r\n";
    std::string got = caller.readUntil("[done]\r\n", 120s);
    if (got != expected) {
        return "send " + std::to_string(n) + ": " + std::to_string(got.size()) + " bytes for " +
               std::to_string(expected.size());
    }
    // A second copy of anything would follow at once.
    std::string more = caller.readUntil("\n", 2s);
    if (!more.empty()) {
        return "more after [done]: " + more;
    }
    caller.send("bye\r\n");
    caller.readUntilClosed(10s);
    return caller.closedByPeer() ? "" : "no hang-up after bye";
}

// Seconds from `since` until `process` has said `text` `times` times; -1
// when it has not within `limit`.
double secondsUntil(Process& process, const std::string& text, int times, Clock::time_point since,
                    std::chrono::seconds limit) {
    while (count(process.stdoutText(), text) < times) {
        if (Clock::now() - since > limit || !process.running()) {
            return -1;
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::chrono::duration<double>(Clock::now() - since).count();
}

TEST(SoakDosboxEndToEndTest, OneEntryEachOnDosboxsServerForTheWholeRunAndRejoinedAfterItsRestart) {
    if (access(kDosbox, X_OK) != 0) {
        GTEST_SKIP() << "dosbox is not installed (scripts/deps.sh --test installs it)";
    }
    if (!SoakScale::enabled()) {
        GTEST_SKIP() << "a long run, and a rejoin that may take 90 s: runs under make soak";
    }
    TempDir dir;
    uint16_t serverPort = 0;
    std::unique_ptr<Process> server = startDosboxServer(dir, serverPort);
    ASSERT_TRUE(server) << "DOSBox's tunnel server did not come up";
    std::string hub = "127.0.0.1:" + std::to_string(serverPort);

    Process host(Process::binary("zelbhost"), {"--hub", hub}, dir.path());
    ASSERT_TRUE(host.waitForOutput("IPX: Registered with tunnel server", 30s)) << host.stdoutText();
    uint16_t telnetPort = freeTcpPort();
    dir.write("vant.conf.xml", vantConfig(telnetPort, clientElement(serverPort)));
    Process vant(Process::binary("vant"), {"-d"}, dir.path());
    ASSERT_TRUE(vant.waitForOutput("IPX: Registered with tunnel server", 30s));
    ASSERT_TRUE(vant.waitForOutput("SAP: Added Server to List", 90s)) << vant.stdoutText();
    auto client = startDosbox(dir, "ipxnet connect 127.0.0.1 " + std::to_string(serverPort) + "\n",
                              "client1");
    ASSERT_TRUE(client->waitForOutput(kDosboxJoined, 30s)) << client->stdoutText();

    // The run: a checked call about every minute.
    auto length = SoakScale::duration(20s);
    auto start = Clock::now();
    int calls = 0;
    for (auto next = start; Clock::now() < start + length;) {
        if (Clock::now() >= next) {
            ASSERT_EQ(checkedCall(telnetPort, 1000), "") << "call " << calls + 1;
            ++calls;
            next += 60s;
        }
        std::this_thread::sleep_for(200ms);
    }
    int entries = count(server->stdoutText(), kDosboxServerTookOne);
    // Its own client, the host, vant and the DOSBox client: one each.
    EXPECT_EQ(entries, 4) << server->stdoutText();
    EXPECT_EQ(checkedCall(telnetPort, 100000), "");
    auto further = startDosbox(dir, "ipxnet connect 127.0.0.1 " + std::to_string(serverPort) + "\n",
                               "client2");
    EXPECT_TRUE(further->waitForOutput(kDosboxJoined, 30s)) << "the server's table is not full";

    // The restart: the server goes, and comes back on its port with an
    // empty table.
    server->signal(SIGTERM);
    server->waitExit(20s);
    server = startDosboxServer(dir, serverPort, "restarted");
    ASSERT_TRUE(server) << "DOSBox's server did not come back on port " << serverPort;
    auto restarted = Clock::now();
    const std::string registered = "IPX: Registered with tunnel server";
    double vantBack = secondsUntil(vant, registered, 2, restarted, kRejoin);
    double hostBack = secondsUntil(host, registered, 2, restarted, kRejoin);
    EXPECT_GE(vantBack, 0) << vant.stdoutText();
    EXPECT_GE(hostBack, 0) << host.stdoutText();
    EXPECT_EQ(checkedCall(telnetPort, 100000), "") << "a call after the restart";
    EXPECT_EQ(count(server->stdoutText(), kDosboxServerTookOne), 3) << server->stdoutText();

    std::printf(
        "soak figures: DOSBox hub for %lld s, %d calls, %d server entries at the end (4 "
        "expected); after its restart vant joined again in %.1f s, zelbhost in %.1f s\n",
        static_cast<long long>(length.count()), calls, entries, vantBack, hostBack);
    const std::string lost = "IPX: Lost tunnel server";
    std::printf("soak figures: \"%s\" from vant %d times, from zelbhost %d times\n", lost.c_str(),
                count(vant.stdoutText(), lost), count(host.stdoutText(), lost));
    vant.signal(SIGTERM);
    EXPECT_EQ(vant.waitExit(20s), 0) << vant.stderrText();
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitExit(20s), 0) << host.stderrText();
}

}  // namespace
