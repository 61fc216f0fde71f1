/*
 * Replaces send and sendto at link time: calls land in the __wrap_ functions, wait there while
 * holdSends is set, then go on to the real call through __real_.
 */
#include "support/SendSeam.h"

#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace seam {
std::atomic<bool> holdSends{false};
std::atomic<int> sendsHeld{0};
}  // namespace seam

extern "C" ssize_t __real_send(int fd, const void* data, size_t size, int flags);
extern "C" ssize_t __real_sendto(int fd, const void* data, size_t size, int flags,
                                 const sockaddr* to, socklen_t length);

namespace {

void waitWhileHeld() {
    if (!seam::holdSends.load()) {
        return;
    }
    seam::sendsHeld++;
    while (seam::holdSends.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Lowered only once the sleeping thread wakes, so sendsHeld can stay above 0 for a moment
    // after release().
    seam::sendsHeld--;
}

}  // namespace

extern "C" ssize_t __wrap_send(int fd, const void* data, size_t size, int flags) {
    waitWhileHeld();
    return __real_send(fd, data, size, flags);
}

extern "C" ssize_t __wrap_sendto(int fd, const void* data, size_t size, int flags,
                                 const sockaddr* to, socklen_t length) {
    waitWhileHeld();
    return __real_sendto(fd, data, size, flags, to, length);
}
