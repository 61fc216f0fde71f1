/*
 * Checks the screen model without a terminal: text and colours go into a CellGrid and are read
 * back cell by cell, and the code page 437 tables are compared with the glyphs they should give.
 * Writes start at the position set by moveTo, advance it, and lose whatever falls outside the 80
 * by 25 cells.
 */
#include "console/CellGrid.h"

#include <gtest/gtest.h>

#include <string>

#include "console/Cp437.h"

namespace {

// An index and its attribute bits differ in that bits 0 and 2 change places: index 1 becomes 0x04,
// index 6 becomes 0x03. The background uses the same bits shifted left by four.
TEST(CellGridTest, ColourIndexesBecomeConsoleAttributes) {
    // Index: foreground bits, background bits.
    const int table[16][2] = {{0x00, 0x00}, {0x04, 0x40}, {0x02, 0x20}, {0x06, 0x60},
                              {0x01, 0x10}, {0x05, 0x50}, {0x03, 0x30}, {0x07, 0x70},
                              {0x08, 0x80}, {0x0C, 0xC0}, {0x0A, 0xA0}, {0x0E, 0xE0},
                              {0x09, 0x90}, {0x0D, 0xD0}, {0x0B, 0xB0}, {0x0F, 0xF0}};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(CellGrid::attributeFor(i, 0), table[i][0]) << i;
        EXPECT_EQ(CellGrid::attributeFor(0, i), table[i][1]) << i;
        uint8_t both = CellGrid::attributeFor(i, 15 - i);
        EXPECT_EQ(CellGrid::foregroundIndex(both), i);
        EXPECT_EQ(CellGrid::backgroundIndex(both), 15 - i);
    }
}

// Background 4 replaces only the upper half, turning 0x9E into 0x1E, while a background above 15
// adds no bits.
TEST(CellGridTest, ForegroundAbove15IsTheAttributeItself) {
    EXPECT_EQ(CellGrid::attributeFor(0x9E, 16), 0x9E);
    EXPECT_EQ(CellGrid::attributeFor(0x9E, 4), 0x1E);
    EXPECT_EQ(CellGrid::attributeFor(2, 200), 0x02);
}

TEST(CellGridTest, WritesMoveOnAndAreCutAtTheRowEnd) {
    CellGrid grid;
    // Four columns remain from 76 to 79, so "ef" is lost.
    grid.moveTo(76, 3);
    grid.setColour(14, 1);
    grid.writeText("abcdef");
    EXPECT_EQ(grid.text(76, 3, 4), "abcd");
    EXPECT_EQ(grid.text(0, 4, 2), "  ") << "a write ran on into the next row";
    EXPECT_EQ(grid.at(79, 3).attribute, CellGrid::attributeFor(14, 1));

    grid.moveTo(2, 5);
    grid.writeText("xy");
    grid.printText("%04X|%-5s|", 161, "ab");
    EXPECT_EQ(grid.text(2, 5, 14), "xy00A1|ab   | ");
}

TEST(CellGridTest, FormattedFieldsStopAt63Characters) {
    CellGrid grid;
    // 70 characters would fit the row, so the cut at 63 comes from formatting.
    grid.printText("%s", std::string(70, 'q').c_str());
    EXPECT_EQ(grid.text(0, 0, 64), std::string(63, 'q') + " ");
}

TEST(CellGridTest, WritesOutsideTheGridAreDropped) {
    CellGrid grid;
    CellGrid untouched;
    for (auto [c, r] : {std::pair{0, -1}, std::pair{0, 25}, std::pair{80, 0}, std::pair{-5, 0}}) {
        grid.moveTo(c, r);
        grid.writeText("abc");
    }
    EXPECT_EQ(grid.text(0, 0, 3), "   ") << "a write at column -5 may only show from column 0 on";
    // Clipping works by character: a and b fall on columns -2 and -1, c lands on 0.
    grid.moveTo(-2, 1);
    grid.writeText("abc");
    EXPECT_EQ(grid.text(0, 1, 2), "c ");
}

TEST(Cp437Test, DisplayGlyphsAreTheirUnicodeEquivalents) {
    struct Case {
        uint8_t byte;
        char32_t shown;
    };
    for (Case c : {Case{0xDB, U'█'}, Case{0xDF, U'▀'}, Case{0xDE, U'▐'}, Case{0xDD, U'▌'},
                   Case{0xB3, U'│'}, Case{0xFA, U'·'}, Case{0x16, U'▬'}, Case{0x01, U'☺'},
                   Case{0x18, U'↑'}, Case{'A', U'A'}, Case{' ', U' '}, Case{0x00, U' '}}) {
        EXPECT_EQ(cp437::toUnicode(c.byte), c.shown) << int(c.byte);
    }
}

// Names on the screen come from the network; none of their bytes may reach
// the terminal as a control character.
TEST(Cp437Test, NoByteIsShownAsAControlCharacter) {
    for (int b = 0; b < 256; ++b) {
        char32_t u = cp437::toUnicode(static_cast<uint8_t>(b));
        // Excludes the control ranges below 0x20 and from 0x80 to 0x9F, and DEL.
        EXPECT_TRUE(u >= 0x20 && u != 0x7F && !(u >= 0x80 && u < 0xA0)) << b;
        char a = cp437::toAscii(static_cast<uint8_t>(b));
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << b;
    }
}

}  // namespace
