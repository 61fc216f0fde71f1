#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/Net.h"
#include "support/Process.h"
#include "support/TempDir.h"

// DOSBox as the IPX peer users have, headless (no window, no sound), whose
// start-up runs the given commands and nothing else. `stem` names its
// configuration and output files in the directory, so several can run side
// by side. scripts/deps.sh --test installs it.
inline constexpr const char* kDosbox = "/usr/bin/dosbox";

inline std::string dosboxConfig(const std::string& commands) {
    return "[sdl]\noutput=surface\n"
           "[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\n"
           "[ipx]\nipx=true\n"
           "[autoexec]\n" +
           commands;
}

inline std::unique_ptr<Process> startDosbox(const TempDir& dir, const std::string& commands,
                                            const std::string& stem = "dosbox") {
    dir.write(stem + ".conf", dosboxConfig(commands));
    // Line-buffered, so that what it says can be read while it runs (it
    // writes with stdio, which buffers a file whole).
    return std::make_unique<Process>(
        "/usr/bin/stdbuf",
        std::vector<std::string>{"-oL", kDosbox, "-conf", dir.file(stem + ".conf"), "-noconsole"},
        dir.path(), stem,
        std::vector<std::string>{"HOME=" + dir.path(), "SDL_VIDEODRIVER=dummy",
                                 "SDL_AUDIODRIVER=dummy"});
}

// What a DOSBox IPX client prints once the tunnel server has answered it.
inline const std::string kDosboxJoined = "IPX: Connected to server.";
// What DOSBox's tunnel server prints for every registration it takes.
inline const std::string kDosboxServerTookOne = "IPXSERVER: Connect from";

// DOSBox's own tunnel server on `port`, up once its own client (DOSBox joins
// the server it runs) has been answered; nullptr when it did not come up.
inline std::unique_ptr<Process> startDosboxServer(const TempDir& dir, uint16_t port,
                                                  const std::string& stem) {
    auto server = startDosbox(dir, "ipxnet startserver " + std::to_string(port) + "\n", stem);
    if (!server->waitForOutput(kDosboxJoined, std::chrono::seconds(30))) {
        return nullptr;
    }
    return server;
}

// The same on a free port. DOSBox can't be told to take any free port and
// say which, so one is picked; should another test take it before DOSBox
// binds it, the server does not come up, and another port is tried.
inline std::unique_ptr<Process> startDosboxServer(const TempDir& dir, uint16_t& port) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = freeUdpPort();
        auto server = startDosboxServer(dir, port, "server" + std::to_string(attempt));
        if (server) {
            return server;
        }
    }
    return nullptr;
}
