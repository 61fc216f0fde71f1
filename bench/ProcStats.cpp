#include "ProcStats.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

namespace ProcStats {

long long cpuTicks(const std::string& statLine) {
    size_t close = statLine.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // In "7 (a) b) S 1" the last ')' is the one before S, so the rest starts at field 3.
    std::istringstream rest(statLine.substr(close + 1));
    // Fields 3 to 13 come before utime.
    std::string skipped;
    for (int field = 3; field <= 13; field++) {
        rest >> skipped;
    }
    long long user = -1;
    long long system = -1;
    rest >> user >> system;
    return rest && user >= 0 && system >= 0 ? user + system : -1;
}

long statusField(const std::string& statusText, const std::string& name) {
    std::istringstream lines(statusText);
    std::string line;
    std::string key = name + ":";
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            return std::stol(line.substr(key.size()));
        }
    }
    return -1;
}

ProcSample sample(pid_t pid) {
    std::string base = "/proc/" + std::to_string(pid) + "/";
    ProcSample out;
    long long ticks = cpuTicks(readWhole(base + "stat"));
    std::string status = readWhole(base + "status");
    if (ticks < 0 || status.empty()) {
        return out;
    }
    out.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    out.rssKiB = statusField(status, "VmRSS");
    out.threads = statusField(status, "Threads");
    // A zombie still has a status file but no VmRSS line, so it counts as invalid too.
    out.valid = out.rssKiB >= 0 && out.threads >= 0;
    return out;
}

std::map<long, long long> contextSwitches(pid_t pid) {
    std::map<long, long long> out;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return out;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string status = readWhole(tasks + "/" + entry->d_name + "/status");
        long long total = 0;
        for (const char* name : {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"}) {
            long n = statusField(status, name);
            total += n > 0 ? n : 0;
        }
        out[std::atol(entry->d_name)] = total;
    }
    closedir(dir);
    return out;
}

}  // namespace ProcStats
