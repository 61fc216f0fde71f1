// The CIRX protocol as bytes in and bytes out, on a clock the test sets: no
// socket, no thread, no waiting.
#include "ipx/CirxLink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Trace.h"
#include "support/FakeHost.h"
#include "support/TraceCapture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = FakeHost::Bytes;
using Time = CirxLink::Time;
using State = CirxLink::State;

const std::string kDownNotice = "\r\nZELB is currently down.  Please try back later.\r\n";

Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A link and the host's view of it: every step's packets, split one by one
// as the host would read them, and what the caller was given.
class CirxLinkTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (capturing) {
            takeTrace();
        }
    }

    std::vector<FakeCirx> take() {
        std::vector<FakeCirx> packets;
        Bytes all(out.packets.begin(), out.packets.end());
        size_t at = 0;
        while (at < all.size()) {
            auto packet = FakeHost::read(Bytes(all.begin() + static_cast<long>(at), all.end()));
            if (!packet) {
                ADD_FAILURE() << "a broken packet at offset " << at;
                break;
            }
            at += packet->bytes.size();
            packets.push_back(*packet);
        }
        caller += std::string(out.delivered.begin(), out.delivered.end());
        for (const auto& shown : out.shown) {
            (shown.sent ? sentShown : receivedShown).push_back(shown.sequence);
        }
        changed = changed || out.changed;
        out.clear();
        return packets;
    }

    std::vector<FakeCirx> receive(const Bytes& datagram) {
        link.receive(datagram.data(), static_cast<int>(datagram.size()), now, out);
        return take();
    }
    std::vector<FakeCirx> tick() {
        next = link.tick(now, out);
        return take();
    }
    std::vector<FakeCirx> send(const Bytes& data) {
        EXPECT_TRUE(link.sendData(data.data(), static_cast<int>(data.size()), now, out));
        return take();
    }

    // Requested, accepted on `line`, its ACK and our control taken, and
    // the control confirmed as a host confirms it.
    void connectOn(uint8_t line) {
        connectUnconfirmed(line);
        ASSERT_TRUE(receive(FakeHost::control(1, line, CirxPacket::kGatewayControl, 1)).empty());
    }
    // The same without the confirmation; `control` gets our control.
    void connectUnconfirmed(uint8_t line, FakeCirx* control = nullptr) {
        link.requestConnection("ZELB", now, out);
        take();
        auto answer = receive(FakeHost::accept(1, line, 1));
        ASSERT_EQ(answer.size(), 2u);
        ASSERT_EQ(link.state(), State::Connected);
        if (control) {
            *control = answer[1];
        }
        caller.clear();
        changed = false;
    }

    void captureTrace() {
        ::captureTrace();
        capturing = true;
    }
    std::string takeTrace() {
        capturing = false;
        return capturedTrace();
    }

    Time now = Time{} + 1h;
    Time next{};
    CirxLink link{30s};
    CirxLink::Output out;
    std::string caller;
    std::vector<uint16_t> sentShown;
    std::vector<uint16_t> receivedShown;
    bool changed = false;
    bool capturing = false;
};

// ---- Connecting -------------------------------------------------------------

TEST_F(CirxLinkTest, RequestAcceptAckAndControlAreTheWireBytes) {
    captureTrace();
    link.requestConnection("ZELB", now, out);
    auto request = take();
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].bytes,
              (Bytes{0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 'Z', 'E', 'L', 'B', 0x00}));
    EXPECT_EQ(link.state(), State::Connecting);
    EXPECT_TRUE(link.isActive());

    auto answer = receive(FakeHost::accept(0x0A0B, 3, 0x0001));
    ASSERT_EQ(answer.size(), 2u);
    // The ACK's header repeats the accept's number least significant byte first.
    EXPECT_EQ(answer[0].bytes,
              (Bytes{0x00, 0x04, 0x0B, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x0B, 0xE0, 0x00}));
    EXPECT_EQ(answer[1].bytes, (Bytes{0x00, 0x02, 0x00, 0x01, 0x04, 0x03, 0x00, 0x00, 0xE0, 0x00}));
    EXPECT_EQ(caller, "Connected to ZELB line 3\r\n");
    EXPECT_EQ(link.state(), State::Connected);
    EXPECT_EQ(link.line(), 3);
    EXPECT_EQ(link.circuit(), 3);
    EXPECT_TRUE(changed);

    // Data after the accept is numbered from 1 on circuit 3.
    auto data = send(bytes("x"));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].bytes, (Bytes{0x00, 0x01, 0x00, 0x01, 0x05, 0x03, 0x00, 0x00, 'x'}));
    EXPECT_EQ(sentShown, (std::vector<uint16_t>{1}));

    EXPECT_EQ(takeTrace(),
              "CIRX-SEND: Circuit: 0, Seq: 1, Connection Request: ZELB\n"
              "CIRX-RECV: Circuit: 0, Seq: 2571, Connection Accepted on 3, SeqResp: 1\n"
              "CIRX-SEND: Circuit: 0, Seq: 2, ACK for 2571\n"
              "CIRX-SEND: Circuit: 3, Seq: 1, Circuit Control E0, ACK: 00\n"
              "CIRX-SEND: Circuit: 3, Seq: 1, DATA, Size: 1\n");
}

TEST_F(CirxLinkTest, BusyAcceptTellsTheCallerAndEndsTheCircuit) {
    link.requestConnection("ZELB", now, out);
    take();
    auto answer = receive(FakeHost::accept(7, 0, 1));
    ASSERT_EQ(answer.size(), 1u) << "the ACK, and no control after a refusal";
    EXPECT_EQ(answer[0].type, 2);
    EXPECT_EQ(answer[0].circuit, 0);
    EXPECT_EQ(caller, "ZELB is currently busy, please call back again later.\r\n");
    EXPECT_EQ(link.state(), State::Refused);
    EXPECT_FALSE(link.isActive());
    EXPECT_TRUE(link.wasRefusedBusy());
    EXPECT_EQ(link.line(), 0);
    EXPECT_EQ(link.circuit(), CirxLink::kFinished);
    EXPECT_TRUE(changed);
}

// A doubled datagram brings the accept twice: the caller hears of the line
// once, and the numbers already used on it stand.
TEST_F(CirxLinkTest, RepeatedAcceptIsAcknowledgedAndChangesNothing) {
    connectOn(3);
    send(bytes("a"));
    captureTrace();
    auto again = receive(FakeHost::accept(1, 3, 1));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].type, 2);
    EXPECT_EQ(again[0].word(0), 1);
    EXPECT_EQ(caller, "");
    EXPECT_FALSE(changed);
    receive(FakeHost::ack(2, 3, 1, 0xE000));
    auto data = send(bytes("b"));
    EXPECT_EQ(data[0].sequence, 2) << "the numbers go on";
    EXPECT_EQ(takeTrace().find("Circuit Control"), std::string::npos);

    // An accept after the end changes nothing either.
    receive(FakeHost::control(4, 3, 0x00, 0));
    ASSERT_EQ(link.state(), State::Ended);
    caller.clear();
    EXPECT_EQ(receive(FakeHost::accept(1, 5, 1)).size(), 1u);
    EXPECT_EQ(link.state(), State::Ended);
    EXPECT_EQ(link.line(), 3);
    EXPECT_EQ(caller, "");
}

// A lost request costs a repeat, not the call: the same bytes go again
// after 1, 2, 4 and 8 s, each repeat waiting twice as long as the one
// before, and none that could only come with the deadline.
TEST_F(CirxLinkTest, UnansweredRequestGoesAgainThenFailsWithTheDownNoticeAtItsTime) {
    Time start = now;
    link.requestConnection("ZELB", now, out);
    auto request = take();
    ASSERT_EQ(request.size(), 1u);
    tick();
    EXPECT_EQ(next, start + 1s) << "the loop is told when to look again";
    std::vector<Time> repeats;
    captureTrace();
    while (now < start + 30s - 1ms) {
        now = std::min(next, start + 30s - 1ms);
        for (const FakeCirx& again : tick()) {
            EXPECT_EQ(again.bytes, request[0].bytes) << "the same bytes and number";
            repeats.push_back(now);
        }
    }
    EXPECT_EQ(repeats, (std::vector<Time>{start + 1s, start + 3s, start + 7s, start + 15s}));
    EXPECT_EQ(next, start + 30s);
    EXPECT_NE(takeTrace().find("CIRX-SEND: Circuit: 0, Seq: 1, Connection Request again\n"),
              std::string::npos);
    EXPECT_TRUE(link.isActive());
    EXPECT_FALSE(link.gaveUpConnecting());
    now += 1ms;
    EXPECT_TRUE(tick().empty()) << "nothing is sent to a host that never answered";
    EXPECT_EQ(link.state(), State::Failed);
    EXPECT_TRUE(link.gaveUpConnecting());
    EXPECT_FALSE(link.wasRefusedBusy());
    EXPECT_EQ(link.line(), 0);
    EXPECT_EQ(caller, kDownNotice);
    EXPECT_EQ(next, Time::max());
    now += 1h;
    tick();
    EXPECT_EQ(caller, kDownNotice) << "the notice is given once";
}

// Once the host has answered, in any of its ways, the timer has no say.
TEST_F(CirxLinkTest, AnyAnswerStopsTheConnectTimer) {
    struct Case {
        const char* what;
        Bytes answer;
        State state;
        std::string text;
    };
    const Case cases[] = {
        {"accept, and the control confirmed",
         FakeHost::join({FakeHost::accept(1, 4, 1), FakeHost::control(1, 4, 0xE0, 1)}),
         State::Connected, "Connected to ZELB line 4\r\n"},
        {"busy", FakeHost::accept(1, 0, 1), State::Refused,
         "ZELB is currently busy, please call back again later.\r\n"},
        {"disconnect", FakeHost::control(1, 0, 0x00, 0), State::Ended, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link = CirxLink(30s);
        caller.clear();
        link.requestConnection("ZELB", now, out);
        take();
        receive(c.answer);
        now += 1h;
        tick();
        EXPECT_EQ(link.state(), c.state);
        EXPECT_FALSE(link.gaveUpConnecting());
        EXPECT_EQ(caller, c.text);
    }
}

TEST_F(CirxLinkTest, AFailureEndsTheCircuitAndTheTimer) {
    link.requestConnection("ZELB", now, out);
    take();
    link.fail();
    EXPECT_EQ(link.state(), State::Failed);
    EXPECT_FALSE(link.isActive());
    now += 1h;
    tick();
    EXPECT_FALSE(link.gaveUpConnecting());
    EXPECT_EQ(caller, "");
    EXPECT_EQ(link.circuit(), 0) << "a failure keeps the number";
}

// The control after the accept goes again, the same bytes, until the host
// confirms it or sends anything on the line: a host that never had it
// never starts the call. Waits of 0.5 s, doubled up to 4 s.
TEST_F(CirxLinkTest, ConfirmingControlGoesAgainUntilTheHostShowsItHasIt) {
    struct Case {
        const char* what;
        Bytes answer;
    };
    const Case cases[] = {
        {"its confirmation", FakeHost::control(2, 3, 0xE0, 1)},
        {"its own control", FakeHost::control(2, 3, 0xA0, 0)},
        {"DATA on the line", FakeHost::data(1, 3, bytes("Welcome"))},
        {"an ACK on the line", FakeHost::ack(2, 3, 1, 0xE000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link = CirxLink(30s);
        Time start = now;
        FakeCirx control;
        connectUnconfirmed(3, &control);
        EXPECT_EQ(control.bytes,
                  (Bytes{0x00, 0x02, 0x00, 0x01, 0x04, 0x03, 0x00, 0x00, 0xE0, 0x00}));
        std::vector<Time> repeats;
        for (tick(); next < start + 12s;) {
            now = next;
            for (const FakeCirx& again : tick()) {
                EXPECT_EQ(again.bytes, control.bytes);
                repeats.push_back(now);
            }
        }
        EXPECT_EQ(repeats, (std::vector<Time>{start + 500ms, start + 1500ms, start + 3500ms,
                                              start + 7500ms, start + 11500ms}));
        // A repeated accept shows nothing: it came before our control did.
        receive(FakeHost::accept(1, 3, 1));
        now += 4s;
        EXPECT_EQ(tick().size(), 1u) << "still unconfirmed";
        receive(c.answer);
        now += 30s;
        EXPECT_TRUE(tick().empty());
        EXPECT_EQ(link.state(), State::Connected);
    }
}

// A host that took a repeat of our request for a new call gives this
// circuit a second line: that line gets a disconnect at once, and what
// the host then sends on it is not this call's. A busy answer to a repeat
// changes nothing either.
TEST_F(CirxLinkTest, AcceptOfAnotherLineWhileConnectedGivesThatLineBack) {
    connectOn(3);
    captureTrace();
    auto answer = receive(FakeHost::accept(2, 5, 1));
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].type, 2) << "the accept is acknowledged";
    EXPECT_EQ(answer[1].bytes, (Bytes{0x00, 0x02, 0x00, 0x02, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00}))
        << "a disconnect control on line 5";
    EXPECT_NE(takeTrace().find("CIRX: Line 5 given back: this call holds line 3\n"),
              std::string::npos);
    EXPECT_TRUE(receive(FakeHost::control(3, 5, 0x00, 1)).empty()) << "line 5's answer";
    EXPECT_EQ(receive(FakeHost::accept(3, 0, 1)).size(), 1u) << "busy: only acknowledged";
    EXPECT_EQ(link.state(), State::Connected);
    EXPECT_EQ(link.line(), 3);
    EXPECT_EQ(link.circuit(), 3);
    EXPECT_EQ(caller, "");
    EXPECT_FALSE(changed);
    receive(FakeHost::data(1, 3, bytes("still here")));
    EXPECT_EQ(caller, "still here");
    receive(FakeHost::control(4, 3, 0x00, 0));
    EXPECT_EQ(link.state(), State::Ended) << "our own line still ends the call";
}

// While our DATA or our confirming control waits on the host, a host that
// sends nothing at all for a minute is given up: the caller hears the down
// notice, the line is told, and the host is not taken as down for the next
// caller. Any datagram of the host's starts the minute again; a quiet call
// with nothing waiting is not timed at all.
TEST_F(CirxLinkTest, SilentHostIsGivenUpAfterAMinuteOfWaitingOnIt) {
    struct Case {
        const char* what;
        bool confirmed;
        std::chrono::seconds idleFirst;  // before the caller types
        std::chrono::seconds heardAt;    // 0: never
        std::chrono::seconds givenUpAt;  // after the typing; 0: not within 5 min
    };
    const Case cases[] = {
        {"DATA unacknowledged", true, 0s, 0s, 60s},
        {"the host holds us back at 50 s", true, 0s, 50s, 110s},
        {"an hour idle before the caller types", true, 3600s, 0s, 60s},
        {"the control never confirmed", false, 0s, 0s, 60s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link = CirxLink(30s);
        caller.clear();
        if (c.confirmed) {
            connectOn(3);
        } else {
            connectUnconfirmed(3);
        }
        now += c.idleFirst;
        tick();
        Time typed = now;
        send(bytes("hello"));
        bool heard = false;
        captureTrace();
        for (auto at = 1s; at <= 300s; at += 1s) {
            now = typed + at - 1ms;
            tick();
            ASSERT_TRUE(link.isActive()) << "given up early, at " << at.count() << " s";
            now = typed + at;
            if (c.heardAt != 0s && at == c.heardAt && !heard) {
                heard = true;
                receive(FakeHost::control(5, 3, 0x20, 1));
            }
            auto sent = tick();
            if (!link.isActive()) {
                EXPECT_EQ(at, c.givenUpAt);
                ASSERT_FALSE(sent.empty());
                EXPECT_EQ(sent.back().bytes.size(), 10u);
                EXPECT_EQ(sent.back().bytes[4], 4) << "a control";
                EXPECT_EQ(sent.back().bytes[5], 3) << "on the line";
                EXPECT_EQ(sent.back().bytes[8], 0) << "disconnect";
                break;
            }
        }
        std::string trace = takeTrace();
        EXPECT_EQ(link.state(), State::Failed);
        EXPECT_TRUE(link.hostStoppedAnswering());
        EXPECT_FALSE(link.gaveUpConnecting());
        EXPECT_EQ(caller, kDownNotice);
        EXPECT_NE(trace.find("CIRX: Line 3: nothing from the host for"), std::string::npos);
        EXPECT_EQ(next, Time::max());
    }

    // Nothing waits on the host: an hour of quiet is a quiet call.
    link = CirxLink(30s);
    connectOn(3);
    receive(FakeHost::data(1, 3, bytes("Welcome")));
    now += 1h;
    tick();
    EXPECT_EQ(link.state(), State::Connected);
    EXPECT_FALSE(link.hostStoppedAnswering());
}

// A shorter limit, as the tests of the whole program set it.
TEST_F(CirxLinkTest, HostSilenceLimitIsTheOneGiven) {
    link = CirxLink(30s, 2s);
    connectOn(3);
    send(bytes("x"));
    now += 2s - 1ms;
    tick();
    EXPECT_TRUE(link.isActive());
    now += 1ms;
    tick();
    EXPECT_TRUE(link.hostStoppedAnswering());
}

// ---- Receiving --------------------------------------------------------------

TEST_F(CirxLinkTest, DataFromTheHostIsDeliveredAndAcknowledged) {
    connectOn(3);
    auto ack = receive(FakeHost::data(0x0102, 3, Bytes{'h', 0xFF, 'i'}));
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].bytes,
              (Bytes{0x00, 0x04, 0x02, 0x01, 0x02, 0x03, 0x00, 0x00, 0x01, 0x02, 0xE0, 0x00}));
    EXPECT_EQ(caller, "h\xFFi");
    EXPECT_EQ(receivedShown, (std::vector<uint16_t>{0x0102}));
}

TEST_F(CirxLinkTest, DataForAnotherCircuitIsDroppedUnacknowledged) {
    connectOn(3);
    captureTrace();
    EXPECT_TRUE(receive(FakeHost::data(1, 4, bytes("not ours"))).empty());
    EXPECT_EQ(caller, "");
    EXPECT_EQ(takeTrace(), "CIRX-RECV: dropped bad data packet\n");
}

// What the host sends, in order; whether the caller gets it and whether it
// is acknowledged. Only the number after the last one delivered is new;
// an older one is acknowledged again and not delivered (the host did not
// have our ACK, or the network doubled or held back the datagram), and
// one further ahead is neither.
TEST_F(CirxLinkTest, DataIsDeliveredOnlyInOrderAndOldNumbersAreAcknowledgedAgain) {
    struct Step {
        uint16_t seq;
        const char* bytes;
        bool delivered;
        bool acked = true;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the one just delivered", {{1, "ab", true}, {1, "ab", false}, {1, "ab", false}}},
        {"a late copy of an earlier one",
         {{1, "one", true},
          {2, "two", true},
          {3, "three", true},
          {1, "one", false},
          {2, "two", false},
          {4, "four", true}}},
        // The number decides, not the bytes: a host's screen often says
        // the same thing twice, and a replay may carry anything.
        {"same number, other bytes", {{7, "a", true}, {7, "b", false}, {7, "a", false}}},
        {"other number, same bytes", {{1, "a", true}, {2, "a", true}}},
        {"an empty DATA", {{1, "", true}, {1, "", false}, {2, "x", true}}},
        {"fifteen behind, then the last one again",
         {{1, "a", true},
          {2, "b", true},
          {3, "c", true},
          {4, "d", true},
          {5, "e", true},
          {6, "f", true},
          {7, "g", true},
          {8, "h", true},
          {9, "i", true},
          {10, "j", true},
          {11, "k", true},
          {12, "l", true},
          {13, "m", true},
          {14, "n", true},
          {15, "o", true},
          {16, "p", true},
          {1, "a", false},
          {16, "p", false},
          {17, "q", true}}},
        {"across the wrap", {{65535, "y", true}, {0, "z", true}, {65535, "y", false}}},
        {"an old number after the wrap",
         {{65534, "w", true},
          {65535, "x", true},
          {0, "y", true},
          {1, "z", true},
          {65534, "w", false},
          {65535, "x", false},
          {2, "!", true}}},
        {"the first one sets the count", {{300, "a", true}, {1, "b", false}, {301, "c", true}}},
        {"ahead of the next",
         {{1, "a", true}, {3, "c", false, false}, {2, "b", true}, {3, "c", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link = CirxLink(30s);
        connectOn(3);
        std::string expected;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "seq " << step.seq << " " << step.bytes);
            auto answer = receive(FakeHost::data(step.seq, 3, bytes(step.bytes)));
            ASSERT_EQ(answer.size(), step.acked ? 1u : 0u);
            if (step.acked) {
                EXPECT_EQ(answer[0].type, 2);
                EXPECT_EQ(answer[0].word(0), step.seq);
            }
            if (step.delivered) {
                expected += step.bytes;
            }
            EXPECT_EQ(caller, expected);
        }
    }
}

TEST_F(CirxLinkTest, ARepeatIsTracedAndLeavesTheScreenAlone) {
    connectOn(3);
    receive(FakeHost::data(258, 3, bytes("hi")));
    captureTrace();
    receive(FakeHost::data(258, 3, bytes("hi")));
    EXPECT_EQ(takeTrace(),
              "CIRX-RECV: Circuit: 3, Seq: 258, Data, Size: 2\n"
              "CIRX-RECV: Circuit: 3, Seq: 258, a repeat, not delivered again\n"
              "CIRX-SEND: Circuit: 3, Seq: 3, ACK for 258\n");
    EXPECT_EQ(receivedShown, (std::vector<uint16_t>{258}));
}

struct ControlCase {
    uint8_t control, ack;
    bool answered;
    uint8_t answerControl, answerAck;
    bool ends;
};

TEST_F(CirxLinkTest, HostControlsAndTheirAnswers) {
    const ControlCase cases[] = {
        {0xA0, 0, true, 0xA0, 1, false},  // connected, clear to send: acknowledged
        {0x20, 0, true, 0x20, 1, false},  // connected, not clear: acknowledged
        {0xE0, 1, false, 0, 0, false},    // an acknowledgement: nothing more
        {0x80, 0, true, 0x00, 0, true},   // no connected bit: disconnected
        {0x00, 0, true, 0x00, 0, true},
        {0x00, 1, true, 0x00, 0, true},  // the host's acknowledgement of ours
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << int(c.control) << " ack " << int(c.ack));
        link = CirxLink(30s);
        connectOn(3);
        captureTrace();
        auto answer = receive(FakeHost::control(9, 3, c.control, c.ack));
        ASSERT_EQ(answer.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(answer[0].type, 4);
            EXPECT_EQ(answer[0].circuit, 3) << "sent before the circuit is finished";
            EXPECT_EQ(answer[0].payload, (Bytes{c.answerControl, c.answerAck}));
        }
        EXPECT_EQ(link.state(), c.ends ? State::Ended : State::Connected);
        EXPECT_EQ(changed, c.ends);
        EXPECT_EQ(link.line(), 3) << "the line stays for the display";
        std::string trace = takeTrace();
        EXPECT_EQ(trace.find("CIRX: Disconnected Line 3\n") != std::string::npos, c.ends) << trace;
    }
}

TEST_F(CirxLinkTest, OneDatagramWithSeveralPacketsIsWalkedInOrder) {
    connectOn(3);
    send(Bytes(512, 'q'));
    EXPECT_FALSE(link.canSendData());
    captureTrace();
    Bytes truncated = FakeHost::data(9, 3, bytes("lost"));
    truncated[1] = 40;  // says 40 bytes, has 4
    auto answer = receive(FakeHost::join({FakeHost::ack(5, 3, 1, 0xE000),
                                          FakeHost::packet(6, 2, 3, Bytes{1, 2, 3}),  // bad ACK
                                          FakeHost::data(7, 3, bytes("ok")), truncated}));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].word(0), 7);
    EXPECT_TRUE(link.canSendData()) << "the ACK let the rest of the caller's bytes go";
    EXPECT_EQ(caller, "ok");
    EXPECT_EQ(takeTrace(),
              "CIRX-RECV: Circuit: 3, Seq: 5, ACK for 1, control E000\n"
              "CIRX-RECV: bad ACK packet\n"
              "CIRX-RECV: Circuit: 3, Seq: 7, Data, Size: 2\n"
              "CIRX-SEND: Circuit: 3, Seq: 2, ACK for 7\n");
}

TEST_F(CirxLinkTest, OddPacketsAreTracedAndChangeNothing) {
    connectOn(3);
    captureTrace();
    auto answer = receive(FakeHost::join({
        FakeHost::packet(1, 0, 3, bytes("X")),      // a request to us
        FakeHost::packet(2, 1, 0, Bytes{4, 0}),     // accept of 2 bytes
        FakeHost::nack(3, 3, 1, 9),                 // NACK
        FakeHost::packet(4, 3, 3, Bytes{0, 1, 0}),  // NACK of 3 bytes
        FakeHost::packet(5, 4, 3, Bytes{0x00}),     // control of 1 byte
        FakeHost::packet(6, 9, 3, Bytes{}),         // unknown type
    }));
    EXPECT_TRUE(answer.empty());
    EXPECT_EQ(takeTrace(),
              "CIRX-RECV: Circuit: 3, Got Connection request!\n"
              "CIRX-RECV: bad connection accept packet\n"
              "CIRX-RECV: Circuit: 3, Seq: 3, NACK for 1, reason 9\n"
              "CIRX-RECV: bad NACK packet\n"
              "CIRX-RECV: bad Control packet\n"
              "CIRX-RECV: What kind of packet is this?\n");
    EXPECT_EQ(link.state(), State::Connected);
    EXPECT_EQ(link.line(), 3);
}

TEST_F(CirxLinkTest, AClosedLinkHandlesAndSendsNothing) {
    connectOn(3);
    link.close();
    EXPECT_EQ(link.state(), State::Closed);
    EXPECT_EQ(link.circuit(), CirxLink::kFinished);
    EXPECT_TRUE(receive(FakeHost::data(1, 255, bytes("late"))).empty());
    link.sendControl(0, 0, out);
    EXPECT_FALSE(link.sendData(bytes("x").data(), 1, now, out));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(caller, "");
}

// ---- Sending ----------------------------------------------------------------

TEST_F(CirxLinkTest, OneDataOutstandingUntilAnAckForItOrLater) {
    connectOn(3);
    ASSERT_TRUE(link.canSendData());
    send(Bytes(512, 'a'));
    EXPECT_FALSE(link.canSendData()) << "one DATA outstanding at a time";
    receive(FakeHost::ack(1, 3, 0, 0xE000));
    EXPECT_FALSE(link.canSendData()) << "an ACK below the awaited number";
    receive(FakeHost::ack(2, 3, 1, 0xE000));
    EXPECT_TRUE(link.canSendData());
    auto second = send(Bytes(488, 'b'));
    EXPECT_EQ(second[0].sequence, 2);
    // A higher number than awaited also ends the wait.
    receive(FakeHost::ack(3, 3, 40, 0xE000));
    EXPECT_TRUE(link.canSendData());
    EXPECT_EQ(sentShown, (std::vector<uint16_t>{1, 2}));
}

TEST_F(CirxLinkTest, ClearToSendComesAndGoesWithAcksAndControls) {
    connectOn(3);
    send(bytes("a"));
    receive(FakeHost::ack(1, 3, 1, 0x6000));  // ends the wait, not clear
    EXPECT_FALSE(link.canSendData());
    receive(FakeHost::control(2, 3, 0xA0, 1));
    EXPECT_TRUE(link.canSendData());
    auto answer = receive(FakeHost::control(3, 3, 0x20, 0));
    EXPECT_EQ(answer[0].payload, (Bytes{0x20, 1}));
    EXPECT_FALSE(link.canSendData());
    receive(FakeHost::ack(4, 3, 0, 0x8000));
    EXPECT_TRUE(link.canSendData());
}

TEST_F(CirxLinkTest, OversizedDataIsRefusedUnsent) {
    connectOn(3);
    captureTrace();
    Bytes big(513, 'x');
    EXPECT_FALSE(link.sendData(big.data(), 513, now, out));
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(link.canSendData());
    EXPECT_EQ(takeTrace(),
              "CIRX-SEND: Circuit: 3, Seq: 1, DATA, Size: 513\n"
              "CIRX-SEND: Data packet too large\n");
}

TEST_F(CirxLinkTest, DataBeforeTheAcceptLeavesOnCircuitZero) {
    link.requestConnection("ZELB", now, out);
    take();
    auto early = send(bytes("early"));
    EXPECT_EQ(early[0].bytes,
              (Bytes{0x00, 0x05, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 'e', 'a', 'r', 'l', 'y'}));
    receive(FakeHost::ack(1, 0, 1, 0xE000));
    receive(FakeHost::accept(2, 5, 1));
    auto late = send(bytes("late"));
    EXPECT_EQ(late[0].circuit, 5);
    EXPECT_EQ(late[0].sequence, 1) << "the accept starts the numbers again";
}

// ---- Sending again ----------------------------------------------------------

TEST_F(CirxLinkTest, UnacknowledgedDataGoesAgainSameBytesBackingOffToACeiling) {
    connectOn(3);
    Bytes payload(300);
    for (size_t i = 0; i < payload.size(); i++) {
        payload[i] = static_cast<uint8_t>(i * 13);
    }
    auto first = send(payload);
    ASSERT_EQ(first.size(), 1u);
    tick();
    Time sentAt = now;
    ASSERT_EQ(next, sentAt + RetransmitTimer::kInitial);
    now = next - 1us;
    EXPECT_TRUE(tick().empty()) << "not before its time";

    auto wait = RetransmitTimer::kInitial;
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE(round);
        now = next;
        auto again = tick();
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].bytes, first[0].bytes);
        wait = std::min(wait * 2, RetransmitTimer::kCeiling);
        EXPECT_EQ(next, now + wait);
    }
    EXPECT_EQ(wait, RetransmitTimer::kCeiling) << "bounded";
    EXPECT_EQ(sentShown.size(), 1u) << "the screen shows the number once";

    receive(FakeHost::ack(1, 3, 1, 0xE000));
    now += 1h;
    EXPECT_TRUE(tick().empty()) << "acknowledged: nothing more";
    EXPECT_EQ(next, Time::max());
}

TEST_F(CirxLinkTest, TheWaitFollowsTheRoundTrip) {
    connectOn(3);
    // Round trips of 40 ms, acknowledged at once.
    for (int i = 0; i < 20; i++) {
        send(bytes("k"));
        now += 40ms;
        receive(FakeHost::ack(1, 3, static_cast<uint16_t>(i + 1), 0xE000));
    }
    send(bytes("k"));
    tick();
    auto wait = next - now;
    EXPECT_GE(wait, 40ms) << "more than a round trip";
    EXPECT_LE(wait, 200ms) << "a few round trips";
}

TEST_F(CirxLinkTest, RetransmittedTracesSayAgain) {
    connectOn(3);
    send(bytes("xyz"));
    captureTrace();
    now += RetransmitTimer::kInitial;
    tick();
    EXPECT_EQ(takeTrace(), "CIRX-SEND: Circuit: 3, Seq: 1, DATA again, Size: 3\n");
}

// Nothing goes again while the host says it may not take DATA, nor once
// the call has ended by any of its rules: ending stays as it was.
TEST_F(CirxLinkTest, NoRepeatsWhileNotClearOrAfterTheEnd) {
    struct Case {
        const char* what;
        Bytes news;
        bool resends;
        bool ended;
    };
    const Case cases[] = {
        {"not clear to send", FakeHost::control(2, 3, 0x20, 1), false, false},
        {"clear to send", FakeHost::control(2, 3, 0xA0, 1), true, false},
        {"disconnected", FakeHost::control(2, 3, 0x00, 0), false, true},
        {"a NACK", FakeHost::nack(2, 3, 1, 1), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link = CirxLink(30s);
        connectOn(3);
        send(bytes("p"));
        receive(c.news);
        Time heard = now;
        now += RetransmitTimer::kCeiling;
        auto again = tick();
        EXPECT_EQ(again.size(), c.resends ? 1u : 0u);
        if (!c.resends) {
            // A host that holds us back is still waited on, for so long.
            EXPECT_EQ(next, c.ended ? Time::max() : heard + CirxLink::kHostSilence);
        }
    }
    link = CirxLink(30s);
    connectOn(3);
    send(bytes("p"));
    link.fail();
    now += RetransmitTimer::kCeiling;
    EXPECT_TRUE(tick().empty()) << "failed";
}

// After 65535 the numbers start at 0 again: a late ACK from before the
// wrap is not taken for the one awaited after it, which would let its DATA
// go unrepeated if it was lost.
TEST_F(CirxLinkTest, ALateAckFromBeforeTheWrapDoesNotEndTheWait) {
    connectOn(3);
    captureTrace();  // 130,000 lines nobody reads
    for (int i = 1; i <= 65536 + 2; i++) {
        send(bytes("w"));
        if (i < 65536 + 2) {
            receive(FakeHost::ack(1, 3, static_cast<uint16_t>(i), 0xE000));
        }
    }
    // Awaiting 2 (after the wrap); the ACK for 65535 comes late.
    receive(FakeHost::ack(1, 3, 65535, 0xE000));
    EXPECT_FALSE(link.canSendData());
    receive(FakeHost::ack(1, 3, 2, 0xE000));
    EXPECT_TRUE(link.canSendData());
}

}  // namespace
