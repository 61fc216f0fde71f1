#pragma once

#include <cstdint>

// How the display's code page 437 bytes look on a terminal.
namespace cp437 {

// The Unicode character of a byte, as a console in code page 437 shows it
// (control bytes as their glyphs, 0x00 as a blank), so that no byte drawn on
// the screen, wherever it came from, ever reaches the terminal as a control.
char32_t toUnicode(uint8_t byte);

// A printable ASCII stand-in for terminals whose locale cannot show Unicode.
char toAscii(uint8_t byte);

}  // namespace cp437
