#pragma once

#include <array>
#include <cstdint>

#include "ipx/CirxPacket.h"

// The last few DATA packets a side has delivered, to know a repeat when one
// comes: the peer sends its DATA again when the ACK was lost (or late), and
// the network may duplicate a datagram. A repeat is acknowledged again but
// never delivered twice.
//
// A repeat is the same number and the same bytes as the packet delivered
// last; or as one a little before it, when the number is behind the last
// one's, as a late copy that the network held back is. A peer that does not
// number its packets keeps one number for all, so only an identical packet
// right behind its twin is taken for a repeat.
class RecentData {
  public:
    static constexpr int kKept = 4;

    bool isRepeat(uint16_t sequence, const uint8_t* bytes, int length) const;
    void delivered(uint16_t sequence, const uint8_t* bytes, int length);
    void clear() { *this = RecentData{}; }

  private:
    struct Entry {
        bool used = false;
        uint16_t sequence = 0;
        uint16_t length = 0;
        std::array<uint8_t, CirxPacket::kMaxData> bytes{};
    };

    bool matches(const Entry& entry, uint16_t sequence, const uint8_t* bytes, int length) const;

    std::array<Entry, kKept> entries{};
    int latest = -1;
};
