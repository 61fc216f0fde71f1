/*
 * Keeps pending signals in a non-blocking eventfd's counter, so several signals before a clear()
 * merge into one wake-up.
 */
#include "core/Wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

Wakeup::Wakeup() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup() {
    if (fd >= 0) {
        ::close(fd);
    }
}

void Wakeup::signal() {
    if (fd < 0) {
        return;
    }
    uint64_t one = 1;
    // Fails only when the counter is full, and then the owner wakes anyway.
    ssize_t written = ::write(fd, &one, sizeof one);
    (void)written;
}

void Wakeup::clear() {
    if (fd < 0) {
        return;
    }
    // One read takes the whole count: three signals read as 3 and leave 0. With none pending it
    // fails at once.
    uint64_t count = 0;
    ssize_t got = ::read(fd, &count, sizeof count);
    (void)got;
}

bool Wakeup::waitBeside(int descriptor, int milliseconds) {
    // poll skips a negative fd, so without an eventfd this still waits for the descriptor.
    pollfd fds[2] = {{descriptor, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(fds, 2, milliseconds) <= 0) {
        return false;
    }
    if (fds[1].revents != 0) {
        clear();
    }
    return fds[0].revents != 0;
}
