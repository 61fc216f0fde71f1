/*
 * Runs an entry function on a pthread while the owner keeps a Thread object for it. start() hands
 * the new thread its own reference to the Shared state through trampoline(), so either side may
 * let go first. The finished flag in that state brings the end back to isRunning().
 */
#include "core/Thread.h"

#include <cstdio>

#include "core/Trace.h"

std::atomic<int> threadCount{0};

// What the running thread needs; shared so that a detached thread never
// touches a Thread object its owner has already freed.
struct Thread::Shared {
    ThreadEntry entry = nullptr;
    void* argument = nullptr;
    std::atomic<bool> finished{false};
};

Thread::Thread() : shared(std::make_shared<Shared>()) {
    threadCount.fetch_add(1);
}

Thread::~Thread() {
    close();
}

Thread* Thread::start(ThreadEntry entry, void* argument) {
    Thread* thread = new Thread();
    thread->shared->entry = entry;
    thread->shared->argument = argument;
    // pthread_create passes one raw pointer, so the reference travels in a heap copy, which
    // trampoline() deletes, or the failure branch when no thread started.
    auto* keep = new std::shared_ptr<Shared>(thread->shared);
    if (pthread_create(&thread->handle, nullptr, &Thread::trampoline, keep) != 0) {
        delete keep;
        trace("error creating thread\n");
        Trace::process().flush();
        // hasHandle is still false, so close() detaches nothing and just takes back the
        // constructor's count.
        delete thread;
        return nullptr;
    }
    thread->hasHandle = true;
    thread->id = static_cast<uint32_t>(thread->handle);
    return thread;
}

void* Thread::trampoline(void* raw) {
    auto* keep = static_cast<std::shared_ptr<Shared>*>(raw);
    std::shared_ptr<Shared> shared = *keep;
    delete keep;
    shared->entry(shared->argument);
    // Pairs with the acquire in isRunning(): an owner that reads true here also sees what the
    // entry function wrote.
    shared->finished.store(true, std::memory_order_release);
    return nullptr;
}

void Thread::destroy(Thread* thread) {
    delete thread;
}

bool Thread::isRunning() const {
    return !shared->finished.load(std::memory_order_acquire);
}

void Thread::join() {
    if (hasHandle) {
        pthread_join(handle, nullptr);
        hasHandle = false;
    }
}

void Thread::close() {
    if (hasHandle) {
        pthread_detach(handle);
        hasHandle = false;
    }
    if (counted) {
        counted = false;
        threadCount.fetch_sub(1);
    }
}
