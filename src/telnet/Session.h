#pragma once

#include <memory>

#include "ipx/Circuit.h"
#include "telnet/TelnetConnection.h"

// One accepted caller: its telnet connection and, when a host was known at
// accept time, its circuit to the host.
class Session {
  public:
    Session(std::unique_ptr<TelnetConnection> connection, std::unique_ptr<Circuit> hostCircuit)
        : telnet(std::move(connection)), circuit(std::move(hostCircuit)) {}
    ~Session() {
        // The caller's side goes first, then the host's.
        telnet.reset();
        circuit.reset();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Disconnect controls sent to the host since the caller went.
    int retryCount = 0;
    // Whether the board shows this session's line in use.
    bool lineShown = false;
    std::unique_ptr<TelnetConnection> telnet;
    std::unique_ptr<Circuit> circuit;
};
