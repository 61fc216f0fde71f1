#include "core/Trace.h"

#include <cstdarg>
#include <cstdio>

Trace& Trace::process() {
    static Trace instance;
    return instance;
}

void Trace::line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vfprintf(stdout, format, args);
    }
    va_end(args);
}

void Trace::flush() {
    std::lock_guard<std::mutex> hold(lock);
    std::fflush(stdout);
}

void trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    {
        Trace& writer = Trace::process();
        char text[1024];
        int n = std::vsnprintf(text, sizeof text, format, args);
        if (n > 0) {
            writer.line("%s", text);
        }
    }
    va_end(args);
}
