#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TraceTap.h"

// Everything a run measures, on loopback in a private directory under /tmp:
// vant in debug mode with its own IPX hub and vant.conf.xml on free ports,
// the host emulator joined to that hub, and the direct baseline server.
// The directory is removed after a clean run and kept after a failed one.
class Rig {
  public:
    // With `webStatus`, the gateway also serves its status on the web; with
    // `webDoor`, it takes callers in a browser too.
    Rig(const std::string& binDir, const std::string& selfPath, int hostLines,
        bool webStatus = false, bool webDoor = false);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    uint16_t gatewayPort() const { return telnetPort; }
    // The gateway's SSH door, on loopback beside its telnet one.
    uint16_t sshGatewayPort() const { return sshPort; }
    uint16_t directPort() const { return baselinePort; }
    uint16_t webStatusPort() const { return statusPort; }
    uint16_t webDoorPort() const { return doorPort; }
    pid_t gatewayPid() const { return vant->pid(); }
    pid_t directPid() const { return direct->pid(); }
    const std::string& path() const { return dir; }
    TraceTap& trace() { return *tap; }

    // Waits until the gateway runs no more than `threads` threads, which
    // is when the sessions of the last phase are gone. False on timeout.
    bool settle(long threads, std::chrono::seconds timeout);
    // Stops the processes; a failed run keeps the directory for its logs.
    void finish(bool failed);
    // A run that succeeds keeps it too (its traces and logs, for study).
    void keepFiles() { keep = true; }

  private:
    void startGateway(const std::string& binDir, int hostLines, bool webStatus, bool webDoor);
    void startDirect(const std::string& selfPath);

    std::string dir;
    uint16_t telnetPort = 0;
    uint16_t sshPort = 0;
    uint16_t hubPort = 0;
    uint16_t baselinePort = 0;
    uint16_t statusPort = 0;
    uint16_t doorPort = 0;
    std::unique_ptr<ChildProcess> vant;
    std::unique_ptr<TraceTap> tap;
    std::unique_ptr<ChildProcess> host;
    std::unique_ptr<ChildProcess> direct;
    bool finished = false;
    bool keep = false;
};
