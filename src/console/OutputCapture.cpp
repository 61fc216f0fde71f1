#include "console/OutputCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

// The descriptor pair emergencyRestore puts back (target, saved copy).
std::atomic<int> rescueTarget{-1};
std::atomic<int> rescueSaved{-1};

// How often the drain thread looks at its stop request while the pipe is
// quiet, in ms; it bounds how long end() waits once the pipe is empty.
constexpr int kDrainPollMs = 20;

void writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t done = ::write(fd, data, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return;
        }
        data += done;
        n -= static_cast<size_t>(done);
    }
}

}  // namespace

OutputCapture::~OutputCapture() {
    release();
}

bool OutputCapture::begin(int fd) {
    if (savedFd >= 0) {
        return true;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    std::fflush(nullptr);
    int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (saved < 0 || ::dup2(pipeFds[1], fd) < 0) {
        if (saved >= 0) {
            ::close(saved);
        }
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    ::close(pipeFds[1]);
    targetFd = fd;
    savedFd = saved;
    stopping.store(false, std::memory_order_release);
    kept.clear();
    try {
        drainer = std::thread(&OutputCapture::drain, this, pipeFds[0]);
    } catch (const std::system_error&) {
        ::dup2(saved, fd);
        ::close(saved);
        ::close(pipeFds[0]);
        savedFd = -1;
        return false;
    }
    rescueTarget.store(fd, std::memory_order_release);
    rescueSaved.store(saved, std::memory_order_release);
    return true;
}

std::string OutputCapture::end() {
    if (savedFd < 0) {
        return std::string();
    }
    std::fflush(nullptr);
    rescueSaved.store(-1, std::memory_order_release);
    ::dup2(savedFd, targetFd);
    ::close(savedFd);
    savedFd = -1;
    // The pipe's last writer is gone unless a copy of the descriptor lives
    // on somewhere; the drain thread then stops once the pipe is empty.
    stopping.store(true, std::memory_order_release);
    drainer.join();
    if (kept.size() > kKeep) {
        kept.erase(0, kept.size() - kKeep);
    }
    std::string out;
    out.swap(kept);
    return out;
}

void OutputCapture::release() {
    int fd = targetFd;
    std::string out = end();
    if (!out.empty()) {
        writeAll(fd, out.data(), out.size());
    }
}

void OutputCapture::emergencyRestore() {
    int saved = rescueSaved.exchange(-1, std::memory_order_acq_rel);
    if (saved >= 0) {
        ::dup2(saved, rescueTarget.load(std::memory_order_acquire));
    }
}

void OutputCapture::drain(int readFd) {
    char chunk[4096];
    for (;;) {
        pollfd p{readFd, POLLIN, 0};
        int ready = ::poll(&p, 1, kDrainPollMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            if (stopping.load(std::memory_order_acquire)) {
                break;
            }
            continue;
        }
        ssize_t n = ::read(readFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        keep(chunk, static_cast<size_t>(n));
    }
    ::close(readFd);
}

void OutputCapture::keep(const char* data, size_t n) {
    kept.append(data, n);
    // Trimmed only once twice the limit is reached, so the cost of moving
    // the kept bytes is spread over as many new ones.
    if (kept.size() > 2 * kKeep) {
        kept.erase(0, kept.size() - kKeep);
    }
}
