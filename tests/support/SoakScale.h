#pragma once

#include <chrono>

// The fault and load tests run short inside the ordinary suite and long
// under `make soak`, which sets VANT_SOAK=1 (and may set VANT_SOAK_SECONDS,
// how long each soak scenario goes on; 120 unless told).
namespace SoakScale {

bool enabled();
// `quick` in the ordinary suite, `soak` under make soak.
int pick(int quick, int soak);
// How long a repeating scenario goes on: `quick` in the ordinary suite.
std::chrono::seconds duration(std::chrono::seconds quick);
// Memory figures of sanitizer builds say nothing about our own bounds.
constexpr bool kMeasureMemory =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

}  // namespace SoakScale
