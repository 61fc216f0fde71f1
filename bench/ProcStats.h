#pragma once

#include <sys/types.h>

#include <map>
#include <string>

// What /proc says about one process at one moment.
struct ProcSample {
    double cpuSeconds = 0;  // user + system time so far
    long rssKiB = 0;        // resident set now
    long threads = 0;
    bool valid = false;
};

namespace ProcStats {

// utime + stime (fields 14 and 15) of a /proc/<pid>/stat line, in clock
// ticks; -1 when the line cannot be read. The command name in parentheses
// may itself hold spaces and parentheses, so fields count from the last ')'.
long long cpuTicks(const std::string& statLine);

// A "Name:  value" field of /proc/<pid>/status as a number; -1 when absent.
long statusField(const std::string& statusText, const std::string& name);

ProcSample sample(pid_t pid);
// Voluntary and involuntary context switches of each thread alive now, by
// thread id (/proc/<pid>/task/*/status): each is a thread going to sleep or
// being put off the processor, so over an idle stretch they count the
// wake-ups.
std::map<long, long long> contextSwitches(pid_t pid);

}  // namespace ProcStats
