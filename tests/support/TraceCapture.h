#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/Trace.h"

// gtest's capture of standard output, around code that traces: the trace
// holds each thread's lines until its loop hands them on, so whatever was
// traced before the capture starts is handed on first, and whatever the
// code under test traced is handed on before the capture is read.
inline void captureTrace() {
    Trace::process().flushAll();
    testing::internal::CaptureStdout();
}

inline std::string capturedTrace() {
    Trace::process().flushAll();
    return testing::internal::GetCapturedStdout();
}
