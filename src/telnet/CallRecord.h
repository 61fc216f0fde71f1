#pragma once

#include <cstdint>
#include <string>

#include "console/CallEnd.h"
#include "console/CallSummary.h"

// What the log keeps of one call, so that a sysop can tell who was on
// which line and when: a line when the call's fate is known (on a line,
// busy, down, or given up before the host answered) and a line when the
// session ends, with how long it lasted, the bytes each way and who hung
// up. Times are milliseconds of any clock that does not go back.
class CallRecord {
  public:
    // Refused, NoHost and Draining are calls VANT ended itself, without
    // asking a host: one over the caller's per-address limit, one while no
    // host was known (told it is down, as a host that never answers is),
    // and one while the sysop drains VANT (told the host is busy).
    enum class Outcome { Connecting, Line, Busy, Down, Abandoned, Refused, NoHost, Draining };
    // HostSilent: the host stopped answering in the middle of the call.
    // Sysop: hung up through the control socket.
    enum class Ending { None, Caller, Host, HostSilent, Shutdown, Sysop };

    CallRecord() = default;
    // kind: the door the caller came in by ("telnet", "ssh"), which both
    // lines name.
    CallRecord(int session, std::string address, uint64_t startMillis, std::string kind = "telnet");

    const std::string& kind() const { return callerKind; }

    // The caller's name once known (the first one given is kept); a
    // lookup's "[address]" fallback is no name.
    void setName(const char* name);
    void addIn(uint32_t n) { bytesIn += n; }
    void addOut(uint32_t n) { bytesOut += n; }
    uint64_t bytesInSoFar() const { return bytesIn; }
    uint64_t bytesOutSoFar() const { return bytesOut; }
    // The first side to go is the one that hung up; later calls keep it.
    void ended(Ending who);
    Ending ending() const { return endedBy; }
    int sessionNumber() const { return session; }
    uint64_t bytesFromCaller() const { return bytesIn; }
    uint64_t bytesToCaller() const { return bytesOut; }

    bool startWritten() const { return started; }
    // The start line for the outcome; marks it written.
    std::string start(Outcome outcome, int line = 0);
    // The end line, at `nowMillis`; the length in whole seconds. A call VANT
    // ended itself says why, whoever went first.
    std::string end(uint64_t nowMillis) const;
    // How the call ended, in the terms of the recent calls and the metrics;
    // decided as end() decides its last words.
    CallEnd how() const;
    // The call as the recent calls keep it, ended at `nowMillis`; its start
    // dated back from `wallNow` (seconds since the epoch).
    CallSummary summary(uint64_t nowMillis, int64_t wallNow) const;

  private:
    std::string who() const;

    int session = 0;
    std::string address;
    std::string callerKind;
    std::string name;
    uint64_t startMillis = 0;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    Outcome outcome = Outcome::Connecting;
    int line = 0;
    Ending endedBy = Ending::None;
    bool started = false;
};
