/*
 * Produces and checks a byte stream whose content depends only on the offset, so a lost or changed
 * byte shows up at its position without a stored copy. feed() may be called with pieces of any
 * size; the offset and a half-read 0xFF pair carry over between calls.
 */
#include "PatternStream.h"

#include <cstdio>

PatternStream::PatternStream(uint64_t totalBytes, bool telnetEscaped)
    : total(totalBytes), escaped(telnetEscaped) {}

size_t PatternStream::feed(const uint8_t* data, size_t n) {
    size_t used = 0;
    // Stops at the end of the pattern or at the first error, and returns how much was used, so
    // that bytes after the pattern stay with the caller.
    while (used < n && !complete() && !failed()) {
        uint8_t byte = data[used++];
        if (escaped && takeEscaped(byte)) {
            continue;
        }
        if (byte != patternByte(seen)) {
            fail(byte);
            break;
        }
        seen++;
        pendingFf = escaped && byte == 0xFF;
    }
    return used;
}

// The second byte of a doubled 0xFF; anything else there means the escaping
// was lost on the way.
bool PatternStream::takeEscaped(uint8_t byte) {
    // True means the byte was used up here, even on an error, and must not be compared with the
    // pattern or counted in seen.
    if (!pendingFf) {
        return false;
    }
    pendingFf = false;
    if (byte != 0xFF) {
        char text[96];
        std::snprintf(text, sizeof text, "0xFF at offset %llu not doubled (next byte 0x%02X)",
                      static_cast<unsigned long long>(seen - 1), byte);
        error = text;
    }
    return true;
}

void PatternStream::fail(uint8_t byte) {
    char text[96];
    std::snprintf(text, sizeof text, "byte %llu of %llu is 0x%02X, expected 0x%02X",
                  static_cast<unsigned long long>(seen), static_cast<unsigned long long>(total),
                  byte, patternByte(seen));
    error = text;
}

std::string patternChunk(uint64_t from, size_t count, bool telnetEscaped) {
    std::string out;
    // Leaves room for one doubled byte in 128; with more of them the string just grows.
    out.reserve(count + count / 128);
    // count is in unescaped bytes, so the result is longer by one for each doubled 0xFF.
    for (uint64_t i = from; i < from + count; i++) {
        uint8_t b = patternByte(i);
        out.push_back(static_cast<char>(b));
        if (telnetEscaped && b == 0xFF) {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}
