#pragma once

#include <sys/types.h>

#include <string>

// What /proc says about a running process, for bounds that tests check
// against generous limits (never for timing).
namespace ProcessStats {

// A "Vm...:" line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 when
// unreadable.
long statusKiB(pid_t pid, const std::string& field);
inline long residentKiB(pid_t pid) {
    return statusKiB(pid, "VmRSS");
}
inline long peakResidentKiB(pid_t pid) {
    return statusKiB(pid, "VmHWM");
}
// The threads the process has now (entries of /proc/<pid>/task); -1 when
// unreadable.
int threadCount(pid_t pid);
// The descriptors it holds open now (entries of /proc/<pid>/fd); -1 when
// unreadable.
int openDescriptors(pid_t pid);

// Raises this process's own soft limit on open files towards `wanted`, as
// far as the hard limit allows, for a test that opens a crowd of
// connections; returns the soft limit then in force.
long raiseOpenFileLimit(long wanted);

}  // namespace ProcessStats
