#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/ByteQueue.h"
#include "core/GuardedFlag.h"
#include "core/Mutex.h"
#include "ipx/CirxPacket.h"
#include "ipxnet/IpxAddress.h"

class IpxSocket;
class StatusBoard;
class Thread;

// One caller's CIRX circuit to the host: its own IPX socket, worker thread
// and queues. The Gateway feeds caller bytes in with queueForHost and drains
// the host's bytes from input() under inputLock().
//
// Only this side opens circuits: a connection request, the host's accept
// with a line number (0 = busy), then DATA both ways, each acknowledged.
// Outgoing DATA is stop-and-wait and waits for the host's clear-to-send.
// There are no retransmissions; the one timer is the wait for the accept.
class Circuit {
  public:
    // A connection request with no answer for this long ends the circuit
    // with the down notice: a host that died without a word stays in the
    // SAP table for minutes, and its callers would otherwise wait in
    // silence for as long as they stay on. A live host answers within a
    // round trip, so 30 s is only ever reached by a dead one.
    static constexpr std::chrono::milliseconds kConnectTimeout{30000};

    // While the caller's bytes not yet packed into DATA are at least this
    // many, the Gateway leaves further input in the telnet connection, so
    // TCP slows the caller down. 32 DATA packets: the host takes at most one
    // per round trip, so more would only sit here.
    static constexpr int kHostBacklogLimit = 32 * CirxPacket::kMaxData;

    // `connectTimeout`: tests shorten the wait for the accept.
    explicit Circuit(StatusBoard& board,
                     std::chrono::milliseconds connectTimeout = kConnectTimeout);
    ~Circuit();
    Circuit(const Circuit&) = delete;
    Circuit& operator=(const Circuit&) = delete;

    int open(const IpxAddress& address);
    void sendConnectRequest(const char* name);
    void queueForHost(const uint8_t* data, int length);
    void sendControl(uint8_t control, uint8_t ack);
    void close();
    void closeIfOpen();

    bool isActive() const { return active.load(std::memory_order_acquire) != 0; }
    bool isChanged() const { return changed.load(std::memory_order_acquire) != 0; }
    void clearChanged() { changed.store(0, std::memory_order_release); }
    uint8_t line() const { return lineNumber.load(std::memory_order_acquire); }
    // The host answered the connection request with every line taken.
    bool wasRefusedBusy() const { return refusedBusy.load(std::memory_order_acquire); }
    // No answer came to the connection request in time: the host is down.
    bool gaveUpConnecting() const { return gaveUp.load(std::memory_order_acquire); }

    // The host's bytes and the circuit's notices for the caller.
    Mutex& inputLock() { return inputMutex; }
    ByteQueue& input() { return *inputQueue; }
    // Bytes of the caller not yet packed into DATA (for flow control).
    int pendingForHost();

  private:
    // The fuzz target feeds host datagrams to the parser without a network.
    friend class CircuitFuzzAccess;

    // The largest datagram the worker takes in one receive.
    static constexpr int kReceiveSize = 16640;
    // The worker leaves datagrams in its socket while this many host bytes
    // wait for the caller: a caller that reads slowly then holds up the
    // host's stop-and-wait DATA instead of our memory. 32 host packets.
    static constexpr int kInputLimit = 32 * CirxPacket::kMaxData;
    // Likewise while this many encoded packets wait for the socket: one
    // datagram full of DATA packets asks for one ACK each, and the worker
    // sends one packet per pass. One granule of the send queue.
    static constexpr int kSendLimit = 4096;
    static constexpr uint8_t kFinished = 255;

    static uint32_t workerEntry(void* self);
    void workerLoop();
    int receiveStep(int bits);
    bool roomToReceive();
    void dataStep();
    void sendStep();
    void connectTimerStep();

    void parseDatagram(const uint8_t* bytes, int count);
    void handlePacket(const CirxPacket& packet);
    void onAccept(const CirxPacket& packet);
    void onAck(const CirxPacket& packet);
    void onControl(const CirxPacket& packet);
    void onData(const CirxPacket& packet);

    void sendAck(uint8_t circuit, uint16_t acked);
    bool sendData(const uint8_t* data, int size);
    template <typename Encode>
    bool queuePacket(int size, Encode encode);
    void printToInput(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void queueInput(const uint8_t* data, int length);
    void emptyQueues();

    StatusBoard& board;
    const std::chrono::milliseconds connectTimeout;

    // Written by the worker (and by open and close), read by the Gateway.
    std::atomic<uint8_t> changed{0};
    std::atomic<uint8_t> active{0};
    std::atomic<uint8_t> circuitNumber{0};
    std::atomic<uint8_t> lineNumber{0};
    std::atomic<bool> refusedBusy{false};
    std::atomic<bool> gaveUp{false};
    // Guarded by sendLock.
    uint16_t connectSeq = 1;
    uint16_t controlSeq = 1;
    uint16_t dataSeq = 1;
    // Worker-side flow state; atomics because open and close write them too.
    std::atomic<uint8_t> clearToSend{1};
    std::atomic<uint8_t> awaitingAck{0};
    std::atomic<uint16_t> awaitedSeq{0};
    // When an unanswered connection request gives up, on the steady clock
    // in nanoseconds; 0 while no request waits. Set by the Gateway's
    // sendConnectRequest, read and cleared by the worker.
    std::atomic<int64_t> connectDeadline{0};

    std::unique_ptr<ByteQueue> inputQueue;
    std::unique_ptr<ByteQueue> sendQueue;
    std::unique_ptr<ByteQueue> dataQueue;
    std::unique_ptr<IpxSocket> socket;
    IpxAddress peer;
    Thread* worker = nullptr;

    Mutex dataLock;
    Mutex workerLock;
    Mutex inputMutex;
    Mutex sendLock;
    GuardedFlag running{false};

    // Touched only by the worker.
    uint8_t receiveArea[kReceiveSize];
};
