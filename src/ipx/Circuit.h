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
#include "ipx/CircuitReport.h"
#include "ipx/CirxLink.h"
#include "ipx/CirxPacket.h"
#include "ipxnet/IpxAddress.h"

class IpxSocket;
class Thread;

// One caller's CIRX circuit to the host: its own IPX socket, worker thread
// and queues around a CirxLink, which is the protocol. The Gateway feeds
// caller bytes in with queueForHost and drains the host's bytes from
// input() under inputLock().
//
// One lock guards the link and the three queues; the worker holds it only
// for one step at a time, never across a wait or a system call: the
// Gateway takes it every tick, so a send that blocks under it would stall
// every call behind this one. Between its passes the
// worker waits for a datagram, for work the owner queued, or for the link's
// next deadline.
class Circuit {
  public:
    static constexpr std::chrono::milliseconds kConnectTimeout = CirxLink::kConnectTimeout;

    // `report` shows the line's sequence numbers. `connectTimeout` and
    // `hostSilence` (see CirxLink): tests shorten the waits.
    explicit Circuit(CircuitReport report,
                     std::chrono::milliseconds connectTimeout = kConnectTimeout,
                     std::chrono::milliseconds hostSilence = CirxLink::kHostSilence);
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
    // The host went silent during the call and the circuit gave it up.
    bool hostStoppedAnswering() const { return silentHost.load(std::memory_order_acquire); }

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
    // again after this long: soon enough that a full buffer, which drains
    // in well under a millisecond on loopback, costs the call nothing, and
    // late enough that a network that is gone does not spin the worker.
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
    bool takeNextPacket();
    void failStep();

    // With the lock held: what a step of the link gave goes to the queues,
    // and its state to the flags the Gateway reads.
    void takeOutput(const CirxLink::Output& out);
    // Without the lock, as whoever shows them has a lock of its own.
    void showSequences(const std::vector<CirxLink::Output::Shown>& sequences);
    // The worker's: what a step showed waits for the end of the pass, so
    // that the report's lock (the board's, which the Gateway holds while
    // it walks the lines) is never taken between a packet's arrival and
    // its answer.
    void keepShown(const CirxLink::Output& out);
    void showKept();
    void emptyQueues();

    CircuitReport report;
    const std::chrono::milliseconds connectTimeout;
    const std::chrono::milliseconds hostSilence;

    // Written by the worker (and by open and close), read by the Gateway.
    std::atomic<uint8_t> changed{0};
    std::atomic<uint8_t> active{0};
    std::atomic<uint8_t> lineNumber{0};
    std::atomic<bool> refusedBusy{false};
    std::atomic<bool> gaveUp{false};
    std::atomic<bool> silentHost{false};

    // Guarded by lock.
    CirxLink link;
    std::unique_ptr<ByteQueue> inputQueue;
    std::unique_ptr<ByteQueue> sendQueue;
    std::unique_ptr<ByteQueue> dataQueue;

    std::unique_ptr<IpxSocket> socket;
    IpxAddress peer;
    Thread* worker = nullptr;

    // Plain locks: no step takes its own lock a second time, and the
    // report is never called under them.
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
    // The packet on its way to the socket, taken out of the send queue
    // under the lock and sent without it; kept for the next pass when the
    // network refused it.
    std::vector<uint8_t> sending;
    CirxLink::Output workerOut;
    std::vector<CirxLink::Output::Shown> shownThisPass;
    uint8_t receiveArea[kReceiveSize];
};
