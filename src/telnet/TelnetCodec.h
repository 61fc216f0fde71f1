#pragma once

#include <climits>
#include <cstdint>

class TelnetOptions;

// The thin telnet layer, as pure functions over bytes: every command the
// caller sends is dropped, a doubled IAC is one data byte, and every 0xFF
// going to the caller is doubled. The option words are answered through a
// TelnetOptions the caller of the filter keeps.
namespace TelnetCodec {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;

struct Filtered {
    int used;         // input bytes consumed; the rest is an unfinished command
    int written;      // data bytes written to the output
    int replied = 0;  // bytes of answers written to the replies
};

// Scans in[0..n) once, writing data bytes to out (room for n bytes, or for
// `most` when fewer: the scan then stops before the data byte that would
// not fit). An IAC, or IAC and an option verb, at the very end is left
// unused so that it is read together with the bytes that follow it.
// Subnegotiation is not recognised: IAC SB and IAC SE are two-byte commands
// like any other.
Filtered filterInput(const uint8_t* in, int n, uint8_t* out, int most = INT_MAX);

// The same, and every WILL, WONT, DO and DONT it drops is also put to
// `options`, whose answers go to `replies` (room for n bytes: no answer is
// longer than the command it answers).
Filtered filterInput(const uint8_t* in, int n, uint8_t* out, int most, TelnetOptions& options,
                     uint8_t* replies);

// Room the escaped form of in[0..n) needs.
int escapedSize(const uint8_t* in, int n);

// Writes in[0..n) to out with every 0xFF doubled; returns the bytes written.
int escapeOutput(const uint8_t* in, int n, uint8_t* out);

}  // namespace TelnetCodec
