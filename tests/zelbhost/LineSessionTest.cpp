/*
 * Feeds typed bytes to a line session and compares the output it appends with exact strings, first
 * command by command without a limit, then with a ceiling that makes the session stop partway
 * through its input.
 */
#include "LineSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string fed(LineSession& session, const std::string& typed) {
    std::string out;
    session.feed(reinterpret_cast<const uint8_t*>(typed.data()), static_cast<int>(typed.size()),
                 out);
    return out;
}

TEST(LineSession, CommandsAndWhatIsNoCommand) {
    using namespace std::string_literals;
    // Rows holding a NUL need the `s` suffix, since a plain literal would end at it. A refused
    // command gives back just its echo. In the `sink` row the LF after the CR is not counted: the
    // CRC is that of "abc" alone.
    struct Case {
        const char* name;
        std::string typed;
        std::string answer;
        bool hangsUp;
    } cases[] = {
        {"send", "send 3\r", "send 3\r[send 3]\r\n\x00\x01\x02\r\n[done]\r\n"s, false},
        {"ff, with CR LF", "ff 2\r\n", "ff 2\r[ff 2]\r\n\xFF\xFF\r\n[done]\r\n\n", false},
        {"sink", "sink 3\r\nabc", "sink 3\r[sink 3]\r\n\r\n[sink 3 bytes crc32 352441C2]\r\n",
         false},
        {"sink of nothing", "sink 0\r", "sink 0\r[sink 0]\r\n\r\n[sink 0 bytes crc32 00000000]\r\n",
         false},
        {"bye", "bye\r", "bye\rGoodbye from line 4\r\n", true},
        {"a NUL inside", "bye\0xx\r"s, "bye\0xx\r"s, false},
        {"a count and more", "send 5 6\r", "send 5 6\r", false},
        {"over 16 MiB", "send 16777217\r", "send 16777217\r", false},
        {"a count too long to read", "send 99999999999999999999\r", "send 99999999999999999999\r",
         false},
        {"a negative count", "send -1\r", "send -1\r", false},
        {"a word", "send five\r", "send five\r", false},
        {"unknown", "dance\r", "dance\r", false},
        {"a count where none is taken", "bye 1\r", "bye 1\r", false},
    };
    for (const Case& c : cases) {
        // A fresh session per row, so that a hang-up cannot carry over; 4 is the line number in
        // the goodbye.
        LineSession session(4);
        EXPECT_EQ(fed(session, c.typed), c.answer) << c.name;
        EXPECT_EQ(session.wantsHangUp(), c.hangsUp) << c.name;
    }
}

// With a limit, the session stops before the byte after the command that
// filled the output, and takes the rest when handed it again.
TEST(LineSession, StopsTakingBytesOnceTheOutputIsFull) {
    LineSession session(1);
    const std::string typed = "send 100\rsend 100\r";
    const auto* bytes = reinterpret_cast<const uint8_t*>(typed.data());
    std::string out;
    int taken = session.feed(bytes, static_cast<int>(typed.size()), out, 50);
    EXPECT_EQ(taken, 9);
    // Echo, header, burst and trailer make 131 bytes: the limit of 50 stops further input but does
    // not cut a burst short.
    EXPECT_EQ(out.size(), 9 + 12 + 100 + 10u);
    // Emptied because the old 131 bytes would already exceed the limit.
    out.clear();
    EXPECT_EQ(session.feed(bytes + taken, static_cast<int>(typed.size()) - taken, out, 50), 9);
    EXPECT_EQ(out.size(), 9 + 12 + 100 + 10u);
}

}  // namespace
