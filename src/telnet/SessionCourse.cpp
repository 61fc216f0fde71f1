#include "telnet/SessionCourse.h"

SessionCourse::Phase SessionCourse::phaseOf(bool callerOn, bool hostOn) {
    if (callerOn) {
        return hostOn ? Phase::Bridging : Phase::HostGone;
    }
    return hostOn ? Phase::CallerGone : Phase::Closing;
}

SessionCourse::Step SessionCourse::step(Phase phase, Clock::time_point now) {
    switch (phase) {
        case Phase::Bridging:
            return Step::Bridge;
        case Phase::HostGone:
            return Step::CloseCaller;
        case Phase::CallerGone:
            return callerGoneStep(now);
        case Phase::Closing:
            break;
    }
    return Step::Remove;
}

// The first control goes at once; each later step waits for the spacing,
// closing the circuit included.
SessionCourse::Step SessionCourse::callerGoneStep(Clock::time_point now) {
    if (now < controlAt) {
        return Step::WaitToControl;
    }
    controlAt = now + kControlSpacing;
    armed = true;
    if (sent <= kDisconnectRetries) {
        sent++;
        return Step::SendControl;
    }
    return Step::CloseCircuit;
}
