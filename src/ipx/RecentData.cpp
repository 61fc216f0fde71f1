#include "ipx/RecentData.h"

#include <cstring>

bool RecentData::matches(const Entry& entry, uint16_t sequence, const uint8_t* bytes,
                         int length) const {
    return entry.used && entry.sequence == sequence && entry.length == length &&
           (length == 0 ||
            std::memcmp(entry.bytes.data(), bytes, static_cast<size_t>(length)) == 0);
}

bool RecentData::isRepeat(uint16_t sequence, const uint8_t* bytes, int length) const {
    if (latest < 0 || length > CirxPacket::kMaxData) {
        return false;
    }
    const Entry& last = entries[static_cast<size_t>(latest)];
    if (!last.used) {
        return false;
    }
    if (matches(last, sequence, bytes, length)) {
        return true;
    }
    // Behind the last one in 16-bit serial order: a late copy.
    auto behind = static_cast<int16_t>(static_cast<uint16_t>(last.sequence - sequence));
    if (behind <= 0) {
        return false;
    }
    for (const Entry& entry : entries) {
        if (matches(entry, sequence, bytes, length)) {
            return true;
        }
    }
    return false;
}

void RecentData::delivered(uint16_t sequence, const uint8_t* bytes, int length) {
    latest = (latest + 1) % kKept;
    Entry& entry = entries[static_cast<size_t>(latest)];
    // Larger than any peer of ours sends: kept as a gap, never taken for a repeat.
    entry.used = length <= CirxPacket::kMaxData;
    if (!entry.used) {
        return;
    }
    entry.sequence = sequence;
    entry.length = static_cast<uint16_t>(length);
    if (length > 0) {
        std::memcpy(entry.bytes.data(), bytes, static_cast<size_t>(length));
    }
}
