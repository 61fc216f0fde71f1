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
    struct Case {
        const char* name;
        std::string typed;
        std::string answer;
        bool hangsUp;
    } cases[] = {
        {"send", "send 3\r", "send 3\r\n[send 3]\r\n\x00\x01\x02\r\n[done]\r\n"s, false},
        {"ff, with CR LF", "ff 2\r\n", "ff 2\r\n[ff 2]\r\n\xFF\xFF\r\n[done]\r\n", false},
        {"sink", "sink 3\r\nabc", "sink 3\r\n[sink 3]\r\n\r\n[sink 3 bytes crc32 352441C2]\r\n",
         false},
        {"sink of nothing", "sink 0\r",
         "sink 0\r\n[sink 0]\r\n\r\n[sink 0 bytes crc32 00000000]\r\n", false},
        {"bye", "bye\r", "bye\r\nGoodbye from line 4\r\n", true},
        {"a NUL inside", "bye\0xx\r"s, "bye\0xx\r\n"s, false},
        {"a count and more", "send 5 6\r", "send 5 6\r\n", false},
        {"over 16 MiB", "send 16777217\r", "send 16777217\r\n", false},
        {"a count too long to read", "send 99999999999999999999\r", "send 99999999999999999999\r\n",
         false},
        {"a negative count", "send -1\r", "send -1\r\n", false},
        {"a word", "send five\r", "send five\r\n", false},
        {"unknown", "dance\r", "dance\r\n", false},
        {"a count where none is taken", "bye 1\r", "bye 1\r\n", false},
    };
    for (const Case& c : cases) {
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
    EXPECT_EQ(out.size(), 10 + 12 + 100 + 10u);
    out.clear();
    EXPECT_EQ(session.feed(bytes + taken, static_cast<int>(typed.size()) - taken, out, 50), 9);
    EXPECT_EQ(out.size(), 10 + 12 + 100 + 10u);
}

// Every way a client ends a line is echoed as CR LF, so the caller's cursor
// always goes to a new line, and the command still runs once; the byte that
// ends a CR LF or CR NUL is neither echoed nor data when it comes in a
// datagram of its own, nor taken by a sink.
TEST(LineSession, EchoesEveryLineEndAsCrLf) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string end;
    } cases[] = {
        {"CR (telnet in binary mode)", "\r"},
        {"LF", "\n"},
        {"CR LF", "\r\n"},
        {"CR NUL", "\r\0"s},
    };
    for (const Case& c : cases) {
        LineSession session(2);
        EXPECT_EQ(fed(session, "hello" + c.end + "world" + c.end), "hello\r\nworld\r\n") << c.name;
        EXPECT_EQ(fed(session, c.end), "\r\n") << c.name << ": an empty line";
        EXPECT_EQ(fed(session, "send 2" + c.end), "send 2\r\n[send 2]\r\n\x00\x01\r\n[done]\r\n"s)
            << c.name;
        std::string split;
        for (char ch : "bye" + c.end) {
            split += fed(session, std::string(1, ch));
        }
        EXPECT_EQ(split, "bye\r\nGoodbye from line 2\r\n") << c.name << ": byte by byte";

        LineSession sink(3);
        std::string out = fed(sink, "sink 2" + c.end);
        out += fed(sink, "xy");
        EXPECT_EQ(out, "sink 2\r\n[sink 2]\r\n\r\n[sink 2 bytes crc32 8FE62899]\r\n")
            << c.name << ": the sink counts xy, not the line end";
    }
}

}  // namespace
