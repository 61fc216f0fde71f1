/*
 * Reads a process's memory, thread and descriptor figures from /proc, and lifts this process's own
 * limit on open files.
 */
#include "support/ProcessStats.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

#include <fstream>

namespace ProcessStats {

long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    const std::string label = field + ":";
    while (status >> word) {
        // Matches a whole word, colon included, so the next word is the number: "VmRSS: 1234 kB"
        // gives 1234. A file that can't be opened yields no words and so 0.
        if (word == label) {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

namespace {

// Entries of a /proc/<pid> folder, less "." and ".."; -1 when unreadable.
int entriesOf(pid_t pid, const char* folder) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/" + folder).c_str());
    if (dir == nullptr) {
        return -1;
    }
    int n = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            n++;
        }
    }
    closedir(dir);
    return n;
}

}  // namespace

int threadCount(pid_t pid) {
    return entriesOf(pid, "task");
}

int openDescriptors(pid_t pid) {
    return entriesOf(pid, "fd");
}

long raiseOpenFileLimit(long wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Never lowers the soft limit: with soft 1024 and hard 4096, a wanted 10000 gives 4096 and a
    // wanted 512 keeps 1024.
    limit.rlim_cur = std::max<rlim_t>(
        limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(wanted)));
    setrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<long>(limit.rlim_cur);
}

}  // namespace ProcessStats
