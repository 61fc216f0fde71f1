#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

// When the host last came up and went down, as the Gateway saw it in SAP's
// table. Changes are rare (a host restarted, a network lost), so a short
// list under a lock is enough; the Gateway takes it only on a change.
class HostChanges {
  public:
    // The page shows a few; a host going up and down all day keeps the last.
    static constexpr int kKept = 16;

    struct Change {
        bool up = false;
        // Seconds since the epoch.
        int64_t at = 0;
    };

    // A change only when it differs from the last one kept. A host not yet
    // heard of at start has not gone down: the first change kept is an up.
    void note(bool up, int64_t at);
    std::vector<Change> newestFirst() const;
    // The latest state noted: -1 before any, else 0 (down) or 1 (up).
    int current() const;

  private:
    mutable std::mutex lock;
    std::array<Change, kKept> changes{};
    uint64_t added = 0;
    int latest = -1;
};
