#pragma once

// A wake-up handle another thread signals when it has queued work for the
// owner: an eventfd that the owner's wait watches beside its sockets. Any
// thread may signal; only the owner clears.
class Wakeup {
  public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Makes the owner's current or next wait return. Safe in a signal
    // handler (one write).
    void signal();
    // Forgets the signals so far; called right after a wait, before the
    // owner looks for work, so that no signal is lost.
    void clear();
    // For the owner's wait; -1 when the system gave no descriptor (the
    // owner's waits then end by their deadlines only).
    int handle() const { return fd; }
    // The wait of a thread that serves one descriptor besides this wake-up:
    // at most `milliseconds` (-1: no limit). The wake-up is cleared when it
    // fired; true when `descriptor` has something to read.
    bool waitBeside(int descriptor, int milliseconds);

  private:
    int fd = -1;
};
