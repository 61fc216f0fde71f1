#include "ipx/Circuit.h"

#include <algorithm>
#include <tuple>

#include "core/Thread.h"
#include "core/Trace.h"
#include "ipx/IpxSocket.h"

namespace {

constexpr int kReadable = 1;
constexpr int kWritable = 2;
constexpr int kException = 4;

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
Circuit::Circuit(CircuitReport shownTo, std::chrono::milliseconds timeout,
                 std::chrono::milliseconds silence)
    : report(std::move(shownTo)),
      connectTimeout(timeout),
      hostSilence(silence),
      link(timeout, silence),
      inputQueue(std::make_unique<ByteQueue>(512, 32, 4096, kInputBound)),
      sendQueue(std::make_unique<ByteQueue>(4096, 512, 4096, kSendBound)),
      dataQueue(std::make_unique<ByteQueue>(512, 32, 4096, kDataBound)) {}

Circuit::~Circuit() {
    // Destruction must never meet a running worker. The Gateway frees a
    // circuit only once isFinished(), so this join does not wait there.
    closeIfOpen();
    if (worker != nullptr) {
        worker->join();
    }
    Thread::destroy(worker);
}

Circuit::Time Circuit::clockNow() {
    return Clock::now();
}

int Circuit::open(const IpxAddress& address) {
    closeIfOpen();
    if (worker != nullptr) {
        worker->join();
    }
    Thread::destroy(worker);
    worker = nullptr;
    ending.store(false);
    waitingForRoom.store(false);
    workerDone.store(false);
    sendFailed = false;
    sending.clear();
    wakeup.clear();
    {
        std::lock_guard hold(lock);
        link = CirxLink(connectTimeout, hostSilence);
    }
    lineNumber.store(0);
    refusedBusy.store(false);
    gaveUp.store(false);
    silentHost.store(false);
    active.store(1, std::memory_order_release);
    changed.store(1, std::memory_order_release);
    emptyQueues();

    socket = std::make_unique<IpxSocket>();
    socket->open(0);  // a failure shows as a failed poll on the first pass
    peer = address;
    socket->setPeer(address.network, address.node, address.socket);

    running.set(true);
    opened = true;
    worker = Thread::start(&Circuit::workerEntry, this);
    return 0;
}

// What is still queued is never sent, a disconnect control included: the
// Gateway has sent the host its disconnect requests by now. The worker
// finishes the step it is in, closes the socket and ends.
void Circuit::close() {
    opened = false;
    {
        std::lock_guard hold(lock);
        link.close();
    }
    ending.store(true);
    active.store(0, std::memory_order_release);
    running.set(false);
    wakeup.signal();
    emptyQueues();
    if (worker == nullptr && socket) {
        // No worker ever ran to close it.
        socket->close();
        socket.reset();
    }
}

void Circuit::closeIfOpen() {
    if (opened) {
        close();
    }
}

bool Circuit::isFinished() const {
    return worker == nullptr || workerDone.load(std::memory_order_acquire);
}

void Circuit::inputTaken() {
    if (waitingForRoom.exchange(false)) {
        wakeup.signal();
    }
}

void Circuit::emptyQueues() {
    std::lock_guard hold(lock);
    sendQueue->clear();
    inputQueue->clear();
    dataQueue->clear();
}

int Circuit::pendingForHost() {
    std::lock_guard hold(lock);
    return dataQueue->size();
}

int Circuit::roomForHost() {
    std::lock_guard hold(lock);
    return dataQueue->room();
}

// While bytes wait, the worker sends the next DATA when the ACK for the
// last one arrives, which wakes it; only bytes into an empty queue need a
// word.
void Circuit::queueForHost(const uint8_t* data, int length) {
    bool wasEmpty;
    {
        std::lock_guard hold(lock);
        wasEmpty = dataQueue->size() == 0;
        dataQueue->append(data, length);
    }
    if (wasEmpty) {
        wakeup.signal();
    }
}

void Circuit::sendConnectRequest(const char* name) {
    CirxLink::Output out;
    {
        std::lock_guard hold(lock);
        link.requestConnection(name, clockNow(), out);
        takeOutput(out);
    }
    showSequences(out.shown);
    wakeup.signal();
}

void Circuit::sendControl(uint8_t control, uint8_t ack) {
    CirxLink::Output out;
    {
        std::lock_guard hold(lock);
        link.sendControl(control, ack, out);
        takeOutput(out);
    }
    wakeup.signal();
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
    silentHost.store(link.hostStoppedAnswering(), std::memory_order_release);
    if (out.changed) {
        changed.store(1, std::memory_order_release);
    }
    // Last, so that the Gateway finding the circuit finished finds its
    // last words in the input queue too.
    if (!link.isActive()) {
        active.store(0, std::memory_order_release);
    }
}

void Circuit::showSequences(const std::vector<CirxLink::Output::Shown>& sequences) {
    for (const CirxLink::Output::Shown& shown : sequences) {
        const auto& show = shown.sent ? report.sentSequence : report.receivedSequence;
        if (show) {
            show(shown.line, shown.sequence);
        }
    }
}

void Circuit::keepShown(const CirxLink::Output& out) {
    shownThisPass.insert(shownThisPass.end(), out.shown.begin(), out.shown.end());
}

void Circuit::showKept() {
    showSequences(shownThisPass);
    shownThisPass.clear();
}

// ---- The worker -------------------------------------------------------------

uint32_t Circuit::workerEntry(void* self) {
    auto* circuit = static_cast<Circuit*>(self);
    circuit->workerLoop();
    Attention* attention = circuit->owner.load(std::memory_order_acquire);
    Wakeup* ownerWakeup = attention != nullptr ? &attention->ownerWakeup() : nullptr;
    // The last touch of the circuit: from here it may be freed, and its
    // destructor's join waits only for this thread's return.
    circuit->workerDone.store(true, std::memory_order_release);
    if (ownerWakeup != nullptr) {
        ownerWakeup->signal();
    }
    return 0;
}

// Passes until closed; between them the worker waits for a datagram, for
// work the owner queued, or for the link's next deadline, and runs the next
// pass at once while work is left.
void Circuit::workerLoop() {
    std::lock_guard hold(workerLock);
    while (running.get()) {
        Time now = clockNow();
        Time deadline = Time::max();
        Attention* attention = owner.load(std::memory_order_acquire);
        if (pass(now, deadline) && attention != nullptr) {
            attention->raise();
        }
        waitForWork(now, deadline);
    }
    endWorker();
}

// One pass: at most one datagram in, the timers, one packet packed, one
// packet out. True when it changed anything the owner looks at: the host's
// bytes or notices, the circuit's state, room for the caller's bytes.
bool Circuit::pass(Time now, Time& deadline) {
    if (ending.load()) {
        return false;
    }
    auto view = [this] {
        std::lock_guard hold(lock);
        return std::make_tuple(inputQueue->size(), dataQueue->size(), link.isActive(),
                               changed.load());
    };
    auto before = view();
    int bits = socket->poll();
    if (bits < 0) {
        bits = kReadable | kWritable | kException;
    }
    if ((bits & kReadable) != 0) {
        bits = receiveStep(bits, now);
    }
    if ((bits & kException) != 0) {
        failStep();
    }
    deadline = tickStep(now);
    if (dataStep(now)) {
        // The DATA just sent has a deadline of its own, its resend.
        deadline = tickStep(now);
    }
    if ((bits & kWritable) != 0 && !ending.load()) {
        sendStep();
    }
    showKept();
    Trace::process().flush();
    return view() != before;
}

// Returns at once while work is left; otherwise sleeps until a datagram
// arrives, the owner signals, or the link's deadline (the answer to the
// request, the ACK for the outstanding DATA) is due.
void Circuit::waitForWork(Time now, Time deadline) {
    if (hasWork()) {
        return;
    }
    if (sendFailed) {
        deadline = std::min(deadline, now + kSendRetry);
    }
    IpxSocket::waitFor(socket.get(), wakeup, deadline, now);
}

// A datagram the worker may take, a packet to send, or caller bytes the
// host is ready for. The room flag is raised before room is looked at, so
// that an owner taking input in between always sees it and wakes us.
bool Circuit::hasWork() {
    if (!running.get() || ending.load() || !socket) {
        return false;
    }
    int bits = socket->poll();
    if (bits < 0) {
        // The socket never opened: the pass has ended the circuit, and
        // only close is left to wait for.
        return false;
    }
    if ((bits & kReadable) != 0) {
        waitingForRoom.store(true);
        if (roomToReceive()) {
            waitingForRoom.store(false);
            return true;
        }
    }
    if (!sending.empty() && !sendFailed) {
        return true;
    }
    std::lock_guard hold(lock);
    if (sendQueue->size() > 0 && !sendFailed) {
        return true;
    }
    return dataQueue->size() > 0 && link.canSendData();
}

// The worker's end, after close: the socket goes with it.
void Circuit::endWorker() {
    if (socket) {
        socket->close();
        socket.reset();
    }
    emptyQueues();
}

// The poll bits that the rest of the pass goes on with.
int Circuit::receiveStep(int bits, Time now) {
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
                std::lock_guard hold(lock);
                link.receive(receiveArea, n, now, workerOut);
                takeOutput(workerOut);
            }
            keepShown(workerOut);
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
    std::lock_guard hold(lock);
    return !inputQueue->isFull() && !sendQueue->isFull();
}

void Circuit::failStep() {
    CirxLink::Output none;
    std::lock_guard hold(lock);
    link.fail();
    takeOutput(none);
}

Circuit::Time Circuit::tickStep(Time now) {
    workerOut.clear();
    Time next;
    {
        std::lock_guard hold(lock);
        next = link.tick(now, workerOut);
        takeOutput(workerOut);
    }
    return next;
}

// Bytes that found no room stay for a later pass. True when a DATA went.
bool Circuit::dataStep(Time now) {
    workerOut.clear();
    bool sent = false;
    {
        std::lock_guard hold(lock);
        int n = std::min(dataQueue->size(), CirxPacket::kMaxData);
        if (n == 0 || !link.canSendData()) {
            return false;
        }
        sent = link.sendData(dataQueue->readPtr(), n, now, workerOut);
        if (sent) {
            dataQueue->consume(n);
        }
        takeOutput(workerOut);
    }
    keepShown(workerOut);
    return sent;
}

// The send runs without the lock: it takes the network's route lock and
// may wait in sendto, and the Gateway must never wait behind either.
void Circuit::sendStep() {
    if (sending.empty() && !takeNextPacket()) {
        return;
    }
    sendFailed = socket->send(sending.data(), static_cast<int>(sending.size())) <= 0;
    if (!sendFailed) {
        sending.clear();
    } else {
        trace("socket send error\n");
    }
}

// The send queue's first packet moves to `sending`; false when none waits.
bool Circuit::takeNextPacket() {
    std::lock_guard hold(lock);
    if (sendQueue->size() < CirxPacket::kHeaderSize) {
        return false;
    }
    int size = CirxPacket::kHeaderSize + get16(sendQueue->readPtr());
    sending.assign(sendQueue->readPtr(), sendQueue->readPtr() + size);
    sendQueue->consume(size);
    return true;
}
