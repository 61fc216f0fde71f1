#pragma once

#include <ctime>

// The log's time stamp, "%b %d %H:%M:%S" in the C locale ("Jan 05 07:08:09"),
// formatted without strftime so that neither the process locale (the
// console sets one) nor a lock inside the C library is involved: the fault
// guard formats one from a signal handler.
constexpr int kTimeStampSize = 16;

// Fills out (kTimeStampSize bytes, 15 characters and a NUL) from a broken-down time.
void formatTimeStamp(const std::tm& when, char* out);

// Breaks seconds since the epoch down as UTC by plain arithmetic; with the
// local UTC offset added to `seconds` it gives local time. Async-signal-safe.
void breakDownTime(long long seconds, std::tm& out);
