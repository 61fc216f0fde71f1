#pragma once

#include <cstdio>
#include <cstdlib>

// A property the target checks: when it does not hold, the input is a
// finding like a crash, and the report names the property.
#define FUZZ_REQUIRE(condition) ((condition) ? (void)0 : fuzzFailed(#condition, __FILE__, __LINE__))

[[noreturn]] inline void fuzzFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::abort();
}
