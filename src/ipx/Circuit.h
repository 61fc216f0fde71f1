#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Attention.h"
#include "core/ByteQueue.h"
#include "core/Clock.h"
#include "core/GuardedFlag.h"
#include "core/Wakeup.h"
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
// for one step at a time, never across a wait. Between its passes the
// worker waits for a datagram, for work the owner queued, or for the link's
// next deadline.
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

    // Raised by the worker after each pass that changed what the owner sees
    // (host bytes, the end, room for more caller bytes), so that the
    // owner's loop can wait instead of polling; the worker's end signals
    // the owner's wake-up. Set before open.
    void setOwner(Attention* attention) { owner.store(attention, std::memory_order_release); }

    int open(const IpxAddress& address);
    void sendConnectRequest(const char* name);
    void queueForHost(const uint8_t* data, int length);
    void sendControl(uint8_t control, uint8_t ack);
    // Ends the circuit at once: nothing queued is sent, and the worker
    // closes the socket and ends on its own, so a hang-up never holds up
    // the caller of close. isFinished() says when the worker is gone.
    void close();
    void closeIfOpen();
    // True once no worker runs: the circuit may then be freed at no wait.
    bool isFinished() const;
    // The owner took host bytes out of input(): a worker that left a
    // datagram in its socket for want of room goes on.
    void inputTaken();

    bool isActive() const { return active.load(std::memory_order_acquire) != 0; }
    bool isChanged() const { return changed.load(std::memory_order_acquire) != 0; }
    void clearChanged() { changed.store(0, std::memory_order_release); }
    uint8_t line() const { return lineNumber.load(std::memory_order_acquire); }
    // The host answered the connection request with every line taken.
    bool wasRefusedBusy() const { return refusedBusy.load(std::memory_order_acquire); }
    // No answer came to the connection request in time: the host is down.
    bool gaveUpConnecting() const { return gaveUp.load(std::memory_order_acquire); }

    // The host's bytes and the circuit's notices for the caller.
    std::mutex& inputLock() { return lock; }
    ByteQueue& input() { return *inputQueue; }
    // Bytes of the caller not yet packed into DATA, and how many more the
    // circuit takes now (the Gateway moves no more than that).
    int pendingForHost();
    int roomForHost();

  private:
    using Time = CirxLink::Time;

    // The largest datagram the worker takes in one receive.
    static constexpr int kReceiveSize = 16640;
    // A packet the network refused (its buffer full, or gone) is tried
    // again after this long, the pace the worker always had.
    static constexpr std::chrono::milliseconds kSendRetry{1};

    static Time clockNow();
    static uint32_t workerEntry(void* self);
    void workerLoop();
    bool pass(Time now, Time& deadline);
    void waitForWork(Time now, Time deadline);
    bool hasWork();
    void endWorker();
    int receiveStep(int bits, Time now);
    bool roomToReceive();
    Time tickStep(Time now);
    bool dataStep(Time now);
    void sendStep();
    void failStep();

    // With the lock held: what a step of the link gave goes to the queues,
    // and its state to the flags the Gateway reads.
    void takeOutput(const CirxLink::Output& out);
    // Without the lock, as the board has a lock of its own.
    void showSequences(const std::vector<CirxLink::Output::Shown>& sequences);
    // The worker's: what a step showed waits for the end of the pass, so
    // that the board's lock (which the Gateway holds while it walks the
    // lines) is never taken between a packet's arrival and its answer.
    void keepShown(const CirxLink::Output& out);
    void showKept();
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

    // Plain locks: no step takes its own lock a second time, and the
    // board's lock is never taken under them.
    std::mutex workerLock;
    std::mutex lock;
    GuardedFlag running{false};

    // Set by close: the worker's pass sends and takes nothing more.
    std::atomic<bool> ending{false};
    // The worker left a datagram waiting for room in the input queue.
    std::atomic<bool> waitingForRoom{false};
    // The worker has left this object for good.
    std::atomic<bool> workerDone{false};
    // Opened and not yet closed; the owner's thread only.
    bool opened = false;
    // The worker waits on it beside its socket; the owner signals it when
    // it queues work or closes.
    Wakeup wakeup;
    std::atomic<Attention*> owner{nullptr};

    // Touched only by the worker.
    bool sendFailed = false;
    CirxLink::Output workerOut;
    std::vector<CirxLink::Output::Shown> shownThisPass;
    uint8_t receiveArea[kReceiveSize];
};
