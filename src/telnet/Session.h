#pragma once

#include <cstdint>
#include <memory>

#include "ipx/Circuit.h"
#include "telnet/CallRecord.h"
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
    // Counted among the calls lost, to a busy host or to one that is down.
    bool countedLost = false;
    // The line the board shows in use for this session; 0 for none.
    uint8_t shownLine = 0;
    // What the log is told of this call.
    CallRecord record;
    std::unique_ptr<TelnetConnection> telnet;
    std::unique_ptr<Circuit> circuit;
};
