#include "core/Trace.h"

#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdarg>
#include <string>

namespace {

// A buffer's lock that a fault's signal handler can also claim without a
// call into the threads library (which is not safe there: the interrupted
// code, or a thread checker's own bookkeeping, may be inside it). Holders
// take the mutex and then the claim; the handler takes only the claim, and
// gives up at once when it is held, so an interrupted holder costs only
// its own unwritten lines.
class PendingLock {
  public:
    void lock() {
        mutex.lock();
        bool expected = false;
        while (!claimed.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
            expected = false;
            sched_yield();  // only ever while a fault handler writes
        }
    }
    void unlock() {
        claimed.store(false, std::memory_order_release);
        mutex.unlock();
    }
    bool claimUrgently() {
        bool expected = false;
        return claimed.compare_exchange_strong(expected, true, std::memory_order_acquire);
    }
    void releaseUrgently() { claimed.store(false, std::memory_order_release); }

  private:
    std::mutex mutex;
    std::atomic<bool> claimed{false};
};

}  // namespace

struct Trace::Pending {
    PendingLock lock;
    std::string text;
    // Whether text holds anything, read without the lock: most passes of
    // a loop trace nothing and must not take the writer's lock for it.
    std::atomic<bool> hasLines{false};
};

namespace {

// A buffer this large after a flush is given back: one burst of lines must
// not stay with an idle thread.
constexpr size_t kKeepAfterFlush = 4096;

// The calling thread's buffer, registered with the trace on first use and
// handed on and forgotten when the thread ends.
struct ThreadPending {
    Trace::Pending pending;
    bool registered = false;
    ~ThreadPending();
};

thread_local ThreadPending mine;
// Trivially destructible, so still readable after `mine` is gone: a line
// traced that late (a static object's destructor) is written at once.
thread_local bool mineGone = false;

ThreadPending::~ThreadPending() {
    if (registered) {
        Trace::process().flush();
        Trace::process().forget(&pending);
    }
    mineGone = true;
}

// Gives up on a destination that has taken nothing for this long (a
// non-blocking descriptor nobody reads), as a full stream's write would.
constexpr int kStalledMilliseconds = 1000;

bool writeWhole(int fd, const char* text, size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, text, left);
        if (n > 0) {
            text += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        pollfd room{fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && ::poll(&room, 1, kStalledMilliseconds) > 0) {
            continue;
        }
        return false;
    }
    return true;
}

// One write(2) of at most PIPE_BUF bytes is never mixed with another's: a
// pipe takes it whole, and a file or a terminal writes one call at a time.
// So the lines go in pieces of whole lines no larger than that, and no
// lock of ours is held while the system writes them. A single line longer
// than that goes in one piece of its own.
void writeLines(int fd, const char* text, size_t size) {
    size_t from = 0;
    while (from < size) {
        size_t end = std::min(size, from + PIPE_BUF);
        if (end < size) {
            const char* last = static_cast<const char*>(memrchr(text + from, '\n', end - from));
            if (last != nullptr) {
                end = static_cast<size_t>(last - text) + 1;
            } else {
                const char* next = static_cast<const char*>(memchr(text + end, '\n', size - end));
                end = next != nullptr ? static_cast<size_t>(next - text) + 1 : size;
            }
        }
        if (!writeWhole(fd, text + from, end - from)) {
            return;
        }
        from = end;
    }
}

}  // namespace

Trace& Trace::process() {
    static Trace* instance = new Trace();
    return *instance;
}

Trace::~Trace() {
    if (ownFile != nullptr) {
        std::fclose(ownFile);
    }
}

void Trace::setDestination(std::FILE* stream) {
    std::unique_lock<std::shared_mutex> hold(destinationLock);
    std::FILE* previous = ownFile;
    ownFile = stream != stdout ? stream : nullptr;
    destination.store(stream, std::memory_order_release);
    if (previous != nullptr && previous != stream) {
        std::fclose(previous);
    }
}

void Trace::toStandardOutput() {
    setDestination(stdout);
}

bool Trace::toFile(const char* path) {
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        return false;
    }
    setDestination(file);
    return true;
}

void Trace::off() {
    setDestination(nullptr);
}

void Trace::close() {
    flushAll();
    toStandardOutput();
}

Trace::Pending& Trace::pendingOfThisThread() {
    if (!mine.registered) {
        std::lock_guard<std::mutex> hold(lock);
        threads.push_back(&mine.pending);
        mine.registered = true;
    }
    return mine.pending;
}

void Trace::line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    lineFrom(format, args);
    va_end(args);
}

void Trace::lineFrom(const char* format, va_list args) {
    if (isOff()) {
        return;
    }
    char text[512];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(text, sizeof text, format, args);
    std::string longer;
    const char* formatted = text;
    if (n >= static_cast<int>(sizeof text)) {
        longer.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(longer.data(), longer.size(), format, again);
        formatted = longer.data();
    }
    va_end(again);
    if (n <= 0) {
        return;
    }
    if (mineGone) {
        std::shared_lock<std::shared_mutex> hold(destinationLock);
        std::FILE* out = destination.load(std::memory_order_acquire);
        if (out != nullptr) {
            writeLines(fileno(out), formatted, static_cast<size_t>(n));
        }
        return;
    }
    Pending& pending = pendingOfThisThread();
    bool large;
    {
        std::lock_guard<PendingLock> hold(pending.lock);
        pending.text.append(formatted, static_cast<size_t>(n));
        pending.hasLines.store(true, std::memory_order_relaxed);
        large = pending.text.size() >= kFlushAt;
    }
    if (large) {
        flush();
    }
}

// The caller holds destinationLock, shared. The lines go to the stream's
// descriptor, past its buffer: the log's echo shares standard output, and
// its line-buffered stream holds at most a line in the making, which a
// write through the stream would split.
void Trace::writeOut(Pending& pending) {
    std::lock_guard<PendingLock> hold(pending.lock);
    if (pending.text.empty()) {
        return;
    }
    std::FILE* out = destination.load(std::memory_order_acquire);
    if (out != nullptr) {
        writeLines(fileno(out), pending.text.data(), pending.text.size());
    }
    pending.text.clear();
    pending.hasLines.store(false, std::memory_order_relaxed);
    if (pending.text.capacity() > kKeepAfterFlush) {
        std::string().swap(pending.text);
    }
}

void Trace::flush() {
    if (mineGone || !mine.registered || !mine.pending.hasLines.load(std::memory_order_relaxed)) {
        return;
    }
    std::shared_lock<std::shared_mutex> hold(destinationLock);
    writeOut(mine.pending);
}

void Trace::forget(Pending* pending) {
    std::lock_guard<std::mutex> hold(lock);
    threads.erase(std::remove(threads.begin(), threads.end(), pending), threads.end());
}

void Trace::flushAll() {
    std::lock_guard<std::mutex> hold(lock);
    std::shared_lock<std::shared_mutex> writing(destinationLock);
    for (Pending* pending : threads) {
        writeOut(*pending);
    }
}

void Trace::flushUrgent() {
    if (!mine.registered || mineGone || !mine.pending.lock.claimUrgently()) {
        return;
    }
    std::FILE* out = destination.load(std::memory_order_acquire);
    if (out != nullptr) {
        writeWhole(fileno(out), mine.pending.text.data(), mine.pending.text.size());
    }
    mine.pending.text.clear();
    mine.pending.hasLines.store(false, std::memory_order_relaxed);
    mine.pending.lock.releaseUrgently();
}

void trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Trace::process().lineFrom(format, args);
    va_end(args);
}
