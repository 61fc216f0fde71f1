// A bad network between vant and the host: a relay that drops, doubles,
// reorders and holds back the circuit's datagrams both ways. A download
// and an upload at the same time must arrive byte for byte, and the call
// must still end by the caller's hang-up. Short in `make test`, 5 MB each
// way in `make soak`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/CircuitRun.h"
#include "e2e/SoakCaller.h"
#include "support/LossyRelay.h"
#include "support/Net.h"
#include "support/SoakScale.h"

using namespace std::chrono_literals;

namespace {

// What the caller reads while it uploads: the download and the answers.
struct Heard {
    std::string sendHead, download, done, sinkHead, sinkAnswer;
};

void listen(TcpClient& caller, size_t size, size_t downloadBytes, Heard& heard) {
    std::string n = std::to_string(size);
    heard.sendHead = caller.readUntil("[send " + n + "]\r\n", 60s);
    heard.download = caller.readBytes(downloadBytes, 900s);
    heard.done = caller.readUntil("[done]\r\n", 60s);
    heard.sinkHead = caller.readUntil("[sink " + n + "]\r\n", 60s);
    heard.sinkAnswer = caller.readUntil(" crc32 ", 900s);
    heard.sinkAnswer += caller.readUntil("]\r\n", 60s);
}

// What one run through the relay gave.
struct Through {
    LossyRelay::Counts counts;
    std::string vantTrace, hostTrace;
    int vantAgain = 0, hostAgain = 0;
    size_t size = 0;
    double seconds = 0;
};

// A download and an upload of `size` bytes each at once through a relay
// with `faults`, checked byte for byte, then the caller's hang-up.
void bothWays(const LossyRelay::Faults& faults, size_t size, Through& through) {
    uint16_t hubPort = freeUdpPort();
    LossyRelay relay(hubPort, faults);
    ASSERT_NE(relay.port(), 0) << "no relay";
    CircuitRun run({"--hub", "127.0.0.1:" + std::to_string(relay.port())}, hubPort);
    ASSERT_TRUE(run.hostKnown());
    TcpClient caller;
    std::string greeting = run.call(caller);
    ASSERT_NE(greeting.find("echoed.\r\n"), std::string::npos) << SoakCaller::printable(greeting);
    // From here on: the connection's own packets go once, and are not
    // sent again by either side.
    relay.arm();
    auto start = std::chrono::steady_clock::now();

    std::string download = telnetEscaped(hostPattern(size));
    std::string upload = SoakCaller::ffRichData(size, 11);
    Heard heard;
    std::thread reader(listen, std::ref(caller), size, download.size(), std::ref(heard));
    std::string n = std::to_string(size);
    bool sent = caller.send("send " + n + "\r") && caller.send("sink " + n + "\r\n") &&
                caller.send(telnetEscaped(upload));
    reader.join();
    EXPECT_TRUE(sent);

    EXPECT_NE(heard.sendHead.find("[send " + n + "]\r\n"), std::string::npos)
        << SoakCaller::printable(heard.sendHead);
    ASSERT_EQ(heard.download.size(), download.size());
    EXPECT_TRUE(heard.download == download) << "the download changed on the way";
    EXPECT_EQ(heard.done, "\r\n[done]\r\n");
    EXPECT_TRUE(heard.sinkHead.ends_with("sink " + n + "\r\n[sink " + n + "]\r\n"))
        << SoakCaller::printable(heard.sinkHead);
    char expected[80];
    std::snprintf(expected, sizeof expected, "\r\n[sink %zu bytes crc32 %08X]\r\n", size,
                  static_cast<unsigned>(crc32Of(upload)));
    EXPECT_EQ(heard.sinkAnswer, expected) << "the upload changed on the way";
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The call ends by the usual rule, faults and all: the caller hangs up
    // and vant's disconnect reaches the host.
    caller.close();
    EXPECT_TRUE(run.host->waitForOutput("ZELB: Line 1 disconnected by caller", 30s));

    through.counts = relay.counts();
    through.vantTrace = run.vant->stdoutText();
    through.hostTrace = run.host->stdoutText();
    through.vantAgain = CircuitRun::count(through.vantTrace, "DATA again");
    through.hostAgain = CircuitRun::count(through.hostTrace, "DATA again");
    through.size = size;
    through.seconds = seconds;
}

TEST(FaultLossyLinkEndToEndTest, BothWaysArriveExactThroughLossDuplicationAndReordering) {
    const auto size = static_cast<size_t>(SoakScale::pick(200 * 1000, 5 * 1000 * 1000));
    Through through;
    bothWays(LossyRelay::Faults{}, size, through);
    if (HasFatalFailure()) {
        return;
    }
    const LossyRelay::Counts& counts = through.counts;
    int vantAgain = through.vantAgain, hostAgain = through.hostAgain;
    EXPECT_GT(counts.dropped, 0);
    EXPECT_GT(counts.duplicated, 0);
    EXPECT_GT(counts.reordered, 0);
    EXPECT_GT(vantAgain + hostAgain, 0) << "nothing was ever sent again";
    EXPECT_GT(CircuitRun::count(through.vantTrace, "a repeat, not delivered again"), 0);
    double seconds = through.seconds;
    std::printf(
        "soak figures: lossy link, %zu bytes each way in %.1f s; %ld circuit frames, %ld dropped, "
        "%ld doubled, %ld reordered; DATA sent again %d times by vant, %d by the host\n",
        size, seconds, counts.carried, counts.dropped, counts.duplicated, counts.reordered,
        vantAgain, hostAgain);
}

// Copies that the network holds back well past the packets after them, and
// packets it delays behind later ones: each side must take only the DATA
// right after the last one it delivered. A late copy numbered a few
// packets back is acknowledged again and never delivered twice.
TEST(FaultLossyLinkEndToEndTest, BothWaysArriveExactThroughLateCopiesAndDelays) {
    const auto size = static_cast<size_t>(SoakScale::pick(300 * 1000, 5 * 1000 * 1000));
    LossyRelay::Faults faults;
    faults.loss = 0;
    faults.duplication = 0;
    faults.reordering = 0;
    faults.delay = 0.25;
    faults.lateCopy = 0.05;
    faults.heldLeast = 2ms;
    faults.heldMost = 30ms;
    faults.seed = 7;
    Through through;
    bothWays(faults, size, through);
    if (HasFatalFailure()) {
        return;
    }
    const LossyRelay::Counts& counts = through.counts;
    EXPECT_GT(counts.delayed, 0);
    EXPECT_GT(counts.lateCopies, 0);
    EXPECT_GT(CircuitRun::count(through.vantTrace, "a repeat, not delivered again"), 0);
    EXPECT_GT(CircuitRun::count(through.hostTrace, "a repeat, acknowledged again"), 0);
    std::printf(
        "soak figures: late copies, %zu bytes each way in %.1f s; %ld circuit frames, %ld "
        "delayed, %ld copied late; DATA sent again %d times by vant, %d by the host; repeats "
        "refused %d by vant, %d by the host\n",
        through.size, through.seconds, counts.carried, counts.delayed, counts.lateCopies,
        through.vantAgain, through.hostAgain,
        CircuitRun::count(through.vantTrace, "a repeat, not delivered again"),
        CircuitRun::count(through.hostTrace, "a repeat, acknowledged again"));
}

}  // namespace

namespace {

// One datagram of the call's setup lost on its way to the host: the
// request (the first of the call's frames towards the host) or the control
// that confirms the accept (the third, after the request and the ACK of
// the accept). Each goes again, so the caller reaches the host's banner
// within seconds instead of waiting 30 s for "down" or for ever at
// "Connected to ZELB line 1".
TEST(FaultLossyLinkEndToEndTest, ALostRequestOrConfirmingControlIsSentAgain) {
    struct Case {
        const char* what;
        long frame;
        const char* again;
    };
    const Case cases[] = {
        {"the request", 1, "Connection Request again"},
        {"the control after the accept", 3, "Circuit Control E0 again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t hubPort = freeUdpPort();
        LossyRelay::Faults faults;
        faults.loss = faults.duplication = faults.reordering = 0;
        faults.dropToClient = {c.frame};
        LossyRelay relay(hubPort, faults);
        ASSERT_NE(relay.port(), 0) << "no relay";
        CircuitRun run({"--hub", "127.0.0.1:" + std::to_string(relay.port())}, hubPort);
        ASSERT_TRUE(run.hostKnown());
        relay.arm();
        TcpClient caller;
        // Each read of the call waits 10 s at most, well short of the 30 s
        // "down" that a request never sent again would end in.
        std::string greeting = run.call(caller);
        EXPECT_NE(greeting.find("Connected to ZELB line 1\r\n"), std::string::npos)
            << SoakCaller::printable(greeting);
        EXPECT_NE(greeting.find("echoed.\r\n"), std::string::npos)
            << SoakCaller::printable(greeting);
        EXPECT_EQ(relay.counts().dropped, 1);
        EXPECT_GT(CircuitRun::count(run.vant->stdoutText(), c.again), 0);
        caller.close();
    }
}

}  // namespace
