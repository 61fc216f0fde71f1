#include "console/HostChanges.h"

void HostChanges::note(bool up, int64_t at) {
    std::lock_guard<std::mutex> hold(lock);
    latest = up ? 1 : 0;
    bool same = added > 0 ? changes[(added - 1) % kKept].up == up : !up;
    if (same) {
        return;
    }
    changes[added % kKept] = Change{up, at};
    added++;
}

std::vector<HostChanges::Change> HostChanges::newestFirst() const {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Change> out;
    uint64_t kept = added < kKept ? added : kKept;
    for (uint64_t i = 1; i <= kept; ++i) {
        out.push_back(changes[(added - i) % kKept]);
    }
    return out;
}

int HostChanges::current() const {
    std::lock_guard<std::mutex> hold(lock);
    return latest;
}
