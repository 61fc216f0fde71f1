#pragma once

#include <cstdint>
#include <functional>

// What a circuit tells whoever shows its line: the number of each DATA it
// sends and of each one it delivers. Called on the circuit's worker at the
// end of a pass, with none of the circuit's locks held, so each must do its
// own locking; either may be left empty when nobody shows them.
struct CircuitReport {
    std::function<void(uint8_t line, uint16_t sequence)> sentSequence;
    std::function<void(uint8_t line, uint16_t sequence)> receivedSequence;
};
