#pragma once

// Key codes as the terminal layer reads them (curses codes: characters,
// KEY_F(n), KEY_RESIZE, and kModifiedKey for the modified function-key
// sequences the layer teaches curses), turned into the key presses the
// status display acts on.
namespace keys {

constexpr int kNone = -1;
constexpr int kEscape = 27;

// The curses code of function key n, and of a terminal resize.
int functionKey(int n);
int resizeKey();
// Given by the terminal layer to Shift/Ctrl/Alt+F1..F12 sequences that the
// terminal's description does not list.
int modifiedKey();

struct Press {
    enum Kind { None, F3, Other };
    Kind kind = None;
    // Shift, Ctrl or Alt was held.
    bool modified = false;
};

// One code on its own. Curses reports Shift+F1..F12 as F13..F24, Ctrl as
// F25..F36, and so on up to F63, Ctrl+letter as the control character, and
// shifted cursor and editing keys under names of their own. Shift with a
// letter or symbol reaches a terminal program as the character alone, so
// it counts as a plain key.
Press classify(int code);

// The next press from `source` (any object with int nextKeyCode() giving
// kNone when nothing is pending). An Escape that has another code behind
// it is an Alt prefix: the two make one modified press.
template <class Source>
Press readPress(Source& source) {
    int code = source.nextKeyCode();
    if (code != kEscape) {
        return classify(code);
    }
    int next = source.nextKeyCode();
    if (next == kNone) {
        return Press{Press::Other, false};
    }
    return Press{classify(next).kind, true};
}

}  // namespace keys
