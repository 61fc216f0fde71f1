/*
 * Gathers descriptors in a fixed array and waits on them with ppoll. The slot add() returns is the
 * index ready() reads after the wait.
 */
#include "core/WaitSet.h"

#include <time.h>

#include <algorithm>

int WaitSet::add(int handle, short events) {
    if (count >= kMaxHandles) {
        return -1;
    }
    entries[count] = pollfd{handle, events, 0};
    return count++;
}

int WaitSet::addWakeup(int handle) {
    wakeupMissing = wakeupMissing || handle < 0;
    return add(handle, kIn);
}

bool WaitSet::wait(Clock::time_point deadline, Clock::time_point now) {
    if (wakeupMissing) {
        deadline = std::min(deadline, now + kWithoutWakeup);
    }
    // A failed ppoll may leave revents untouched; zeroed first, they can't show an earlier wait's
    // events.
    for (int i = 0; i < count; ++i) {
        entries[i].revents = 0;
    }
    timespec limit{};
    timespec* timeout = nullptr;
    // A deadline of kNever leaves the timeout null, which ppoll takes as no limit.
    if (deadline < Clock::kNever) {
        auto left = Clock::waitFor(deadline, now);
        // Whole seconds come out first because ppoll rejects a tv_nsec of 1000000000 or more.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        limit.tv_sec = static_cast<time_t>(seconds.count());
        limit.tv_nsec = static_cast<long>((left - seconds).count());
        timeout = &limit;
    }
    return ::ppoll(entries.data(), static_cast<nfds_t>(count), timeout, nullptr) >= 0;
}

short WaitSet::ready(int index) const {
    if (index < 0 || index >= count || entries[index].fd < 0) {
        return 0;
    }
    return entries[index].revents;
}
