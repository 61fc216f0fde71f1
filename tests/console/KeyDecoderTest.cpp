/*
 * Runs a table of curses key codes through keys::classify and checks two separate answers for
 * each: the kind of press and whether a modifier was held. Among the codes listed, plain F3 is the
 * one with a kind of its own and the others come back as Other, so only the modified flag sets a
 * letter apart from Ctrl+C. The checks need no open terminal, since a code is a plain number.
 */
#include "console/KeyDecoder.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace {

TEST(KeyDecoder, TellsModifiedKeysFromPlainOnes) {
    struct Case {
        const char* name;
        int code;
        keys::Press::Kind kind;
        // Being a control code is not enough to count as modified: Ctrl+C (3) does, while Tab (9)
        // and Enter (13) must stay plain.
        bool modified;
    } cases[] = {
        {"F3", KEY_F(3), keys::Press::F3, false},
        {"F1", KEY_F(1), keys::Press::Other, false},
        {"letter", 'a', keys::Press::Other, false},
        {"capital letter", 'A', keys::Press::Other, false},
        {"Enter", '\r', keys::Press::Other, false},
        {"Tab", '\t', keys::Press::Other, false},
        {"Left", KEY_LEFT, keys::Press::Other, false},
        {"Select", KEY_SELECT, keys::Press::Other, false},
        {"End", KEY_END, keys::Press::Other, false},
        {"Begin", KEY_BEG, keys::Press::Other, false},
        {"Find (Home on some terminals)", KEY_FIND, keys::Press::Other, false},
        {"Save, the last plain key before the shifted ones", KEY_SAVE, keys::Press::Other, false},
        {"Shift+Begin", KEY_SBEG, keys::Press::Other, true},
        {"Shift+Undo", KEY_SUNDO, keys::Press::Other, true},
        {"Suspend", KEY_SUSPEND, keys::Press::Other, false},
        {"resize", KEY_RESIZE, keys::Press::Other, false},
        {"Shift+F3", KEY_F(15), keys::Press::Other, true},
        {"Alt+F12", KEY_F(60), keys::Press::Other, true},
        {"Ctrl+C", 3, keys::Press::Other, true},
        {"Shift+Tab", KEY_BTAB, keys::Press::Other, true},
        {"Shift+Left", KEY_SLEFT, keys::Press::Other, true},
        {"Shift+Home", KEY_SHOME, keys::Press::Other, true},
        {"Shift+Delete", KEY_SDC, keys::Press::Other, true},
        {"Shift+Up", KEY_SR, keys::Press::Other, true},
        {"Shift+Down", KEY_SF, keys::Press::Other, true},
        {"Ctrl+Left as a terminal's description adds it", KEY_MAX + 39, keys::Press::Other, true},
        {"modified F-key taught to curses", keys::modifiedKey(), keys::Press::Other, true},
    };
    for (const Case& c : cases) {
        keys::Press press = keys::classify(c.code);
        // The name goes into the message because the loop runs on after a mismatch.
        EXPECT_EQ(press.kind, c.kind) << c.name;
        EXPECT_EQ(press.modified, c.modified) << c.name;
    }
}

}  // namespace
