#include "telnet/TelnetCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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
            Bytes out(queue.size() + 1, 0xEE);
            TelnetCodec::Filtered r =
                TelnetCodec::filterInput(queue.data(), static_cast<int>(queue.size()), out.data());
            ASSERT_LE(r.written, static_cast<int>(queue.size())) << c.name;
            EXPECT_EQ(out[queue.size()], 0xEE) << c.name << ": wrote past its room";
            data.insert(data.end(), out.begin(), out.begin() + r.written);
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
        out.resize(static_cast<size_t>(written));
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
