/*
 * Keeps the latest figures for the status screen under one mutex. Most setters overwrite a value,
 * while the byte counters add up until the redraw takes and clears them. The redraw brackets its
 * reads with lockForDrawing and unlockAfterDrawing, so writers wait and it sees one consistent
 * set.
 */
#include "console/StatusBoard.h"

#include <cstring>

void StatusBoard::setLinePeer(int line, const char* text) {
    if (!inRange(line)) {
        return;
    }
    MutexLock hold(mutex);
    // strncpy fills the rest of the 255 places with zeros, so a shorter text
    // leaves no tail of the longer one before it.
    std::strncpy(lines[line - 1].peer, text ? text : "", kPeerSize - 1);
    // strncpy adds no terminator when the text has 255 characters or more, so the last place is
    // set here.
    lines[line - 1].peer[kPeerSize - 1] = '\0';
}

void StatusBoard::setLineActive(int line, int32_t value) {
    if (!inRange(line)) {
        return;
    }
    MutexLock hold(mutex);
    lines[line - 1].active = value;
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

void StatusBoard::addBytesIn(uint32_t n) {
    MutexLock hold(mutex);
    bytesIn += n;
}

void StatusBoard::addBytesOut(uint32_t n) {
    MutexLock hold(mutex);
    bytesOut += n;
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
    // A null name clears the field. All 64 places are filled, then the last is overwritten, so 63
    // characters at most survive.
    std::strncpy(lastSap, name ? name : "", kSapSize);
    lastSap[kSapSize - 1] = '\0';
}

void StatusBoard::setSapServerCount(int32_t n) {
    MutexLock hold(mutex);
    sapServerCount = n;
}

void StatusBoard::lockForDrawing() {
    // The flag is raised after the lock is gained and dropped before it is given up, so a waiting
    // redraw does not count as drawing.
    mutex.lock();
    drawing = 1;
}

void StatusBoard::unlockAfterDrawing() {
    drawing = 0;
    mutex.unlock();
}

uint32_t StatusBoard::takeBytesIn() {
    // The redraw calls this while already holding the mutex through lockForDrawing, so it relies
    // on a Mutex its owner can lock again. Reading and clearing under one hold puts bytes added
    // concurrently into either this figure or the next.
    MutexLock hold(mutex);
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
}
