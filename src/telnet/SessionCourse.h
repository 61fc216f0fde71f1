#pragma once

#include <chrono>

#include "core/Clock.h"

// The course of one session from its sides' states to its removal, apart
// from the sides themselves: the Gateway tells it which sides are still on,
// and it says what the pass does with the session. It also keeps the
// disconnect controls' count and timing once the caller has gone.
//
//   Phase        Caller  Host               The pass                 Next
//   Bridging     on      on                 moves bytes both ways    CallerGone, HostGone
//   HostGone     on      none, or ended     delivers the host's      Closing
//                                           last bytes, closes the
//                                           caller
//   CallerGone   gone    on                 one disconnect control   Closing
//                                           each spacing, up to
//                                           kDisconnectRetries + 1,
//                                           then closes the circuit
//   Closing      gone    none, or ended     closes what is open,     (removed)
//                                           removes the session
class SessionCourse {
  public:
    enum class Phase { Bridging, HostGone, CallerGone, Closing };
    // What the pass does with the session.
    enum class Step {
        Bridge,         // move bytes both ways
        CloseCaller,    // deliver what the host still has, close the caller
        WaitToControl,  // the next disconnect control is not due yet
        SendControl,    // tell the host the caller went
        CloseCircuit,   // the host was told often enough: close from our side
        Remove,         // close what is still open, leave the walk
    };

    // After the caller went, the host is told this many times more than
    // once, one every kControlSpacing, before the circuit is closed from
    // our side.
    static constexpr int kDisconnectRetries = 10;
    static constexpr std::chrono::milliseconds kControlSpacing{1};

    static Phase phaseOf(bool callerOn, bool hostOn);
    // The one step for this pass, in the phase the sides are in now.
    Step step(Phase phase, Clock::time_point now);

    // Once the first disconnect control went, when the next step is due.
    bool controlTimerArmed() const { return armed; }
    Clock::time_point nextControlAt() const { return controlAt; }
    // Disconnect controls sent so far.
    int controlsSent() const { return sent; }

  private:
    Step callerGoneStep(Clock::time_point now);

    int sent = 0;
    Clock::time_point controlAt{};
    bool armed = false;
};
