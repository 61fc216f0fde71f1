#include "Rig.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BenchFailure.h"
#include "ProcStats.h"

namespace {

using namespace std::chrono_literals;

// Start-up takes well under a second; this is for a loaded CI machine.
constexpr auto kStartTimeout = 30s;
constexpr auto kStopGrace = 20s;

// A port on 127.0.0.1 that was free a moment ago (bound to 0, read back).
uint16_t freePort(int type) {
    // TCP and UDP have separate port spaces, so the type must match the later use: a stream for
    // telnet, a datagram socket for the hub.
    int s = ::socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (s >= 0) {
        ::close(s);
    }
    if (port == 0) {
        throw BenchFailure("no free loopback port");
    }
    return port;
}

std::string makeDirectory() {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/vantbench-XXXXXX";
    if (!mkdtemp(pattern)) {
        throw BenchFailure("cannot create a directory under /tmp");
    }
    return pattern;
}

}  // namespace

Rig::Rig(const std::string& binDir, const std::string& selfPath, int hostLines, bool webStatus,
         bool webDoor)
    : dir(makeDirectory()) {
    try {
        startGateway(binDir, hostLines, webStatus, webDoor);
        startDirect(selfPath);
    } catch (...) {
        finish(true);
        throw;
    }
}

Rig::~Rig() {
    finish(false);
}

void Rig::startGateway(const std::string& binDir, int hostLines, bool webStatus, bool webDoor) {
    telnetPort = freePort(SOCK_STREAM);
    sshPort = freePort(SOCK_STREAM);
    hubPort = freePort(SOCK_DGRAM);
    std::string status;
    if (webStatus) {
        statusPort = freePort(SOCK_STREAM);
        status = "  <Status Port=\"" + std::to_string(statusPort) + "\"/>\n";
    }
    if (webDoor) {
        doorPort = freePort(SOCK_STREAM);
        status +=
            "  <Server Type=\"Web\" IP=\"127.0.0.1\" Port=\"" + std::to_string(doorPort) + "\"/>\n";
    }
    std::ofstream(dir + "/vant.conf.xml")
        << "<Vant>\n  <Log File=\"vant.log\" Level=\"5\"/>\n"
        << "  <Server Type=\"Telnet\" IP=\"127.0.0.1\" Port=\"" << telnetPort << "\"/>\n"
        << "  <Server Type=\"SSH\" IP=\"127.0.0.1\" Port=\"" << sshPort << "\"/>\n"
        << "  <Ipx Mode=\"Hub\" IP=\"127.0.0.1\" Port=\"" << hubPort << "\"/>\n"
        << status << "</Vant>\n";
    vant = std::make_unique<ChildProcess>(binDir + "/vant", std::vector<std::string>{"-d"}, dir,
                                          "vant", true);
    tap = std::make_unique<TraceTap>(vant->outputPipe(), vant->outputPath());
    host = std::make_unique<ChildProcess>(
        binDir + "/zelbhost",
        std::vector<std::string>{"--hub", "127.0.0.1:" + std::to_string(hubPort), "--lines",
                                 std::to_string(hostLines)},
        dir, "zelbhost");
    if (!vant->waitForOutput("SAP: Added Server to List", kStartTimeout)) {
        throw BenchFailure("vant never heard the host's advertisement (see " + dir + ")");
    }
    if (webStatus && !vant->waitForOutput("Status: http://", kStartTimeout)) {
        throw BenchFailure("vant's web status did not start (see " + dir + ")");
    }
    if (webDoor && !vant->waitForOutput("Web: http://", kStartTimeout)) {
        throw BenchFailure("vant's web door did not start (see " + dir + ")");
    }
}

void Rig::startDirect(const std::string& selfPath) {
    direct = std::make_unique<ChildProcess>(selfPath, std::vector<std::string>{"--serve-direct"},
                                            dir, "direct");
    // Waiting for the newline ensures the port number below is not read half-written.
    if (!direct->waitForOutput("\n", kStartTimeout)) {
        throw BenchFailure("the direct baseline server did not start (see " + dir + ")");
    }
    // Skips the first five characters of the line and reads the digits after them as the port.
    baselinePort = static_cast<uint16_t>(std::atoi(direct->output().c_str() + 5));
}

bool Rig::settle(long threads, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        ProcSample now = ProcStats::sample(vant->pid());
        // An invalid sample is taken as the end of the gateway, so the wait fails at once instead
        // of running into the timeout.
        if (!now.valid) {
            throw BenchFailure("vant has ended (see " + dir + ")");
        }
        if (now.threads <= threads) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void Rig::finish(bool failed) {
    if (finished) {
        return;
    }
    finished = true;
    if (direct) {
        direct->stop(kStopGrace);
    }
    if (vant) {
        vant->stop(kStopGrace);
    }
    // The trace ends with the gateway.
    if (tap) {
        tap->join();
    }
    if (host) {
        host->stop(kStopGrace);
    }
    if (failed || keep) {
        std::fprintf(stderr, "vantbench: kept %s\n", dir.c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
