#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <vector>

// The protocol trace: the lines the telnet, gateway, circuit, network and
// host-emulator code print for whoever watches the program run. One trace
// for the whole process. Each thread gathers its whole lines in a buffer of
// its own, with no lock shared with other threads, and hands them on with
// flush(): at the end of each pass of its loop (so a line is never held
// back while the loop sleeps), when the buffer grows large, and when the
// thread ends. What one flush hands on has been written when it returns,
// in writes of whole lines that no other thread's write can split, so
// lines of different threads never run into each other; and no thread
// waits for another's write to end.
//
// The trace goes to standard output unless told to go to a file or nowhere
// (a service's journal wants the log, not one line per packet).
class Trace {
  public:
    // The process's one trace. Never destroyed: threads may still trace
    // while the process's static objects go.
    static Trace& process();

    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Where the lines go from now on; what is pending goes there too.
    // toFile appends (the file is created if missing) and is false, with
    // the destination unchanged, when the file can't be opened.
    void toStandardOutput();
    bool toFile(const char* path);
    void off();
    bool isOff() const { return destination.load(std::memory_order_acquire) == nullptr; }

    // One whole line; the format carries its own line end.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void lineFrom(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // Hands the calling thread's lines on to the destination.
    void flush();
    // Every thread's lines, at shut-down and before the process ends.
    void flushAll();
    // From a fault's signal handler: the calling thread's lines, with
    // write(2) only and without the destination's lock, which the
    // interrupted code may hold.
    void flushUrgent();
    // Back to standard output, closing a trace file.
    void close();

    // A thread's lines not yet handed on, and the end of one: its thread
    // is ending and has handed its lines on.
    struct Pending;
    void forget(Pending* pending);

  private:
    Trace() = default;

    // Beyond this a thread's lines are handed on at once, so one busy pass
    // holds no more memory than this.
    static constexpr size_t kFlushAt = 16 * 1024;

    Pending& pendingOfThisThread();
    void writeOut(Pending& pending);
    void setDestination(std::FILE* stream);

    // Guards the list of pending buffers; taken before destinationLock.
    std::mutex lock;
    std::vector<Pending*> threads;
    // Held shared by every write and exclusively to change the destination,
    // so that a file is never closed (and its descriptor reused) under a
    // write; taken before any one buffer's own lock.
    std::shared_mutex destinationLock;
    std::atomic<std::FILE*> destination{stdout};
    std::FILE* ownFile = nullptr;
};

// Trace::process().line(...), for brevity at the many places that trace.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
