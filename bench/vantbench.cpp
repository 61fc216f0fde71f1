// vantbench: latency, throughput, CPU and memory of the gateway, each beside
// a baseline measured in the same run. See bench/README.md.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "BenchFailure.h"
#include "Benchmarks.h"
#include "DirectServer.h"
#include "Report.h"
#include "Rig.h"

namespace {

// Every session needs a host line; the largest load has this many callers.
constexpr int kHostLines = 96;

// The defaults are a full run of every section, with the figures written to the path built in as
// VANTBENCH_RESULTS.
struct Options {
    bool quick = false;
    bool keep = false;
    bool serveDirect = false;
    std::string json = VANTBENCH_RESULTS;
    std::string binDir;
    // Empty: every section. Otherwise the sections named, comma-separated.
    std::string only;

    // Commas on both sides make it match whole names: with "line,web", ",web," is found in
    // ",line,web,", but ",we," is not.
    bool runs(const std::string& section) const {
        return only.empty() || ("," + only + ",").find("," + section + ",") != std::string::npos;
    }
};

std::string selfPath() {
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "vantbench";
}

bool parse(int argc, char** argv, Options& options) {
    std::string self = selfPath();
    // The other programs are looked for beside this one unless --bin names another directory.
    options.binDir = self.substr(0, self.find_last_of('/'));
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--serve-direct") {
            options.serveDirect = true;
        } else if (arg == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else if ((arg == "--json" || arg == "--bin") && i + 1 < argc) {
            (arg == "--json" ? options.json : options.binDir) = argv[++i];
        } else {
            // Reached by an unknown argument, and also by an option whose value is missing at the
            // end of the line.
            return false;
        }
    }
    return true;
}

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it.
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown";
}

void describeMachine(Report& report, bool quick) {
    utsname names{};
    uname(&names);
    report.note("mode", quick ? "quick" : "full");
    report.note("cpu", cpuModel());
    report.note("cpus", std::to_string(std::thread::hardware_concurrency()));
    report.note("kernel", std::string(names.sysname) + " " + names.release);
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    // Dividing in between keeps the product small: 4194304 pages of 4096 bytes give 4096 * 4096 /
    // 1024 = 16384 MiB.
    report.note("memory_mib", std::to_string(pages / 1024 * pageSize / 1024));
}

// Runs the chosen sections in a fixed order, whatever order --only names them in. They share one
// rig, except the two web sections, which are handed a second one with the extra port switched on.
void runAll(const Options& options, Report& report) {
    Settings settings = options.quick ? Settings::quick() : Settings::full();
    // Built outside the try block, so that it still exists in the handler that finishes it as
    // failed.
    Rig rig(options.binDir, selfPath(), kHostLines);
    if (options.keep) {
        rig.keepFiles();
    }
    try {
        Benchmarks bench(rig, report, settings);
        if (options.runs("line")) {
            std::fprintf(stderr, "vantbench: one line\n");
            bench.oneLine();
        }
        // The section is tested inside the loop, so without "load" the loop passes over each size
        // and does nothing.
        for (int callers : settings.loads) {
            if (options.runs("load")) {
                std::fprintf(stderr, "vantbench: %d callers\n", callers);
                bench.manyCallers(callers);
            }
        }
        if (options.runs("idle")) {
            std::fprintf(stderr, "vantbench: idle\n");
            bench.idle();
        }
        if (options.runs("web")) {
            std::fprintf(stderr, "vantbench: web status\n");
            // Lives only for this block, so its processes do not run beside the later sections;
            // the shared rig stays up meanwhile.
            Rig web(options.binDir, selfPath(), kHostLines, true);
            if (options.keep) {
                web.keepFiles();
            }
            bench.webStatus(web);
        }
        if (options.runs("stall")) {
            std::fprintf(stderr, "vantbench: a stalled reader\n");
            bench.stalledReader();
        }
        if (options.runs("door")) {
            std::fprintf(stderr, "vantbench: web door\n");
            Rig door(options.binDir, selfPath(), kHostLines, false, true);
            if (options.keep) {
                door.keepFiles();
            }
            bench.webDoor(door);
        }
        if (options.runs("burst")) {
            std::fprintf(stderr, "vantbench: burst\n");
            bench.burst();
        }
        if (options.runs("ssh")) {
            std::fprintf(stderr, "vantbench: ssh\n");
            bench.ssh();
        }
    } catch (...) {
        // Any exception marks the run as failed, which keeps the directory with its logs, and then
        // goes on to main.
        rig.finish(true);
        throw;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: vantbench [--quick] [--only line,load,idle,web,stall,door,burst,ssh] "
                     "[--keep] [--json FILE] [--bin DIR]\n");
        return 2;
    }
    // In this mode the process is itself the baseline server, so it must branch off before a
    // report or a rig is made.
    if (options.serveDirect) {
        return DirectServer::run();
    }
    // The machine is described first, so the figures carry the conditions they were measured
    // under.
    Report report;
    describeMachine(report, options.quick);
    try {
        runAll(options, report);
    } catch (const BenchFailure& e) {
        std::fprintf(stderr, "vantbench: FAILED: %s\n", e.what());
        // A failed run prints no table and leaves the results file as it was; 1 tells it from the
        // 2 of a usage error.
        return 1;
    }
    // Only the table goes to standard output; progress and errors go to standard error, so the
    // output can be redirected alone.
    std::fputs(report.table().c_str(), stdout);
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the message names it.
    std::ofstream(options.json) << report.json();
    std::fprintf(stderr, "vantbench: figures written to %s\n", options.json.c_str());
    return 0;
}
