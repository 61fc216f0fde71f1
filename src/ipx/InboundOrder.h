#pragma once

#include <cstdint>

// Where an incoming DATA stands against the last one delivered, in 16-bit
// serial order. Each side sends its DATA stop-and-wait and numbers it one
// up per packet, so the only DATA that can be new is the one right after
// the last delivered. Anything at or behind it is a resend whose ACK was
// lost, a copy the network doubled, or one it held back past later
// packets: acknowledged again, never delivered. A number further ahead
// was never sent by a peer that waits for our ACKs, so it is dropped.
class InboundOrder {
  public:
    enum class Verdict : uint8_t { Next, Old, Ahead };

    // The first DATA of a circuit is the next whatever its number: a peer
    // may start counting where it likes.
    Verdict judge(uint16_t sequence) const;
    void delivered(uint16_t sequence);
    void reset() { *this = InboundOrder{}; }

  private:
    bool started = false;
    uint16_t last = 0;
};
