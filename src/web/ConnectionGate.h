#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The HTTP library's accept loop hands every accepted connection to this
// queue. The library's own pool queues without limit, so a thousand held
// connections would mean a thousand open sockets, and a process out of
// descriptors turns telnet callers away. Here at most `workers` connections
// are open at once; one accepted beyond that is answered at once on the
// accepting thread, with the rejection flag set (see rejecting()), and
// closed. So memory and descriptors stay within a fixed bound whatever
// the clients do.
class ConnectionGate : public httplib::TaskQueue {
  public:
    explicit ConnectionGate(int workers);
    ~ConnectionGate() override;

    void enqueue(std::function<void()> job) override;
    void shutdown() override;

    // True while the current thread runs a job that is to be turned away.
    static bool rejecting();

  private:
    void work();

    int capacity;
    std::mutex lock;
    std::condition_variable wake;
    // Waiting jobs plus running ones never exceed capacity.
    std::deque<std::function<void()>> jobs;
    int running = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};
