/*
 * Writes text into a grid of cells at a position and colour set beforehand, clipping whatever
 * falls outside. Colour indexes swap their red and blue bits to become attributes, and the same
 * swap turns them back.
 */
#include "console/CellGrid.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Index bit 0 is red and bit 2 blue, the other way round from the attribute.
uint8_t indexToBits(int index) {
    return static_cast<uint8_t>((index & 0x0A) | ((index & 1) << 2) | ((index & 4) >> 2));
}

}  // namespace

uint8_t CellGrid::attributeFor(int foreground, int background) {
    // For example, foreground 9 and background 4 become 0x0C and 0x01, giving 0x1C.
    uint8_t value = foreground > 15 ? static_cast<uint8_t>(foreground) : indexToBits(foreground);
    if (background <= 15) {
        value = static_cast<uint8_t>((value & 0x0F) | (indexToBits(background) << 4));
    }
    return value;
}

int CellGrid::foregroundIndex(uint8_t attribute) {
    return indexToBits(attribute & 0x0F);
}

int CellGrid::backgroundIndex(uint8_t attribute) {
    return indexToBits(attribute >> 4);
}

void CellGrid::moveTo(int newColumn, int newRow) {
    column = newColumn;
    row = newRow;
}

void CellGrid::setColour(int foreground, int background) {
    attribute = attributeFor(foreground, background);
}

void CellGrid::writeText(const char* text) {
    // The column advances even outside the grid, so text starting at column -2 shows from its
    // third character.
    for (; *text != '\0'; ++text, ++column) {
        if (row >= 0 && row < kRows && column >= 0 && column < kColumns) {
            cells[row][column] = Cell{static_cast<uint8_t>(*text), attribute};
        }
    }
}

void CellGrid::printText(const char* format, ...) {
    char buffer[kFormatSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    writeText(buffer);
}

std::string CellGrid::text(int fromColumn, int atRow, int length) const {
    std::string out;
    // The start cell must lie inside the grid; only the right edge is clipped, so five cells from
    // column 78 return two.
    for (int c = fromColumn; c < fromColumn + length && c < kColumns; ++c) {
        out += static_cast<char>(cells[atRow][c].glyph);
    }
    return out;
}
