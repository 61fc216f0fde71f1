#include "ipx/Circuit.h"

#include <time.h>

#include <algorithm>

#include "console/StatusBoard.h"
#include "core/Thread.h"
#include "core/Trace.h"
#include "ipx/IpxSocket.h"

namespace {

constexpr int kReadable = 1;
constexpr int kWritable = 2;
constexpr int kException = 4;

void sleepOneMillisecond() {
    timespec pause{0, 1000 * 1000};
    nanosleep(&pause, nullptr);
}

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The worker leaves datagrams in its socket while the input queue is full:
// a caller that reads slowly then holds up the host's stop-and-wait DATA
// instead of our memory. 32 host packets.
constexpr int kInputBound = 32 * CirxPacket::kMaxData;
// Likewise while the send queue is full: one datagram full of DATA packets
// asks for one ACK each, and the worker sends one packet per pass. One
// granule of the send queue.
constexpr int kSendBound = 4096;
// The caller's bytes not yet packed into DATA: the Gateway moves no more
// than fits, the rest stays in the telnet connection, so TCP slows the
// caller down. The host takes at most one DATA per round trip (about a
// millisecond) and the Gateway tops this up every tick, so 8 packets keep
// the circuit fed: in the bench an upload keeps 94-97 % of its
// stop-and-wait ceiling with 8 as with 32, and 96 busy callers hold some
// 11 MB less.
constexpr int kDataBound = 8 * CirxPacket::kMaxData;

}  // namespace

// The queues exist for the circuit's whole life, so the Gateway's view of
// input() is never dangling; open only empties them.
Circuit::Circuit(StatusBoard& statusBoard, std::chrono::milliseconds timeout)
    : board(statusBoard),
      connectTimeout(timeout),
      link(timeout),
      inputQueue(std::make_unique<ByteQueue>(512, 32, 4096, kInputBound)),
      sendQueue(std::make_unique<ByteQueue>(4096, 512, 4096, kSendBound)),
      dataQueue(std::make_unique<ByteQueue>(512, 32, 4096, kDataBound)) {}

Circuit::~Circuit() {
    // Destruction must never meet a running worker.
    if (worker != nullptr && worker->isRunning()) {
        close();
    }
    Thread::destroy(worker);
}

Circuit::Time Circuit::clockNow() {
    return std::chrono::steady_clock::now();
}

int Circuit::open(const IpxAddress& address) {
    closeIfOpen();
    Thread::destroy(worker);
    worker = nullptr;
    {
        MutexLock hold(lock);
        link = CirxLink(connectTimeout);
    }
    lineNumber.store(0);
    refusedBusy.store(false);
    gaveUp.store(false);
    active.store(1, std::memory_order_release);
    changed.store(1, std::memory_order_release);
    emptyQueues();

    socket = std::make_unique<IpxSocket>();
    socket->open(0);  // a failure shows as a failed poll on the first pass
    peer = address;
    socket->setPeer(address.network, address.node, address.socket);

    running.set(true);
    worker = Thread::start(&Circuit::workerEntry, this);
    return 0;
}

void Circuit::close() {
    {
        MutexLock hold(lock);
        link.close();
    }
    sleepOneMillisecond();
    running.set(false);
    // A join also waits for a worker that has not reached its loop yet.
    if (worker != nullptr) {
        worker->join();
    }
    active.store(0, std::memory_order_release);
    if (socket) {
        socket->close();
        socket.reset();
    }
    // What is still queued is never sent, a disconnect control included:
    // the Gateway has sent the host its disconnect requests by now.
    emptyQueues();
}

void Circuit::closeIfOpen() {
    if (socket) {
        close();
    }
}

void Circuit::emptyQueues() {
    MutexLock hold(lock);
    sendQueue->clear();
    inputQueue->clear();
    dataQueue->clear();
}

int Circuit::pendingForHost() {
    MutexLock hold(lock);
    return dataQueue->size();
}

int Circuit::roomForHost() {
    MutexLock hold(lock);
    return dataQueue->room();
}

void Circuit::queueForHost(const uint8_t* data, int length) {
    MutexLock hold(lock);
    dataQueue->append(data, length);
}

void Circuit::sendConnectRequest(const char* name) {
    CirxLink::Output out;
    {
        MutexLock hold(lock);
        link.requestConnection(name, clockNow(), out);
        takeOutput(out);
    }
    showSequences(out);
}

void Circuit::sendControl(uint8_t control, uint8_t ack) {
    CirxLink::Output out;
    MutexLock hold(lock);
    link.sendControl(control, ack, out);
    takeOutput(out);
}

// Packets that find no room in the send queue are dropped: a DATA among
// them goes again when its ACK does not come.
void Circuit::takeOutput(const CirxLink::Output& out) {
    if (!out.packets.empty()) {
        sendQueue->append(out.packets.data(), static_cast<int>(out.packets.size()));
    }
    if (!out.delivered.empty()) {
        inputQueue->append(out.delivered.data(), static_cast<int>(out.delivered.size()));
    }
    lineNumber.store(link.line(), std::memory_order_release);
    refusedBusy.store(link.wasRefusedBusy(), std::memory_order_release);
    gaveUp.store(link.gaveUpConnecting(), std::memory_order_release);
    if (out.changed) {
        changed.store(1, std::memory_order_release);
    }
    // Last, so that the Gateway finding the circuit finished finds its
    // last words in the input queue too.
    if (!link.isActive()) {
        active.store(0, std::memory_order_release);
    }
}

void Circuit::showSequences(const CirxLink::Output& out) {
    for (const CirxLink::Output::Shown& shown : out.shown) {
        if (shown.sent) {
            board.setLineSendSeq(shown.line, shown.sequence);
        } else {
            board.setLineRecvSeq(shown.line, shown.sequence);
        }
    }
}

// ---- The worker -------------------------------------------------------------

uint32_t Circuit::workerEntry(void* self) {
    static_cast<Circuit*>(self)->workerLoop();
    return 0;
}

// One pass: at most one datagram in, the timers, one packet packed, one
// packet out.
void Circuit::workerLoop() {
    MutexLock hold(workerLock);
    while (running.get()) {
        int bits = socket->poll();
        if (bits < 0) {
            bits = kReadable | kWritable | kException;
        }
        if ((bits & kReadable) != 0) {
            bits = receiveStep(bits);
        }
        if ((bits & kException) != 0) {
            failStep();
        }
        // The link's next deadline, for a loop that waits instead of sleeping.
        tickStep();
        dataStep();
        if ((bits & kWritable) != 0) {
            sendStep();
        }
        Trace::process().flush();
        sleepOneMillisecond();
    }
}

// The poll bits that the rest of the pass goes on with.
int Circuit::receiveStep(int bits) {
    if (!roomToReceive()) {
        // The datagram waits in the socket; the host waits for our ACK.
        return bits & ~kReadable;
    }
    IpxAddress sender;
    int n = socket->receive(receiveArea, kReceiveSize, &sender);
    if (n > 0) {
        if (sender.sameHost(peer)) {
            workerOut.clear();
            {
                MutexLock hold(lock);
                link.receive(receiveArea, n, clockNow(), workerOut);
                takeOutput(workerOut);
            }
            showSequences(workerOut);
        }
        return bits;
    }
    // An empty datagram from another node is dropped like any of theirs:
    // otherwise any node could end a circuit by sending one to its socket.
    if (n == 0 && !sender.sameHost(IpxAddress{}) && !sender.sameHost(peer)) {
        return bits;
    }
    return kException;
}

bool Circuit::roomToReceive() {
    MutexLock hold(lock);
    return !inputQueue->isFull() && !sendQueue->isFull();
}

void Circuit::failStep() {
    CirxLink::Output none;
    MutexLock hold(lock);
    link.fail();
    takeOutput(none);
}

Circuit::Time Circuit::tickStep() {
    workerOut.clear();
    Time next;
    {
        MutexLock hold(lock);
        next = link.tick(clockNow(), workerOut);
        takeOutput(workerOut);
    }
    return next;
}

// Bytes that found no room stay for a later pass.
void Circuit::dataStep() {
    workerOut.clear();
    {
        MutexLock hold(lock);
        int n = std::min(dataQueue->size(), CirxPacket::kMaxData);
        if (n == 0 || !link.canSendData()) {
            return;
        }
        if (link.sendData(dataQueue->readPtr(), n, clockNow(), workerOut)) {
            dataQueue->consume(n);
        }
        takeOutput(workerOut);
    }
    showSequences(workerOut);
}

void Circuit::sendStep() {
    MutexLock hold(lock);
    if (sendQueue->size() < CirxPacket::kHeaderSize) {
        return;
    }
    int size = CirxPacket::kHeaderSize + get16(sendQueue->readPtr());
    if (socket->send(sendQueue->readPtr(), size) > 0) {
        sendQueue->consume(size);
    } else {
        trace("socket send error\n");
    }
}
