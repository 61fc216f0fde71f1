/*
 * Stands in front of pthread_create: the wrapper reads three atomics that a test sets, then
 * refuses the start, delays it through a heap-held record, or passes it straight on.
 */
#include "support/ThreadSeam.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace seam {
std::atomic<bool> refuseNext{false};
std::atomic<bool> refuseAll{false};
std::atomic<int> startDelayMs{0};
}  // namespace seam

extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

namespace {

struct Delayed {
    void* (*routine)(void*);
    void* argument;
    int delayMs;
};

void* delayedStart(void* raw) {
    Delayed d = *static_cast<Delayed*>(raw);
    delete static_cast<Delayed*>(raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(d.delayMs));
    return d.routine(d.argument);
}

}  // namespace

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*routine)(void*), void* argument) {
    // The exchange uses up refuseNext even while refuseAll is set; a refused start leaves
    // startDelayMs for a later one.
    if (seam::refuseNext.exchange(false) || seam::refuseAll.load()) {
        return EAGAIN;
    }
    int delay = seam::startDelayMs.exchange(0);
    if (delay > 0) {
        auto* d = new Delayed{routine, argument, delay};
        int rc = __real_pthread_create(thread, attr, delayedStart, d);
        // No thread started, so delayedStart will not free the record.
        if (rc != 0) {
            delete d;
        }
        return rc;
    }
    return __real_pthread_create(thread, attr, routine, argument);
}
