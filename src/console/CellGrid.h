#pragma once

#include <cstdint>
#include <string>

// One screen buffer of the status display: 80 columns by 25 rows of cells,
// each a code page 437 byte and a text attribute, with a write position and
// a current attribute. Writes never wrap: what runs past column 79 is cut
// off, as on a console buffer without wrap at the end of a row.
class CellGrid {
  public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;
    // printf-style fields are formatted into this many bytes, terminator
    // included; every field of the display is shorter.
    static constexpr int kFormatSize = 64;

    struct Cell {
        uint8_t glyph = ' ';
        // Low nibble foreground, high nibble background, with bit 0 blue,
        // bit 1 green, bit 2 red and bit 3 bright in each.
        uint8_t attribute = 0x07;
        bool operator==(const Cell&) const = default;
    };

    // The attribute for a colour pair given as indexes (0 black, 1 red,
    // 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white, 8..15 bright).
    // A foreground above 15 is taken as the attribute itself; a background
    // above 15 then leaves its background bits as they are.
    static uint8_t attributeFor(int foreground, int background);
    // The colour indexes back from an attribute's nibbles.
    static int foregroundIndex(uint8_t attribute);
    static int backgroundIndex(uint8_t attribute);

    void moveTo(int column, int row);
    void setColour(int foreground, int background);
    void writeText(const char* text);
    void printText(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const Cell& at(int column, int row) const { return cells[row][column]; }
    // The glyph bytes of `length` cells from (column, row), for reading back.
    std::string text(int column, int row, int length) const;
    bool operator==(const CellGrid&) const = default;

  private:
    Cell cells[kRows][kColumns];
    int column = 0;
    int row = 0;
    uint8_t attribute = 0x07;
};
