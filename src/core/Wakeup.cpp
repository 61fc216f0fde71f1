#include "core/Wakeup.h"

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
    uint64_t count = 0;
    ssize_t got = ::read(fd, &count, sizeof count);
    (void)got;
}
