#pragma once

// ThreadSanitizer treats SIGSEGV and SIGABRT as faults and runs the handler
// at once, even when the signal was sent from outside and lands while the
// thread is inside the checker's own bookkeeping; any atomic the fault
// guard's handler then reads can wait for ever on a lock the checker holds.
// A real fault cannot land there, so the guard is tested for sent fault
// signals in the other builds only.
constexpr bool kThreadSanitizerBuild =
#if defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif
