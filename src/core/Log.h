#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "core/Mutex.h"

// The one log writer: time-stamped, level-labelled lines appended to the log
// file and repeated, piece by piece and first, on an echo stream (standard
// output in the program). A line passes when its level is at most the
// configured level. Written by the lifecycle and the SAP thread.
class Log {
  public:
    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Opens for appending (created if missing). 0, or -1 when it can't be
    // opened; writes then still reach the echo stream.
    int open(const char* fileName);
    // One line; the characters the message produced in the file, or 0 when
    // the level filtered it out (or no file is open).
    int write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void close();
    // Opens the file by its name again (after log rotation renamed it) and
    // says so in the new file. The old one stays in use when the name can't
    // be opened, so no line is lost. 0, or -1 (never opened, or failed).
    int reopen();

    // Set at start-up and by a reload, while other threads write.
    void setLevel(int value) { level.store(value, std::memory_order_relaxed); }
    int getLevel() const { return level.load(std::memory_order_relaxed); }
    void setEcho(std::FILE* stream);
    // The echo goes to the journal, which stamps each line itself: echoed
    // lines then leave out the time stamp and begin with their level as a
    // syslog priority ("<3>ERROR: ..."), so that journalctl -p err finds
    // them. The file's lines stay as they are. Set before other threads
    // write.
    void setEchoToJournal(bool journal) { echoJournal.store(journal); }

    // For the fault guard, from a signal handler: the same line as write()
    // with an unformatted message, through write(2) only. No lock is taken,
    // since the faulting thread may hold it.
    void writeUrgent(int level, const char* message);
    // Closes the file's descriptor without touching stdio.
    void closeUrgent();

  private:
    static const char* label(int level);
    // What an echoed line starts with: the time stamp, or the priority.
    void echoHead(int level, const char* when, char* out, size_t size) const;
    void stamp(char* out);

    Mutex mutex;
    std::FILE* file = nullptr;
    std::string fileName;  // as given to open(), for reopen()
    std::FILE* echo = nullptr;
    std::atomic<int> level{4};
    // Copies for the signal-safe path.
    std::atomic<int> fileFd{-1};
    std::atomic<int> echoFd{-1};
    std::atomic<bool> echoJournal{false};
    std::atomic<long> utcOffset{0};
};
