#include "telnet/TelnetCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "telnet/TelnetOptions.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t a = 'a', b = 'b', x = 'x';
constexpr uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr uint8_t SB = 250, SE = 240, NOP = 241, AYT = 246;

// Feeds the chunks one after another the way the connection's input queue
// sees them: unused bytes stay at its head and meet the next chunk.
struct FilterCase {
    const char* name;
    std::vector<Bytes> chunks;
    Bytes data;      // everything the filter yielded
    Bytes leftOver;  // still queued after the last chunk
};

TEST(TelnetCodecTest, FilterDropsCommandsAndKeepsUnfinishedOnes) {
    // WILL, WONT, DO and DONT take a third byte, which may itself be 255: in IAC DO IAC the last
    // byte is the option, not a new command. Other commands are two bytes, so IAC SB and IAC SE
    // vanish while the 24, 1 between them comes through.
    const FilterCase cases[] = {
        {"plain data", {{a, b, 0, '\r', '\n'}}, {a, b, 0, '\r', '\n'}, {}},
        {"doubled IAC is one data byte", {{a, IAC, IAC, b}}, {a, IAC, b}, {}},
        {"IAC IAC IAC IAC", {{IAC, IAC, IAC, IAC}}, {IAC, IAC}, {}},
        {"lone IAC at end waits", {{a, IAC}}, {a}, {IAC}},
        {"lone IAC then data is a 2-byte command", {{a, IAC}, {x, b}}, {a, b}, {}},
        {"IAC DO waits for its option", {{IAC, DO}}, {}, {IAC, DO}},
        {"IAC DO completed later", {{IAC, DO}, {1, a}}, {a}, {}},
        {"IAC split from a doubled IAC", {{a, IAC}, {IAC, b}}, {a, IAC, b}, {}},
        {"all four option verbs dropped whole",
         {{IAC, WILL, 1, IAC, WONT, 2, IAC, DO, IAC, IAC, DONT, 255, a}},
         {a},
         {}},
        {"AYT and NOP dropped", {{a, IAC, AYT, IAC, NOP, b}}, {a, b}, {}},
        {"subnegotiation body passes as data", {{IAC, SB, 24, 1, IAC, SE}}, {24, 1}, {}},
        {"byte by byte", {{IAC}, {WILL}, {3}, {a}}, {a}, {}},
    };
    for (const FilterCase& c : cases) {
        Bytes queue;
        Bytes data;
        for (const Bytes& chunk : c.chunks) {
            queue.insert(queue.end(), chunk.begin(), chunk.end());
            // Filtering never lengthens its input, so the queue's size is room enough; the extra
            // 0xEE byte reveals an overrun.
            Bytes out(queue.size() + 1, 0xEE);
            TelnetCodec::Filtered r =
                TelnetCodec::filterInput(queue.data(), static_cast<int>(queue.size()), out.data());
            ASSERT_LE(r.written, static_cast<int>(queue.size())) << c.name;
            EXPECT_EQ(out[queue.size()], 0xEE) << c.name << ": wrote past its room";
            data.insert(data.end(), out.begin(), out.begin() + r.written);
            // Used and written differ: a, IAC, IAC, b uses four bytes but yields three.
            queue.erase(queue.begin(), queue.begin() + r.used);
        }
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_EQ(queue, c.leftOver) << c.name;
    }
}

// With less room than input the scan stops before the data byte that does
// not fit, but still drops the commands in front of it, so a command at the
// head never blocks a small room.
TEST(TelnetCodecTest, FilterWithLittleRoomStopsBeforeDataAndPassesCommands) {
    struct Case {
        const char* name;
        Bytes in;
        int most;
        Bytes data;
        int used;
    };
    const Case cases[] = {
        {"data cut", {a, b, x}, 2, {a, b}, 2},
        {"no room at all", {a}, 0, {}, 0},
        {"commands before the cut are dropped", {IAC, DO, 1, IAC, NOP, a, b}, 1, {a}, 6},
        {"commands after the last byte that fits too", {a, IAC, WILL, 3, b}, 1, {a}, 4},
        {"a doubled IAC is data", {a, IAC, IAC}, 1, {a}, 1},
        {"a doubled IAC that fits", {IAC, IAC, a}, 1, {IAC}, 2},
        {"unfinished command at the end still waits", {a, IAC}, 5, {a}, 1},
    };
    for (const Case& c : cases) {
        Bytes out(c.in.size() + 1, 0xEE);
        TelnetCodec::Filtered r = TelnetCodec::filterInput(
            c.in.data(), static_cast<int>(c.in.size()), out.data(), c.most);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + r.written), c.data) << c.name;
        EXPECT_EQ(r.used, c.used) << c.name;
        EXPECT_EQ(out[std::min(static_cast<size_t>(c.most), c.in.size())], 0xEE)
            << c.name << ": wrote past its room";
    }
}

// The gateway's offers at connect, as every caller gets them.
constexpr uint8_t SGA = 3, BINARY = 0, ECHO = 1, RCTE = 7;
constexpr uint8_t TTYPE = 24, NAWS = 31, STATUS = 5, NEW_ENVIRON = 39, TM = 6;
constexpr uint8_t IP = 244;

TelnetOptions offeredOptions() {
    const uint8_t offers[][2] = {{WILL, SGA},  {DO, SGA},    {DO, BINARY}, {WILL, BINARY},
                                 {DONT, ECHO}, {WILL, ECHO}, {DONT, RCTE}, {WONT, RCTE}};
    TelnetOptions options;
    for (const auto& offer : offers) {
        options.offered(offer[0], offer[1]);
    }
    return options;
}

// What a caller's option words get back once the offers are out. Each
// chunk is filtered the way the connection does it, the leftover of one
// meeting the next, so a command split across receives is answered once.
TEST(TelnetCodecTest, OptionWordsGetTheirAnswersAfterTheOffers) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        Bytes replies;
        Bytes data;
    };
    const Case cases[] = {
        {"WILL TERMINAL-TYPE refused", {{IAC, WILL, TTYPE}}, {IAC, DONT, TTYPE}, {}},
        {"WILL NAWS refused", {{IAC, WILL, NAWS}}, {IAC, DONT, NAWS}, {}},
        {"DO STATUS refused", {{IAC, DO, STATUS}}, {IAC, WONT, STATUS}, {}},
        {"DO NEW-ENVIRON refused", {{IAC, DO, NEW_ENVIRON}}, {IAC, WONT, NEW_ENVIRON}, {}},
        {"the caller offering to echo is refused: the host echoes",
         {{IAC, WILL, ECHO}},
         {IAC, DONT, ECHO},
         {}},
        {"DO RCTE after our WONT is refused", {{IAC, DO, RCTE}}, {IAC, WONT, RCTE}, {}},
        {"agreement with every offer: no reply",
         {{IAC, DO, SGA, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, ECHO}},
         {},
         {}},
        {"refusals of the offers: no reply",
         {{IAC, DONT, SGA, IAC, WONT, SGA, IAC, WONT, BINARY, IAC, DONT, BINARY, IAC, DONT, ECHO}},
         {},
         {}},
        {"consent to our own refusals: no reply",
         {{IAC, WONT, ECHO, IAC, DONT, RCTE, IAC, WONT, RCTE}},
         {},
         {}},
        {"WONT and DONT for options never on: no reply",
         {{IAC, WONT, TTYPE, IAC, DONT, STATUS}},
         {},
         {}},
        {"agreement repeated: no reply", {{IAC, DO, SGA, IAC, DO, SGA}}, {}, {}},
        {"each request is refused once, also one asked again",
         {{IAC, WILL, TTYPE, IAC, WILL, TTYPE}, {IAC, WILL, TTYPE}},
         {IAC, DONT, TTYPE, IAC, DONT, TTYPE, IAC, DONT, TTYPE},
         {}},
        {"a timing mark after each interrupt gets its answer each time",
         {{IAC, IP, IAC, DO, TM}, {a, IAC, IP, IAC, DO, TM}},
         {IAC, WONT, TM, IAC, WONT, TM},
         {a}},
        {"the caller's answer to a refusal is not answered",
         {{IAC, WILL, NAWS}, {IAC, WONT, NAWS}, {IAC, DO, STATUS}, {IAC, DONT, STATUS}},
         {IAC, DONT, NAWS, IAC, WONT, STATUS},
         {}},
        {"an agreed option turned off is acknowledged",
         {{IAC, DO, SGA, IAC, DONT, SGA}},
         {IAC, WONT, SGA},
         {}},
        {"an offer refused and asked for again is agreed to",
         {{IAC, WONT, BINARY}, {IAC, WILL, BINARY}},
         {IAC, DO, BINARY},
         {}},
        {"split across receives, answered once",
         {{a, IAC}, {WILL}, {TTYPE, b}},
         {IAC, DONT, TTYPE},
         {a, b}},
        {"among data and other commands, which stay as they were",
         {{a, IAC, NOP, IAC, DO, STATUS, IAC, IAC, IAC, SB, TTYPE, 1, IAC, SE, b}},
         {IAC, WONT, STATUS},
         {a, IAC, TTYPE, 1, b}},
        {"a doubled IAC before an option byte is data, not a command",
         {{IAC, IAC, WILL, TTYPE}},
         {},
         {IAC, WILL, TTYPE}},
    };
    for (const Case& c : cases) {
        TelnetOptions options = offeredOptions();
        Bytes queue, data, replies;
        for (const Bytes& chunk : c.chunks) {
            queue.insert(queue.end(), chunk.begin(), chunk.end());
            Bytes out(queue.size()), answers(queue.size() + 1, 0xEE);
            TelnetCodec::Filtered r =
                TelnetCodec::filterInput(queue.data(), static_cast<int>(queue.size()), out.data(),
                                         INT_MAX, options, answers.data());
            ASSERT_LE(r.replied, static_cast<int>(queue.size())) << c.name;
            EXPECT_EQ(answers[queue.size()], 0xEE) << c.name << ": wrote past its room";
            data.insert(data.end(), out.begin(), out.begin() + r.written);
            replies.insert(replies.end(), answers.begin(), answers.begin() + r.replied);
            queue.erase(queue.begin(), queue.begin() + r.used);
        }
        EXPECT_EQ(replies, c.replies) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_TRUE(queue.empty()) << c.name;
    }
}

// A command left unread by a small room is answered when it is read, not
// before and not twice.
TEST(TelnetCodecTest, OptionWordsBeyondTheRoomAreAnsweredWhenRead) {
    TelnetOptions options = offeredOptions();
    const Bytes in = {a, b, IAC, WILL, NAWS, IAC, DO, STATUS};
    Bytes out(in.size()), answers(in.size());
    TelnetCodec::Filtered first = TelnetCodec::filterInput(in.data(), static_cast<int>(in.size()),
                                                           out.data(), 1, options, answers.data());
    EXPECT_EQ(first.used, 1);
    EXPECT_EQ(first.replied, 0);
    const Bytes rest(in.begin() + first.used, in.end());
    TelnetCodec::Filtered second = TelnetCodec::filterInput(
        rest.data(), static_cast<int>(rest.size()), out.data(), 1, options, answers.data());
    EXPECT_EQ(second.used, static_cast<int>(rest.size()));
    EXPECT_EQ(Bytes(answers.begin(), answers.begin() + second.replied),
              Bytes({IAC, DONT, NAWS, IAC, WONT, STATUS}));
}

// Without the offers nothing is taken: every request is refused.
TEST(TelnetCodecTest, NoOfferNoAgreement) {
    TelnetOptions options;
    uint8_t reply[TelnetOptions::kReplySize] = {};
    ASSERT_EQ(options.answer(DO, SGA, reply), 3);
    EXPECT_EQ(Bytes(reply, reply + 3), Bytes({IAC, WONT, SGA}));
    ASSERT_EQ(options.answer(WILL, BINARY, reply), 3);
    EXPECT_EQ(Bytes(reply, reply + 3), Bytes({IAC, DONT, BINARY}));
    EXPECT_EQ(options.answer(NOP, SGA, reply), 0);
}

TEST(TelnetCodecTest, EscapeDoublesEveryIac) {
    struct Case {
        Bytes in, out;
    };
    const Case cases[] = {
        {{}, {}},
        {{x, IAC, b}, {x, IAC, IAC, b}},
        {{IAC, IAC}, {IAC, IAC, IAC, IAC}},
        {{IAC}, {IAC, IAC}},
        {{a, b, 0, 254}, {a, b, 0, 254}},
    };
    for (const Case& c : cases) {
        int n = static_cast<int>(c.in.size());
        EXPECT_EQ(TelnetCodec::escapedSize(c.in.data(), n), static_cast<int>(c.out.size()));
        Bytes out(c.out.size() + 1, 0xEE);
        int written = TelnetCodec::escapeOutput(c.in.data(), n, out.data());
        // Cutting to the returned count makes the comparison check length as well as content.
        out.resize(static_cast<size_t>(written));
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
