#include "telnet/TelnetOptions.h"

#include "telnet/TelnetCodec.h"

void TelnetOptions::offered(uint8_t verb, uint8_t option) {
    bool asks = verb == TelnetCodec::kWill || verb == TelnetCodec::kDo;
    Side& side =
        verb == TelnetCodec::kWill || verb == TelnetCodec::kWont ? ours[option] : theirs[option];
    side.taken = asks;
    if (asks && side.state == State::No) {
        side.state = State::WantYes;
    } else if (!asks && side.state == State::Yes) {
        side.state = State::WantNo;
    }
}

int TelnetOptions::answer(uint8_t verb, uint8_t option, uint8_t* reply) {
    switch (verb) {
        case TelnetCodec::kWill:
            return enable(theirs[option], TelnetCodec::kDo, TelnetCodec::kDont, option, reply);
        case TelnetCodec::kWont:
            return disable(theirs[option], TelnetCodec::kDont, option, reply);
        case TelnetCodec::kDo:
            return enable(ours[option], TelnetCodec::kWill, TelnetCodec::kWont, option, reply);
        case TelnetCodec::kDont:
            return disable(ours[option], TelnetCodec::kWont, option, reply);
        default:
            return 0;
    }
}

// A request to enable, or the answer to ours. A request is refused every
// time it comes, as a peer may ask again: a telnet client sends DO
// TIMING-MARK after each interrupt and throws the output away until it
// hears back.
int TelnetOptions::enable(Side& side, uint8_t agree, uint8_t refuse, uint8_t option,
                          uint8_t* reply) {
    switch (side.state) {
        case State::No:
            if (side.taken) {
                side.state = State::Yes;
                return put(agree, option, reply);
            }
            return put(refuse, option, reply);
        case State::WantYes:
            // The answer to our own offer.
            side.state = State::Yes;
            return 0;
        case State::WantNo:
            // A peer that answers our refusal with consent: RFC 1143 calls
            // it an error and leaves the option off, unanswered.
            side.state = State::No;
            return 0;
        case State::Yes:
            return 0;
    }
    return 0;
}

// A request (or the answer) to disable: always acknowledged from Yes, as
// the peer waits for it, never answered otherwise.
int TelnetOptions::disable(Side& side, uint8_t refuse, uint8_t option, uint8_t* reply) {
    State was = side.state;
    side.state = State::No;
    return was == State::Yes ? put(refuse, option, reply) : 0;
}

int TelnetOptions::put(uint8_t verb, uint8_t option, uint8_t* reply) {
    reply[0] = TelnetCodec::kIac;
    reply[1] = verb;
    reply[2] = option;
    return kReplySize;
}
