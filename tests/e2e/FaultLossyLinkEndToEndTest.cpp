// A bad network between vant and the host: a relay that drops, doubles and
// reorders the circuit's datagrams both ways. A download and an upload at
// the same time must arrive byte for byte, and the call must still end by
// the caller's hang-up. Short in `make test`, 5 MB each way in `make soak`.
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

TEST(FaultLossyLinkEndToEndTest, BothWaysArriveExactThroughLossDuplicationAndReordering) {
    const auto size = static_cast<size_t>(SoakScale::pick(200 * 1000, 5 * 1000 * 1000));
    uint16_t hubPort = freeUdpPort();
    LossyRelay relay(hubPort, LossyRelay::Faults{});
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

    LossyRelay::Counts counts = relay.counts();
    std::string vantTrace = run.vant->stdoutText();
    std::string hostTrace = run.host->stdoutText();
    int vantAgain = CircuitRun::count(vantTrace, "DATA again");
    int hostAgain = CircuitRun::count(hostTrace, "DATA again");
    EXPECT_GT(counts.dropped, 0);
    EXPECT_GT(counts.duplicated, 0);
    EXPECT_GT(counts.reordered, 0);
    EXPECT_GT(vantAgain + hostAgain, 0) << "nothing was ever sent again";
    EXPECT_GT(CircuitRun::count(vantTrace, "a repeat, not delivered again"), 0);
    std::printf(
        "soak figures: lossy link, %zu bytes each way in %.1f s; %ld circuit frames, %ld dropped, "
        "%ld doubled, %ld reordered; DATA sent again %d times by vant, %d by the host\n",
        size, seconds, counts.carried, counts.dropped, counts.duplicated, counts.reordered,
        vantAgain, hostAgain);
}

}  // namespace
