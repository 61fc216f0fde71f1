/*
 * Maps single code page 437 bytes to displayable characters by fixed lookup, with no state kept
 * between calls. Unicode output uses one table for the bytes below 0x20 and another for those from
 * 0x80 up, while ASCII output is a short switch with a fallback.
 */
#include "console/Cp437.h"

namespace cp437 {

namespace {

constexpr char32_t kLow[32] = {U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙',
                               U'♂', U'♀', U'♪', U'♫', U'☼', U'►', U'◄', U'↕', U'‼', U'¶', U'§',
                               U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼'};

constexpr char32_t kHigh[128] = {
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç',     U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä',
    U'Å', U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û',     U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥',
    U'₧', U'ƒ', U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ',     U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼',
    U'¡', U'«', U'»', U'░', U'▒', U'▓', U'│', U'┤',     U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗',
    U'╝', U'╜', U'╛', U'┐', U'└', U'┴', U'┬', U'├',     U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩',
    U'╦', U'╠', U'═', U'╬', U'╧', U'╨', U'╤', U'╥',     U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘',
    U'┌', U'█', U'▄', U'▌', U'▐', U'▀', U'α', U'ß',     U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ',
    U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩', U'≡',     U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈',
    U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0'};

}  // namespace

char32_t toUnicode(uint8_t byte) {
    if (byte < 0x20) {
        return kLow[byte];
    }
    if (byte == 0x7F) {
        return U'⌂';
    }
    // The table starts at byte 0x80, hence the offset: 0xDB gives index 91, the full block.
    if (byte >= 0x80) {
        return kHigh[byte - 0x80];
    }
    // What remains is 0x20 to 0x7E, where code page 437 and Unicode share the ASCII values.
    return byte;
}

char toAscii(uint8_t byte) {
    switch (byte) {
        case 0x00:
            return ' ';
        case 0xDB:
            return '#';
        case 0xDF:
            return '=';
        case 0xDE:
            return ']';
        case 0xDD:
            return '[';
        case 0xB3:
            return '|';
        case 0xFA:
            return '.';
        case 0x16:
            return '=';
        case 0x01:
            return 'o';
        case 0x18:
            return '^';
        default:
            return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
}

}  // namespace cp437
