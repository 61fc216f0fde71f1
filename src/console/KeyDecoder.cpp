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
    if (code == modifiedKey() || (code > KEY_F(12) && code <= KEY_F(63))) {
        return Press{Press::Other, true};
    }
    return Press{Press::Other, isControlCharacter(code)};
}

}  // namespace keys
