#pragma once

#include <cstddef>
#include <cstdint>

// Cuts a fuzzer input into records: a length (two bytes, most significant
// first) and that many bytes; a last record that claims more than is left
// takes the rest. Targets that take several datagrams use this, so a seed
// is a readable run of real frames each with its length in front.
class Records {
  public:
    Records(const uint8_t* data, size_t size) : at(data), left(size) {}

    // False when the input is used up.
    bool next(const uint8_t** record, size_t* length) {
        if (left < 2) {
            return false;
        }
        size_t claimed = static_cast<size_t>(at[0] << 8 | at[1]);
        at += 2;
        left -= 2;
        *length = claimed < left ? claimed : left;
        *record = at;
        at += *length;
        left -= *length;
        return true;
    }

  private:
    const uint8_t* at;
    size_t left;
};
