#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/ByteQueue.h"
#include "core/GuardedFlag.h"
#include "core/Mutex.h"
#include "ipx/CirxLink.h"
#include "ipx/CirxPacket.h"
#include "ipxnet/IpxAddress.h"

class IpxSocket;
class StatusBoard;
class Thread;

// One caller's CIRX circuit to the host: its own IPX socket, worker thread
// and queues around a CirxLink, which is the protocol. The Gateway feeds
// caller bytes in with queueForHost and drains the host's bytes from
// input() under inputLock().
//
// One lock guards the link and the three queues; the worker holds it only
// for one step at a time, never across a wait.
class Circuit {
  public:
    // A connection request with no answer for this long ends the circuit
    // with the down notice: a host that died without a word stays in the
    // SAP table for minutes, and its callers would otherwise wait in
    // silence for as long as they stay on. A live host answers within a
    // round trip, so 30 s is only ever reached by a dead one.
    static constexpr std::chrono::milliseconds kConnectTimeout{30000};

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
    Mutex& inputLock() { return lock; }
    ByteQueue& input() { return *inputQueue; }
    // Bytes of the caller not yet packed into DATA, and how many more the
    // circuit takes now (the Gateway moves no more than that).
    int pendingForHost();
    int roomForHost();

  private:
    using Time = CirxLink::Time;

    // The largest datagram the worker takes in one receive.
    static constexpr int kReceiveSize = 16640;

    static Time clockNow();
    static uint32_t workerEntry(void* self);
    void workerLoop();
    int receiveStep(int bits);
    bool roomToReceive();
    Time tickStep();
    void dataStep();
    void sendStep();
    void failStep();

    // With the lock held: what a step of the link gave goes to the queues,
    // and its state to the flags the Gateway reads.
    void takeOutput(const CirxLink::Output& out);
    // Without the lock, as the board has a lock of its own.
    void showSequences(const CirxLink::Output& out);
    void emptyQueues();

    StatusBoard& board;
    const std::chrono::milliseconds connectTimeout;

    // Written by the worker (and by open and close), read by the Gateway.
    std::atomic<uint8_t> changed{0};
    std::atomic<uint8_t> active{0};
    std::atomic<uint8_t> lineNumber{0};
    std::atomic<bool> refusedBusy{false};
    std::atomic<bool> gaveUp{false};

    // Guarded by lock.
    CirxLink link;
    std::unique_ptr<ByteQueue> inputQueue;
    std::unique_ptr<ByteQueue> sendQueue;
    std::unique_ptr<ByteQueue> dataQueue;

    std::unique_ptr<IpxSocket> socket;
    IpxAddress peer;
    Thread* worker = nullptr;

    Mutex workerLock;
    Mutex lock;
    GuardedFlag running{false};

    // Touched only by the worker.
    CirxLink::Output workerOut;
    uint8_t receiveArea[kReceiveSize];
};
