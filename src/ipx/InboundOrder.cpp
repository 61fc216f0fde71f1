#include "ipx/InboundOrder.h"

InboundOrder::Verdict InboundOrder::judge(uint16_t sequence) const {
    if (!started) {
        return Verdict::Next;
    }
    auto ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - last));
    if (ahead == 1) {
        return Verdict::Next;
    }
    return ahead <= 0 ? Verdict::Old : Verdict::Ahead;
}

void InboundOrder::delivered(uint16_t sequence) {
    started = true;
    last = sequence;
}
