/*
 * Turns the time left into a wait that poll can take.
 */
#include "web/ConnectionDeadline.h"

#include <algorithm>

int ConnectionDeadline::waitMillis(int64_t nowMs) const {
    if (expired(nowMs)) {
        return 0;
    }
    return static_cast<int>(std::min(idleMs, endMs - nowMs));
}
