#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The bulk pattern both ends agree on: byte i of a transfer is i mod 256,
// so every 256th byte is 0xFF and the telnet escaping is exercised too.
inline uint8_t patternByte(uint64_t i) {
    return static_cast<uint8_t>(i & 0xFF);
}

// Checks a stream of pattern bytes as it arrives, in pieces of any size. On
// the telnet side every 0xFF arrives doubled; a doubled pair may be split
// between two pieces. The first wrong byte stops the check and is named.
class PatternStream {
  public:
    PatternStream(uint64_t total, bool telnetEscaped);

    // Takes bytes from data[0..n); returns how many were used, which is
    // fewer than n only once the whole pattern has been seen (the rest
    // belongs to what follows it) or a byte was wrong.
    size_t feed(const uint8_t* data, size_t n);

    bool complete() const { return seen == total && !pendingFf; }
    bool failed() const { return !error.empty(); }
    const std::string& failure() const { return error; }
    uint64_t bytesSeen() const { return seen; }

  private:
    bool takeEscaped(uint8_t byte);
    void fail(uint8_t byte);

    uint64_t total;
    bool escaped;
    uint64_t seen = 0;
    bool pendingFf = false;
    std::string error;
};

// `count` pattern bytes starting at pattern offset `from`, 0xFF doubled
// when the bytes go through a telnet peer.
std::string patternChunk(uint64_t from, size_t count, bool telnetEscaped);
