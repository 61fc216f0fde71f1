#pragma once

#include <atomic>

// Thread starts under a test's control, through a link-time seam: a test
// executable linked with -Wl,--wrap=pthread_create sends every thread start
// of the code under test through here (see tests/CMakeLists.txt).
namespace seam {
// The next start fails with EAGAIN, as on a system out of threads.
extern std::atomic<bool> refuseNext;
// Every start fails so while it is set.
extern std::atomic<bool> refuseAll;
// The next started thread waits this long before it runs its routine.
extern std::atomic<int> startDelayMs;
}  // namespace seam
