/*
 * Reads the process's times from the system and turns them into nanoseconds. The wall time of now
 * and the result of startWall both count from boot, so their difference is the process's age,
 * whatever is done to the calendar clock; untilNextSecond alone reads that one. Nothing is kept
 * between calls.
 */
#include "console/ProcessClock.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace process_clock {

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;

uint64_t toNs(const timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * kNsPerSecond +
           static_cast<uint64_t>(tv.tv_usec) * 1000ull;
}

// Since boot, the clock in which /proc gives a process's start time.
uint64_t bootClockNs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

ProcessTimes now() {
    ProcessTimes times;
    times.wall = bootClockNs();
    rusage usage{};
    // On failure both CPU times stay at their initial zeros, while the wall time still holds.
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        times.kernel = toNs(usage.ru_stime);
        times.user = toNs(usage.ru_utime);
    }
    return times;
}

int64_t untilNextSecond() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // tv_nsec is 0..999999999, so the result is never 0: exactly on a second it is a whole second.
    return static_cast<int64_t>(kNsPerSecond) - ts.tv_nsec;
}

int64_t parseStartTicks(const std::string& statLine) {
    // The last parenthesis ends the name even if the name holds some: in "7 (a) b) S 1" it is the
    // one after b.
    size_t close = statLine.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // After the command name come the state (field 3) and so on; the start
    // time is field 22, the 20th after the name.
    std::istringstream fields(statLine.substr(close + 1));
    std::string field;
    for (int i = 0; i < 20; ++i) {
        if (!(fields >> field)) {
            return -1;
        }
    }
    char* end = nullptr;
    long long ticks = std::strtoll(field.c_str(), &end, 10);
    // The whole field must be a number: "12x" gives -1, as a negative one does.
    return end != field.c_str() && *end == '\0' && ticks >= 0 ? ticks : -1;
}

uint64_t startWall() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    int64_t ticks = parseStartTicks(line);
    long perSecond = sysconf(_SC_CLK_TCK);
    // An unreadable file leaves the line empty, which parses to -1 and ends here too.
    if (ticks < 0 || perSecond <= 0) {
        return bootClockNs();
    }
    // At 100 ticks a second one tick is 10000000 ns, so 250 ticks give 2500000000.
    return static_cast<uint64_t>(ticks) * (kNsPerSecond / static_cast<uint64_t>(perSecond));
}

}  // namespace process_clock
