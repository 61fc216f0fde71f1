#pragma once

#include <cstdint>

#include "console/StatusSnapshot.h"
#include "core/Mutex.h"

// The figures the status screen shows, left here by the Gateway, the circuit
// workers and the SAP thread. Every write is made under the board's mutex;
// the redraw holds that mutex (lockForDrawing) for as long as it reads, so a
// value it reads is never half written. Line numbers passed to the setters
// are the host's, 1..96; anything else is ignored. Getters take the 0-based
// slot and are called only between lockForDrawing and unlockAfterDrawing.
class StatusBoard {
  public:
    static constexpr int kLines = 96;
    static constexpr int kPeerSize = 256;
    static constexpr int kSapSize = 64;

    void setLinePeer(int line, const char* text);
    void setLineActive(int line, int32_t value);
    void setLineSendSeq(int line, uint16_t value);
    void setLineRecvSeq(int line, uint16_t value);
    // Also counted on `line` when it is one (the call's own counts).
    void addBytesIn(uint32_t n, int line = 0);
    void addBytesOut(uint32_t n, int line = 0);
    void setLoopTime(uint64_t t);
    void setThreadCount(int32_t n);
    void setTotalConnections(uint16_t n);
    void setLastSession(uint16_t n);
    void setNextSession(uint16_t n);
    void setCallsLostDown(uint16_t n);
    void setCallsLostBusy(uint16_t n);
    void setLastSap(const char* name);
    void setSapServerCount(int32_t n);

    // For the web status, which has no redraw of its own to take counts
    // at: who is on a line since when, how many sessions there are, which
    // servers SAP has heard and whether our own advertisement is out.
    // The caller's address, the second the call took the line and how the
    // caller came ("telnet", "ssh"); the line's byte counts start from what
    // the call has moved so far.
    void setLineCaller(int line, const char* address, int64_t since, const char* kind = "telnet",
                       uint64_t bytesIn = 0, uint64_t bytesOut = 0);
    void setSessionCount(int32_t n);
    // The sessions open now of one kind of caller; the first kKinds kinds
    // named are kept, in the order first named.
    void setKindSessions(const char* kind, int32_t n);
    // The first kSapHosts of n servers are kept by name; n is their count.
    void setSapHosts(const StatusSnapshot::SapHost* hosts, int n);
    void setSapRegistered(bool registered);
    // Everything at once, in one hold of the lock; the byte counts as
    // running totals, which the console's takeBytesIn/Out leave alone.
    StatusSnapshot snapshot();

    void lockForDrawing();
    void unlockAfterDrawing();
    bool isDrawing() const { return drawing != 0; }

    const char* getLinePeer(int slot) const { return lines[slot].peer; }
    int32_t getLineActive(int slot) const { return lines[slot].active; }
    uint16_t getLineSendSeq(int slot) const { return lines[slot].sendSeq; }
    uint16_t getLineRecvSeq(int slot) const { return lines[slot].recvSeq; }
    uint32_t takeBytesIn();
    uint32_t takeBytesOut();
    uint64_t getLoopTime() const { return loopTime; }
    int32_t getThreadCount() const { return threadsUsed; }
    uint16_t getTotalConnections() const { return totalConnections; }
    uint16_t getLastSession() const { return lastSession; }
    uint16_t getNextSession() const { return nextSession; }
    uint16_t getCallsLostBusy() const { return callsLostBusy; }
    uint16_t getCallsLostDown() const { return callsLostDown; }
    const char* getLastSap() const { return lastSap; }
    int32_t getSapServerCount() const { return sapServerCount; }

    // Zeroes everything but the SAP name and count. Takes no lock: it runs
    // before any writer has started.
    void reset();

  private:
    struct LineSlot {
        char peer[kPeerSize] = {};
        int32_t active = 0;
        uint16_t sendSeq = 0;
        uint16_t recvSeq = 0;
    };
    struct LineCaller {
        char address[StatusSnapshot::kAddressSize] = {};
        int64_t since = 0;
        char kind[StatusSnapshot::kKindSize] = {};
        uint64_t bytesIn = 0;
        uint64_t bytesOut = 0;
    };
    static bool inRange(int line) { return line >= 1 && line <= kLines; }

    uint8_t drawing = 0;
    uint16_t totalConnections = 0;
    uint16_t lastSession = 0;
    uint16_t nextSession = 0;
    uint16_t callsLostDown = 0;
    uint16_t callsLostBusy = 0;
    char lastSap[kSapSize] = {};
    int32_t sapServerCount = 0;
    int32_t threadsUsed = 0;
    uint32_t bytesIn = 0;
    uint32_t bytesOut = 0;
    uint64_t loopTime = 0;
    LineSlot lines[kLines];
    LineCaller callers[kLines];
    int32_t sessions = 0;
    int32_t kindCount = 0;
    StatusSnapshot::KindSessions kinds[StatusSnapshot::kKinds];
    uint64_t bytesInTotal = 0;
    uint64_t bytesOutTotal = 0;
    bool sapRegistered = false;
    int32_t highestLine = 0;
    int32_t sapHostCount = 0;
    StatusSnapshot::SapHost sapHosts[StatusSnapshot::kSapHosts];
    Mutex mutex;
};
