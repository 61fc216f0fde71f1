/*
 * Runs jobs on a fixed number of threads that share one queue, guarded by the lock. enqueue adds a
 * job and wakes one worker; work takes it out and runs it unlocked, counting it in running
 * meanwhile. Once shutdown sets stopping, no job is queued any more and the threads are joined.
 */
#include "web/ConnectionGate.h"

namespace {

// One flag a thread, so the workers' own jobs never see it set.
thread_local bool turningAway = false;

}  // namespace

ConnectionGate::ConnectionGate(int workers) : capacity(workers < 1 ? 1 : workers) {
    for (int i = 0; i < capacity; ++i) {
        threads.emplace_back([this] { work(); });
    }
}

ConnectionGate::~ConnectionGate() {
    shutdown();
}

bool ConnectionGate::rejecting() {
    return turningAway;
}

void ConnectionGate::enqueue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!stopping && running + static_cast<int>(jobs.size()) < capacity) {
            jobs.push_back(std::move(job));
            wake.notify_one();
            return;
        }
    }
    // Full: the job still owns its socket, so it runs here, told to answer
    // "busy" without waiting for the client and to close.
    turningAway = true;
    job();
    turningAway = false;
}

void ConnectionGate::shutdown() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void ConnectionGate::work() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [this] { return stopping || !jobs.empty(); });
        // Empty here means stopping: jobs queued before shutdown still run first.
        if (jobs.empty()) {
            return;
        }
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        ++running;
        hold.unlock();
        job();
        hold.lock();
        --running;
    }
}
