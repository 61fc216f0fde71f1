#pragma once

#include <array>
#include <cstdint>

// Which call the status board shows on each line number the host can give.
// The host may hand a line to a new caller while the call that had it is
// still winding down; the one winding down must then leave the line as the
// new caller's. Calls are known by a number that is never used twice, so a
// call long gone can never be mistaken for a new one.
class LineDisplay {
  public:
    using Owner = uint64_t;
    static constexpr Owner kNobody = 0;

    // `owner` shows `line` from now on. Line 0 is no line and is never held.
    void show(uint8_t line, Owner owner);
    // True when `owner` may blank `line` on the board: nobody shows it, or
    // `owner` itself does. The line is then nobody's.
    bool release(uint8_t line, Owner owner);
    // `owner` is gone: a line it still held is nobody's, and stays as it is
    // on the board.
    void forget(uint8_t line, Owner owner);
    Owner shownBy(uint8_t line) const { return owners[line]; }
    // Lines somebody shows, kept as they change so that reading it is O(1).
    int linesHeld() const { return held; }

  private:
    void set(uint8_t line, Owner owner);

    std::array<Owner, 256> owners{};
    int held = 0;
};
