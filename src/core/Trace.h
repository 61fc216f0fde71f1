#pragma once

#include <mutex>

// The protocol trace: the lines the telnet, gateway, circuit and network
// code print for whoever watches the program run (standard output unless
// told otherwise). One writer for the whole process, so that lines written
// by different threads never run into each other.
class Trace {
  public:
    // The process's one trace.
    static Trace& process();

    // One whole line; the format carries its own line end.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Hands what is written so far on to its destination.
    void flush();

  private:
    std::mutex lock;
};

// Trace::process().line(...), for brevity at the many places that trace.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
