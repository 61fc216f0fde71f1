#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

// Holds back what the program writes to standard output while the status
// display covers the terminal, and hands it to the terminal afterwards.
// Standard output is pointed at a pipe that a thread of its own drains, so
// that a writer never blocks on a full pipe however long the main thread is
// busy elsewhere (the shut-down waits for workers that may be tracing).
class OutputCapture {
  public:
    // The most that is kept: the latest 1 MiB of a run's trace, enough for
    // the last screenfuls of it, while a run of weeks cannot fill memory.
    static constexpr size_t kKeep = 1 << 20;

    OutputCapture() = default;
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Starts capturing file descriptor `fd` (standard output by default).
    // False, with nothing changed, when the pipe or the thread can't be had.
    bool begin(int fd = 1);
    // Points `fd` back where it went, collects what is still in the pipe and
    // returns everything kept (at most kKeep bytes, the latest). Idempotent.
    std::string end();
    // end(), then writes what was kept to the restored descriptor.
    void release();
    bool isActive() const { return savedFd >= 0; }

    // Points the descriptor back only; safe in a signal or fault handler.
    static void emergencyRestore();

  private:
    void drain(int readFd);
    void keep(const char* data, size_t n);

    int targetFd = -1;
    int savedFd = -1;
    std::thread drainer;
    std::atomic<bool> stopping{false};
    // Written only by the drain thread; read after it is joined.
    std::string kept;
};
