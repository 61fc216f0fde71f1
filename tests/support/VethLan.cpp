/*
 * Builds the LAN by running the ip tool in child processes, one step at a time, and gives up at
 * the first that fails. The constructor clears leftovers, makes both namespaces and the pair,
 * brings the links up and waits for them; only then is the LAN ready. When it returns before
 * naming the namespaces, their names stay empty and remove() has nothing to do.
 */
#include "support/VethLan.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr const char* kIp = "/usr/sbin/ip";

}  // namespace

VethLan::VethLan() {
    if (::geteuid() != 0) {
        reason = "network namespaces need root (CI runs the suite as root)";
        return;
    }
    if (::access(kIp, X_OK) != 0) {
        reason = "iproute2's ip is not installed";
        return;
    }
    // Interface names hold 15 characters: prefix, the process id, a letter.
    std::string tag = kPrefix + std::to_string(::getpid() % 1000000);
    for (int i = 0; i < 2; ++i) {
        // Process id 1234567 leaves 234567, so the interface is vnt-234567a: 11 characters, within
        // the limit of 15.
        spaces[i] = tag + (i == 0 ? "-a" : "-b");
        interfaces[i] = tag + (i == 0 ? "a" : "b");
    }
    remove();  // what a killed run of a recycled process id left behind
    // Both ends are created straight inside their namespaces, so neither appears among the test's
    // own interfaces.
    bool ok = run({kIp, "netns", "add", spaces[0]}) && run({kIp, "netns", "add", spaces[1]}) &&
              run({kIp, "link", "add", interfaces[0], "netns", spaces[0], "address", mac(0), "type",
                   "veth", "peer", "name", interfaces[1], "netns", spaces[1], "address", mac(1)});
    // Without IPv6 the kernel sends nothing of its own on the LAN, so
    // every frame there is one a test meant.
    for (int i = 0; ok && i < 2; ++i) {
        // IPv6 goes off before the links come up, since an interface coming up is what makes the
        // kernel send its first IPv6 frames.
        ok = run({kIp, "netns", "exec", spaces[i], "/bin/sh", "-c",
                  "echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6 && "
                  "echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6"}) &&
             run({kIp, "-n", spaces[i], "link", "set", "lo", "up"}) &&
             run({kIp, "-n", spaces[i], "link", "set", interfaces[i], "up"});
    }
    // The kernel starts a veth's queue only once it has seen the carrier
    // (asynchronously, up to a second later under load); a frame sent
    // before that is dropped without a word.
    for (int i = 0; ok && i < 2; ++i) {
        // Cleared for each station, so the second has to show its own link up. 500 tries with 10
        // ms between them allow five seconds, plus the time the commands take.
        ok = false;
        std::string up = std::string(kIp) + " -n " + spaces[i] + " -o link show dev " +
                         interfaces[i] + " | grep -q 'state UP'";
        for (int tries = 0; !ok && tries < 500; ++tries) {
            ok = run({"/bin/sh", "-c", up});
            if (!ok) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    if (!ok) {
        reason = "the system refused to make network namespaces and a veth pair";
        remove();
        return;
    }
    made = true;
}

VethLan::~VethLan() {
    remove();
}

std::string VethLan::mac(int station) {
    return station == 0 ? "02:16:00:00:00:01" : "02:16:00:00:00:02";
}

std::vector<std::string> VethLan::inside(int station, const std::string& program,
                                         const std::vector<std::string>& args) const {
    // These are arguments for ip, without the program itself in front.
    std::vector<std::string> line{"netns", "exec", spaces[station], program};
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

bool VethLan::within(int station, const std::function<void()>& work) const {
    bool entered = false;
    // setns moves only the calling thread, so a thread of its own keeps the caller in its
    // namespace. The join lets work and entered be captured by reference.
    std::thread worker([&] {
        int fd = ::open(("/run/netns/" + spaces[station]).c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (entered) {
            work();
        }
    });
    worker.join();
    return entered;
}

// True only for a child that exits with 0; a failed exec counts as 127. The first part must be a
// path, because execv does not search PATH.
bool VethLan::run(const std::vector<std::string>& command) {
    pid_t child = ::fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& part : command) {
            argv.push_back(const_cast<char*>(part.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void VethLan::remove() {
    for (const std::string& space : spaces) {
        if (!space.empty() && ::access(("/run/netns/" + space).c_str(), F_OK) == 0) {
            run({kIp, "netns", "delete", space});
        }
    }
}
