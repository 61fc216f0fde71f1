#include "PatternStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds `bytes` in pieces of `piece` bytes; the bytes used in all.
size_t feedInPieces(PatternStream& check, const std::string& bytes, size_t piece) {
    size_t used = 0;
    for (size_t at = 0; at < bytes.size() && !check.complete() && !check.failed(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        used += check.feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n);
    }
    return used;
}

// Every split, including one between the two halves of a doubled 0xFF,
// accepts the whole pattern and leaves what follows it unused.
TEST(PatternStreamTest, WholePatternInAnyPiecesStopsBeforeTheTrailer) {
    const uint64_t total = 1000;
    for (bool escaped : {false, true}) {
        std::string stream = patternChunk(0, total, escaped) + "\r\n[done]\r\n";
        size_t body = stream.size() - 10;
        for (size_t piece : {1, 7, 255, 256, 257, 4096}) {
            PatternStream check(total, escaped);
            EXPECT_EQ(feedInPieces(check, stream, piece), body) << piece << " " << escaped;
            EXPECT_TRUE(check.complete()) << check.failure();
            EXPECT_FALSE(check.failed());
        }
    }
}

// A pattern that ends on 0xFF is complete only with the second half.
TEST(PatternStreamTest, TrailingDoubledFfCompletesOnlyWhenBothHalvesArrive) {
    std::string stream = patternChunk(0, 256, true);
    PatternStream check(256, true);
    check.feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size() - 1);
    EXPECT_FALSE(check.complete());
    check.feed(reinterpret_cast<const uint8_t*>(stream.data()) + stream.size() - 1, 1);
    EXPECT_TRUE(check.complete());
}

struct Damage {
    const char* what;
    bool escaped;
    size_t at;        // offset in the stream on the wire
    int replacement;  // -1: the byte is lost
    const char* message;
};

TEST(PatternStreamTest, ChangedLostOrUnescapedByteIsNamed) {
    const std::vector<Damage> cases{
        {"changed byte", false, 300, 0x41, "byte 300 of 600 is 0x41, expected 0x2C"},
        {"lost byte", false, 10, -1, "byte 10 of 600 is 0x0B, expected 0x0A"},
        // Wire offset 256 is the second half of the first doubled 0xFF.
        {"0xFF not doubled", true, 256, -1, "0xFF at offset 255 not doubled (next byte 0x00)"},
        {"changed after an escape", true, 258, 0x07, "byte 257 of 600 is 0x07, expected 0x01"},
    };
    for (const Damage& d : cases) {
        std::string stream = patternChunk(0, 600, d.escaped);
        if (d.replacement < 0) {
            stream.erase(d.at, 1);
        } else {
            stream[d.at] = static_cast<char>(d.replacement);
        }
        PatternStream check(600, d.escaped);
        feedInPieces(check, stream, 64);
        EXPECT_TRUE(check.failed()) << d.what;
        EXPECT_FALSE(check.complete()) << d.what;
        EXPECT_EQ(check.failure(), d.message) << d.what;
    }
}

TEST(PatternStreamTest, ChunkContinuesThePatternFromItsOffset) {
    EXPECT_EQ(patternChunk(254, 3, false), std::string("\xFE\xFF\x00", 3));
    EXPECT_EQ(patternChunk(254, 3, true), std::string("\xFE\xFF\xFF\x00", 4));
    EXPECT_EQ(patternChunk(0, 512, false) + patternChunk(512, 512, false),
              patternChunk(0, 1024, false));
}

}  // namespace
