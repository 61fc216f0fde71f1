/*
 * Collects figures from several threads under one mutex and hands them out in two ways: the redraw
 * holds the mutex while it uses the plain getters, and snapshot copies the board for readers that
 * work without it. Bytes are counted in three places at once: a count that takeBytesIn or
 * takeBytesOut empties, a running total, and the count of the call on the line, which
 * setLineCaller starts anew. What belongs to a line is split over two arrays, lines and callers,
 * both indexed by line number minus one.
 */
#include "console/StatusBoard.h"

#include <algorithm>
#include <cstring>

// snapshot copies with memcpy by the size of the target, so a larger text there would read past
// the board's own array, and a smaller one would lose the terminating zero.
static_assert(StatusBoard::kLines == StatusSnapshot::kLines &&
                  StatusBoard::kPeerSize == StatusSnapshot::kPeerSize &&
                  StatusBoard::kSapSize == StatusSnapshot::kSapSize,
              "a snapshot holds the board's texts whole");

void StatusBoard::setLinePeer(int line, const char* text) {
    if (!inRange(line)) {
        return;
    }
    MutexLock hold(mutex);
    // strncpy fills the rest of the 255 places with zeros, so a shorter text
    // leaves no tail of the longer one before it.
    std::strncpy(lines[line - 1].peer, text ? text : "", kPeerSize - 1);
    lines[line - 1].peer[kPeerSize - 1] = '\0';
}

void StatusBoard::setLineActive(int line, int32_t value) {
    if (!inRange(line)) {
        return;
    }
    MutexLock hold(mutex);
    lines[line - 1].active = value;
    if (value != 0) {
        highestLine = std::max(highestLine, static_cast<int32_t>(line));
    }
}

void StatusBoard::setLineSendSeq(int line, uint16_t value) {
    if (!inRange(line)) {
        return;
    }
    MutexLock hold(mutex);
    lines[line - 1].sendSeq = value;
}

void StatusBoard::setLineRecvSeq(int line, uint16_t value) {
    if (!inRange(line)) {
        return;
    }
    MutexLock hold(mutex);
    lines[line - 1].recvSeq = value;
}

void StatusBoard::addBytesIn(uint32_t n, int line) {
    MutexLock hold(mutex);
    // The 32 bits need to hold only what comes in between two takes; the 64-bit total runs on.
    // Bytes without a valid line still count in both.
    bytesIn += n;
    bytesInTotal += n;
    if (inRange(line)) {
        callers[line - 1].bytesIn += n;
    }
}

void StatusBoard::addBytesOut(uint32_t n, int line) {
    MutexLock hold(mutex);
    bytesOut += n;
    bytesOutTotal += n;
    if (inRange(line)) {
        callers[line - 1].bytesOut += n;
    }
}

void StatusBoard::setLoopTime(uint64_t t) {
    MutexLock hold(mutex);
    loopTime = t;
}

void StatusBoard::setThreadCount(int32_t n) {
    MutexLock hold(mutex);
    threadsUsed = n;
}

void StatusBoard::setTotalConnections(uint16_t n) {
    MutexLock hold(mutex);
    totalConnections = n;
}

void StatusBoard::setLastSession(uint16_t n) {
    MutexLock hold(mutex);
    lastSession = n;
}

void StatusBoard::setNextSession(uint16_t n) {
    MutexLock hold(mutex);
    nextSession = n;
}

void StatusBoard::setCallsLostDown(uint16_t n) {
    MutexLock hold(mutex);
    callsLostDown = n;
}

void StatusBoard::setCallsLostBusy(uint16_t n) {
    MutexLock hold(mutex);
    callsLostBusy = n;
}

void StatusBoard::setLastSap(const char* name) {
    MutexLock hold(mutex);
    std::strncpy(lastSap, name ? name : "", kSapSize);
    // A name of 64 characters or more fills the array without a terminator, so it is cut to 63
    // here.
    lastSap[kSapSize - 1] = '\0';
}

void StatusBoard::setSapServerCount(int32_t n) {
    MutexLock hold(mutex);
    sapServerCount = n;
}

void StatusBoard::setLineCaller(int line, const char* address, int64_t since, const char* kind,
                                uint64_t in, uint64_t out) {
    if (!inRange(line)) {
        return;
    }
    MutexLock hold(mutex);
    LineCaller& caller = callers[line - 1];
    std::strncpy(caller.address, address ? address : "", sizeof caller.address - 1);
    caller.address[sizeof caller.address - 1] = '\0';
    caller.since = since;
    std::strncpy(caller.kind, kind ? kind : "", sizeof caller.kind - 1);
    caller.kind[sizeof caller.kind - 1] = '\0';
    // Set, not added to, so the counts of the line's previous call go; addBytesIn and addBytesOut
    // carry on from here.
    caller.bytesIn = in;
    caller.bytesOut = out;
}

void StatusBoard::setKindSessions(const char* kind, int32_t n) {
    if (kind == nullptr) {
        return;
    }
    MutexLock hold(mutex);
    int slot = 0;
    // Compares just the 7 characters a slot can hold, so a longer name finds its own shortened
    // copy again; names alike in those 7 share a slot.
    while (slot < kindCount &&
           std::strncmp(kinds[slot].kind, kind, StatusSnapshot::kKindSize - 1) != 0) {
        ++slot;
    }
    if (slot == kindCount) {
        // With all four slots taken a new kind is dropped, while the known ones are still updated.
        if (kindCount == StatusSnapshot::kKinds) {
            return;
        }
        // Writes at most 7 of the 8 bytes; the last is still zero from the slot's initial value,
        // which ends the text.
        std::strncpy(kinds[slot].kind, kind, StatusSnapshot::kKindSize - 1);
        kindCount++;
    }
    // A kind that falls to 0 sessions keeps its slot, so the order holds until reset.
    kinds[slot].sessions = n;
}

void StatusBoard::setSessionCount(int32_t n) {
    MutexLock hold(mutex);
    sessions = n;
}

void StatusBoard::setSapHosts(const StatusSnapshot::SapHost* hosts, int n) {
    int kept = std::clamp(n, 0, StatusSnapshot::kSapHosts);
    MutexLock hold(mutex);
    std::copy(hosts, hosts + kept, sapHosts);
    for (int i = 0; i < kept; ++i) {
        sapHosts[i].name[StatusSnapshot::kSapSize - 1] = '\0';
    }
    // The count is not cut to the array: 20 servers leave 16 entries and a count of 20, so a
    // reader must stop at kSapHosts. After a shorter list, the entries beyond it still hold older
    // servers.
    sapHostCount = n < 0 ? 0 : n;
}

void StatusBoard::setSapRegistered(bool registered) {
    MutexLock hold(mutex);
    sapRegistered = registered;
}

StatusSnapshot StatusBoard::snapshot() {
    StatusSnapshot out;
    // The large result is set up before the lock is taken, so that writers wait only for the
    // copying.
    MutexLock hold(mutex);
    out.totalConnections = totalConnections;
    out.lastSession = lastSession;
    out.nextSession = nextSession;
    out.callsLostDown = callsLostDown;
    out.callsLostBusy = callsLostBusy;
    std::memcpy(out.lastSap, lastSap, sizeof out.lastSap);
    out.sapServerCount = sapServerCount;
    out.sapRegistered = sapRegistered;
    out.sapHostCount = sapHostCount;
    std::copy(std::begin(sapHosts), std::end(sapHosts), out.sapHosts);
    out.threadsUsed = threadsUsed;
    out.sessions = sessions;
    out.kindCount = kindCount;
    std::copy(std::begin(kinds), std::end(kinds), out.kinds);
    out.bytesInTotal = bytesInTotal;
    out.bytesOutTotal = bytesOutTotal;
    out.loopTime = loopTime;
    out.highestLine = highestLine;
    // Joins the two arrays into one record per line; slot s is the host's line s + 1.
    for (int s = 0; s < kLines; ++s) {
        StatusSnapshot::Line& line = out.lines[s];
        std::memcpy(line.peer, lines[s].peer, sizeof line.peer);
        std::memcpy(line.address, callers[s].address, sizeof line.address);
        line.since = callers[s].since;
        std::memcpy(line.kind, callers[s].kind, sizeof line.kind);
        line.bytesIn = callers[s].bytesIn;
        line.bytesOut = callers[s].bytesOut;
        line.active = lines[s].active;
        line.sendSeq = lines[s].sendSeq;
        line.recvSeq = lines[s].recvSeq;
    }
    return out;
}

void StatusBoard::lockForDrawing() {
    mutex.lock();
    // Set after locking and cleared before unlocking, so the flag changes under the mutex. Setters
    // on other threads wait until unlockAfterDrawing.
    drawing = 1;
}

void StatusBoard::unlockAfterDrawing() {
    drawing = 0;
    mutex.unlock();
}

uint32_t StatusBoard::takeBytesIn() {
    MutexLock hold(mutex);
    // Reading and zeroing in one hold puts bytes added by another thread into either this count or
    // the next, never both or neither.
    uint32_t n = bytesIn;
    bytesIn = 0;
    return n;
}

uint32_t StatusBoard::takeBytesOut() {
    MutexLock hold(mutex);
    uint32_t n = bytesOut;
    bytesOut = 0;
    return n;
}

void StatusBoard::reset() {
    drawing = 0;
    totalConnections = lastSession = nextSession = callsLostDown = callsLostBusy = 0;
    threadsUsed = 0;
    bytesIn = bytesOut = 0;
    loopTime = 0;
    for (LineSlot& slot : lines) {
        slot = LineSlot{};
    }
    for (LineCaller& caller : callers) {
        caller = LineCaller{};
    }
    sessions = 0;
    kindCount = 0;
    // snapshot copies all slots, used or not, so old names left here would go out with it.
    for (StatusSnapshot::KindSessions& k : kinds) {
        k = StatusSnapshot::KindSessions{};
    }
    highestLine = 0;
    bytesInTotal = bytesOutTotal = 0;
}
