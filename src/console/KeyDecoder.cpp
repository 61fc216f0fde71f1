#include "console/KeyDecoder.h"

#include <curses.h>

namespace keys {

namespace {

// Ctrl with a letter or one of @[\]^_ gives these codes; Tab, Enter and
// Backspace come as such codes too, without Ctrl.
bool isControlCharacter(int code) {
    return code >= 0 && code < 0x20 && code != '\t' && code != '\n' && code != '\r' &&
           code != '\b' && code != kEscape;
}

// The keys curses names for their shifted forms (Shift+Tab, Shift+Up and
// Down as scroll keys, Shift+Home, Shift+Left and the rest); Select sits
// among them but is a key of its own, and the plain End, Begin, Find and
// the like come just before them.
bool isShiftedKey(int code) {
    return code == KEY_SF || code == KEY_SR || code == KEY_BTAB ||
           (code >= KEY_SBEG && code <= KEY_SUNDO && code != KEY_SELECT);
}

}  // namespace

int functionKey(int n) {
    return KEY_F(n);
}

int resizeKey() {
    return KEY_RESIZE;
}

int modifiedKey() {
    return KEY_MAX + 1;
}

Press classify(int code) {
    if (code == kNone) {
        return Press{};
    }
    if (code == KEY_F(3)) {
        return Press{Press::F3, false};
    }
    // Beyond KEY_MAX are the keys a terminal's description adds, which are
    // its modified cursor and editing keys (Ctrl+Left and the like), and the
    // code the terminal layer gives modified function keys.
    if (code > KEY_MAX || (code > KEY_F(12) && code <= KEY_F(63)) || isShiftedKey(code)) {
        return Press{Press::Other, true};
    }
    return Press{Press::Other, isControlCharacter(code)};
}

}  // namespace keys
