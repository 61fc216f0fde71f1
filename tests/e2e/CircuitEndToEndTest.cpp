// Callers through vant to the bundled host emulator and back, over loopback:
// the real binaries, raw TCP callers, the host's own commands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>

#include "e2e/CircuitRun.h"

using namespace std::chrono_literals;

namespace {

const std::string kGreeting = "VANT v0.2.8a Connected.\r\n";
const std::string kBusy = "ZELB is currently busy, please call back again later.\r\n";

TEST(CircuitEndToEndTest, CallerReachesALineAndIsEchoed) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    TcpClient caller;
    std::string notice;
    // call() hands back the text heard so far and, through the pointer, the notice that names the
    // line.
    std::string head = run.call(caller, &notice);
    EXPECT_NE(head.find(kGreeting), std::string::npos) << head;
    EXPECT_EQ(notice, "Connected to ZELB line 1\r\n");
    EXPECT_NE(head.find("ZELB host emulator, line 1."), std::string::npos) << head;

    caller.send("hello there\r\n");
    EXPECT_EQ(caller.readUntil("there\r\n", 10s), "hello there\r\n");
    EXPECT_TRUE(run.host->waitForOutput("ZELB-RECV: Line: 1", 5s));
}

// Callers who type the moment they connect, before the host's line has
// answered: what they typed still reaches the line, and so does the rest.
TEST(CircuitEndToEndTest, CallerWhoTypesBeforeTheLineAnswersIsHeard) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    for (int call = 0; call < 8; call++) {
        TcpClient caller;
        ASSERT_TRUE(caller.connect(run.telnetPort, 10s));
        // Sent without reading anything first, so these bytes may arrive while the circuit is
        // still being set up.
        caller.send("send 3\r");
        std::string answer = caller.readUntil("[done]\r\n", 10s);
        EXPECT_NE(answer.find("ZELB host emulator, line 1."), std::string::npos) << answer;
        EXPECT_NE(answer.find("[send 3]\r\n"), std::string::npos) << "call " << call;
        caller.send("bye\r");
        EXPECT_NE(caller.readUntilClosed(10s).find("Goodbye from line 1"), std::string::npos);
    }
}

TEST(CircuitEndToEndTest, MegabyteFromTheHostArrivesIntactWithItsFFBytes) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    TcpClient caller;
    run.call(caller);
    constexpr size_t kSize = 1 << 20;
    caller.send("send " + std::to_string(kSize) + "\r\n");
    // Consumes the host's answer to the command, so that the next byte read is the first byte of
    // the data.
    caller.readUntil("[send " + std::to_string(kSize) + "]\r\n", 10s);
    std::string expected = hostPattern(kSize);
    std::string wire = telnetEscaped(expected);  // every 0xFF doubled
    // Read by length, not by marker, since the data itself may contain any byte sequence. The
    // length is that of the escaped form, which is what travels to the caller.
    std::string got = caller.readBytes(wire.size(), 120s);
    ASSERT_EQ(got.size(), wire.size());
    EXPECT_EQ(crc32Of(got), crc32Of(wire)) << "bytes changed or out of order";
    // The closing text must follow directly; surplus data bytes would appear in front of it.
    EXPECT_EQ(caller.readUntil("[done]\r\n", 10s), "\r\n[done]\r\n");
}

TEST(CircuitEndToEndTest, MegabyteFromTheCallerArrivesIntactWithItsFFBytes) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    TcpClient caller;
    run.call(caller);
    constexpr size_t kSize = 1 << 20;
    std::string data(kSize, '\0');
    for (size_t i = 0; i < kSize; i++) {
        // i * 7 alone repeats every 256 bytes, which would make all 4096-byte blocks alike. The
        // added block number tells them apart: byte 0 is 0, byte 4096 is (28672 + 1) & 0xFF = 1,
        // so a swapped or repeated block changes the checksum.
        data[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    }
    caller.send("sink " + std::to_string(kSize) + "\r\n");
    caller.readUntil("]\r\n", 10s);
    // 0xFF introduces a command in telnet, so a data byte of that value has to be sent twice.
    ASSERT_TRUE(caller.send(telnetEscaped(data)));
    char expected[64];
    // Size and checksum are those of the unescaped data: the doubling must be undone before the
    // bytes reach the host, or both would differ.
    std::snprintf(expected, sizeof expected, "[sink %zu bytes crc32 %08X]\r\n", kSize,
                  static_cast<unsigned>(crc32Of(data)));
    std::string answer = caller.readUntil("]\r\n", 120s);
    EXPECT_EQ(answer, std::string("\r\n") + expected);
}

TEST(CircuitEndToEndTest, CallersBeyondTheHostsLinesHearItIsBusy) {
    // With only two lines in the host, the third caller finds none free.
    CircuitRun run({"--lines", "2"});
    ASSERT_TRUE(run.hostKnown());
    TcpClient first, second, third;
    std::string notice1, notice2;
    run.call(first, &notice1);
    run.call(second, &notice2);
    EXPECT_EQ(notice1, "Connected to ZELB line 1\r\n");
    EXPECT_EQ(notice2, "Connected to ZELB line 2\r\n");

    ASSERT_TRUE(third.connect(run.telnetPort, 10s));
    // Returns early only if the connection is closed; a third caller left waiting would run into
    // the timeout and fail the next check.
    std::string heard = third.readUntilClosed(10s);
    EXPECT_TRUE(third.closedByPeer());
    // The busy text must come right after the greeting, with nothing between them.
    EXPECT_NE(heard.find(kGreeting + kBusy), std::string::npos) << heard;

    // The first two are still served.
    second.send("still here\r\n");
    EXPECT_EQ(second.readUntil("here\r\n", 10s), "still here\r\n");
}

TEST(CircuitEndToEndTest, HostHangingUpClosesTheCaller) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    TcpClient caller;
    run.call(caller);
    caller.send("bye\r\n");
    std::string last = caller.readUntilClosed(10s);
    EXPECT_TRUE(caller.closedByPeer());
    EXPECT_NE(last.find("Goodbye from line 1\r\n"), std::string::npos) << last;
    // Both traces are awaited before the next call, so the line has been given up by then.
    EXPECT_TRUE(run.vant->waitForOutput("CIRX: Disconnected Line 1\n", 5s));
    EXPECT_TRUE(run.vant->waitForOutput("[1] Disconnected.\n", 5s));

    // The line is free again for the next caller.
    TcpClient next;
    std::string notice;
    run.call(next, &notice);
    EXPECT_EQ(notice, "Connected to ZELB line 1\r\n");
}

TEST(CircuitEndToEndTest, CallerHangingUpIsSeenByTheHost) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    TcpClient caller;
    run.call(caller);
    caller.close();
    EXPECT_TRUE(run.host->waitForOutput("ZELB: Line 1 disconnected by caller\n", 10s));
    // The hang-up has to be noticed on both sides: the host frees its line and vant ends the
    // session.
    EXPECT_TRUE(run.vant->waitForOutput("[1] Disconnected.\n", 10s));
}

TEST(CircuitEndToEndTest, HostThatNeverAnswersADisconnectGetsElevenAndTheSessionEnds) {
    CircuitRun run({"--ignore-disconnect"});
    ASSERT_TRUE(run.hostKnown());
    TcpClient caller;
    run.call(caller);
    caller.close();
    ASSERT_TRUE(run.vant->waitForOutput("[1] Disconnected.\n", 10s));
    std::string trace = run.vant->stdoutText();
    // Lines "CIRX-SEND: Circuit: 1, Seq: <digits>, Circuit Control 00, ACK: 00".
    const std::string head = "CIRX-SEND: Circuit: 1, Seq: ";
    const std::string tail = ", Circuit Control 00, ACK: 00\n";
    int queued = 0;
    for (size_t at = trace.find(head); at != std::string::npos; at = trace.find(head, at + 1)) {
        size_t digits = at + head.size();
        size_t end = trace.find_first_not_of("0123456789", digits);
        queued +=
            end != digits && end != std::string::npos && trace.compare(end, tail.size(), tail) == 0;
    }
    EXPECT_EQ(queued, 11) << trace;
    // The circuit sends one packet per worker pass and closing it discards
    // what it still holds, so on a loaded machine the host may hear fewer
    // than were queued, but never more, and at least the first.
    EXPECT_TRUE(run.host->waitForOutput("Circuit Control 00, ACK: 00", 5s));
    int heard = CircuitRun::count(run.host->stdoutText(), "Circuit Control 00, ACK: 00");
    EXPECT_GE(heard, 1);
    EXPECT_LE(heard, 11);
}

}  // namespace
