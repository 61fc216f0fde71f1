#pragma once

#include <array>
#include <cstdint>

// Where each telnet option stands on a connection, on our side and on the
// caller's, kept as RFC 1143's Q method asks so that no negotiation loop
// can start. The gateway takes only the options it offered itself at
// connect: an answer that agrees with an offer gets no reply, and each
// request for anything else gets one refusal (DONT for WILL, WONT for DO).
// Clients that wait for an answer to each of their requests (C-Kermit sat
// at "Negotiations..." for good without one) then go on.
//
// Only a request is answered, never an answer, and the gateway asks for
// nothing after its offers, so no exchange can feed itself; the Q
// method's queue bit, which a side that changes its mind needs, is not
// kept.
class TelnetOptions {
  public:
    // A reply is one telnet command: IAC, verb, option.
    static constexpr int kReplySize = 3;

    // Notes an offer the gateway sent: WILL and DO ask for the option (so
    // an agreeing answer needs no reply), WONT and DONT keep it off.
    void offered(uint8_t verb, uint8_t option);

    // The caller's WILL, WONT, DO or DONT for `option`: writes the reply
    // to `reply` (room for kReplySize bytes) and returns its length, or 0
    // when none is due.
    int answer(uint8_t verb, uint8_t option, uint8_t* reply);

  private:
    enum class State : uint8_t { No, Yes, WantNo, WantYes };

    // One side of an option: ours (told by DO and DONT) or the caller's
    // (told by WILL and WONT).
    struct Side {
        State state = State::No;
        bool taken = false;  // offered by the gateway: enabling is agreed to
    };

    // Handles an enabling (WILL, DO) or disabling (WONT, DONT) word about
    // `side`; `agree` and `refuse` are the verbs our reply would use.
    static int enable(Side& side, uint8_t agree, uint8_t refuse, uint8_t option, uint8_t* reply);
    static int disable(Side& side, uint8_t refuse, uint8_t option, uint8_t* reply);
    static int put(uint8_t verb, uint8_t option, uint8_t* reply);

    std::array<Side, 256> ours{};
    std::array<Side, 256> theirs{};
};
