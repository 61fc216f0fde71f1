#pragma once

#include <atomic>

// Sends under a test's control, through a link-time seam: a test
// executable linked with -Wl,--wrap=send,--wrap=sendto sends every
// send(2) and sendto(2) of the code under test through here. While
// `holdSends` is set, each one waits inside the call, as a send to a full
// or stalled peer would if it blocked, so a test can see which locks stay
// free meanwhile.
namespace seam {
extern std::atomic<bool> holdSends;
// A send is waiting inside the seam now.
extern std::atomic<int> sendsHeld;

// Holds sends from construction until release() or the end of the scope,
// so that a failed assertion never leaves a thread waiting in the seam.
class HeldSends {
  public:
    HeldSends() { holdSends = true; }
    ~HeldSends() { release(); }
    HeldSends(const HeldSends&) = delete;
    HeldSends& operator=(const HeldSends&) = delete;
    void release() { holdSends = false; }
    // Some thread is waiting inside a send.
    static bool anyWaiting() { return sendsHeld.load() > 0; }
};
}  // namespace seam
