#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

#include "core/Attention.h"
#include "core/CallerAddress.h"
#include "core/Clock.h"
#include "ipx/Circuit.h"
#include "telnet/CallRecord.h"
#include "telnet/Caller.h"
#include "telnet/SessionCourse.h"

// One accepted caller, of any door: its connection and, when a host was
// known at accept time, its circuit to the host.
class Session {
  public:
    Session(std::unique_ptr<Attention> call, Caller connection,
            std::unique_ptr<Circuit> hostCircuit)
        : attention(std::move(call)),
          caller(std::move(connection)),
          circuit(std::move(hostCircuit)) {}
    ~Session() {
        // The caller's side goes first, then the host's.
        caller.reset();
        circuit.reset();
    }
    // Neither side's worker touches the session any more.
    bool isFinished() const { return caller->isFinished() && (!circuit || circuit->isFinished()); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Its phase's step for each pass, and the disconnect controls.
    SessionCourse course;
    // Counted among the calls lost, to a busy host or to one that is down.
    bool countedLost = false;
    // The line the board shows in use for this session; 0 for none.
    uint8_t shownLine = 0;
    // Never the same for two sessions of the process, nor LineDisplay's
    // nobody: how the line display knows this call.
    const uint64_t id = ++lastId;
    // What the log is told of this call.
    CallRecord record;
    // Raised by both sides' workers; first, so that it outlives them.
    std::unique_ptr<Attention> attention;
    // The caller's IP address, for the limit of calls per address.
    std::optional<CallerAddress> address;
    // The second the caller was accepted (vantctl who).
    std::time_t since = 0;
    // Where the circuit was sent: the SAP agent is told when it never answers.
    IpxAddress hostAddress;
    // Optional only so that the destructor can end it before the circuit.
    std::optional<Caller> caller;
    std::unique_ptr<Circuit> circuit;

  private:
    static inline std::atomic<uint64_t> lastId{0};
};
