#include "support/ProcessStats.h"

#include <dirent.h>

#include <fstream>

namespace ProcessStats {

long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    const std::string label = field + ":";
    while (status >> word) {
        if (word == label) {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

int threadCount(pid_t pid) {
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) {
        return -1;
    }
    int n = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            n++;
        }
    }
    closedir(tasks);
    return n;
}

}  // namespace ProcessStats
