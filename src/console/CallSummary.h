#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "console/CallEnd.h"

// One finished call as the recent calls keep it: fixed-size, so that a
// hundred of them are one block of memory that a reader copies whole.
struct CallSummary {
    // A caller's reverse name is at most 253 characters.
    static constexpr int kNameSize = 256;
    static constexpr int kAddressSize = INET6_ADDRSTRLEN;
    static constexpr int kKindSize = 8;

    // The door the caller came through: "telnet" until there are others.
    char kind[kKindSize] = "telnet";
    char address[kAddressSize] = {};
    // Empty when the lookup gave no name.
    char name[kNameSize] = {};
    // The host's line; 0 when the call never had one.
    int line = 0;
    // Seconds since the epoch.
    int64_t startedAt = 0;
    uint64_t durationMs = 0;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    CallEnd end = CallEnd::CallerHungUp;

    // Copies cut to fit, always terminated.
    void setKind(const char* text);
    void setAddress(const char* text);
    void setName(const char* text);
};
