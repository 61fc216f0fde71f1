#include "ipx/Circuit.h"

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The queues exist for the circuit's whole life, so the Gateway's view of
// input() is never dangling; open only empties them.
Circuit::Circuit(StatusBoard& statusBoard, std::chrono::milliseconds timeout)
    : board(statusBoard),
      connectTimeout(timeout),
      inputQueue(std::make_unique<ByteQueue>(512, 32, 4096)),
      sendQueue(std::make_unique<ByteQueue>(4096, 512, 4096)),
      dataQueue(std::make_unique<ByteQueue>(512, 32, 4096)) {}

Circuit::~Circuit() {
    // Destruction must never meet a running worker.
    if (worker != nullptr && worker->isRunning()) {
        close();
    }
    Thread::destroy(worker);
}

int Circuit::open(const IpxAddress& address) {
    closeIfOpen();
    Thread::destroy(worker);
    worker = nullptr;
    circuitNumber.store(0);
    lineNumber.store(0);
    refusedBusy.store(false);
    gaveUp.store(false);
    awaitingAck.store(0);
    awaitedSeq.store(0);
    connectDeadline.store(0);
    active.store(1, std::memory_order_release);
    changed.store(1, std::memory_order_release);
    {
        MutexLock hold(sendLock);
        connectSeq = controlSeq = dataSeq = 1;
    }
    clearToSend.store(1);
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
    circuitNumber.store(kFinished);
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
    {
        MutexLock hold(sendLock);
        sendQueue->clear();
    }
    {
        MutexLock hold(inputMutex);
        inputQueue->clear();
    }
    MutexLock hold(dataLock);
    dataQueue->clear();
}

int Circuit::pendingForHost() {
    MutexLock hold(dataLock);
    return dataQueue->size();
}

void Circuit::queueForHost(const uint8_t* data, int length) {
    MutexLock hold(dataLock);
    dataQueue->append(data, length);
}

// ---- Queueing packets -------------------------------------------------------

// Builds a packet of `size` bytes in place at the send queue's write
// position. The caller holds sendLock. False when no room could be made.
template <typename Encode>
bool Circuit::queuePacket(int size, Encode encode) {
    sendQueue->reserve(size);
    if (sendQueue->freeSpace() < size) {
        return false;
    }
    int written = encode(sendQueue->writePtr(), sendQueue->freeSpace());
    if (written != size) {
        return false;
    }
    sendQueue->commit(size);
    return true;
}

void Circuit::sendConnectRequest(const char* name) {
    MutexLock hold(sendLock);
    trace("CIRX-SEND: Circuit: 0, Seq: %d, Connection Request: %s\n", connectSeq, name);
    int size = CirxPacket::kHeaderSize + static_cast<int>(std::strlen(name)) + 1;
    uint16_t seq = connectSeq;
    if (queuePacket(size, [&](uint8_t* out, int room) {
            return cirxConnectRequest(out, room, seq, name);
        })) {
        connectSeq++;
    }
    // Also when the request found no room: the caller must not wait for
    // an answer to a request that never left either.
    int64_t wait = std::chrono::duration_cast<std::chrono::nanoseconds>(connectTimeout).count();
    connectDeadline.store(std::max<int64_t>(steadyNanos() + wait, 1));
}

void Circuit::sendAck(uint8_t circuit, uint16_t acked) {
    uint16_t taken;
    {
        MutexLock hold(sendLock);
        uint16_t& counter = circuit != 0 ? controlSeq : connectSeq;
        taken = counter++;
    }
    trace("CIRX-SEND: Circuit: %d, Seq: %d, ACK for %d\n", circuit, taken, acked);
    MutexLock hold(sendLock);
    queuePacket(12,
                [&](uint8_t* out, int room) { return cirxGatewayAck(out, room, circuit, acked); });
}

void Circuit::sendControl(uint8_t control, uint8_t ack) {
    MutexLock hold(sendLock);
    uint8_t circuit = circuitNumber.load();
    trace("CIRX-SEND: Circuit: %d, Seq: %d, Circuit Control %02X, ACK: %02X\n", circuit, controlSeq,
          control, ack);
    uint16_t seq = controlSeq;
    if (queuePacket(10, [&](uint8_t* out, int room) {
            return cirxControl(out, room, seq, circuit, control, ack);
        })) {
        controlSeq++;
    }
}

// True when the packet was queued. The status board hears of the number
// either way, as the operator's screen has always shown it.
bool Circuit::sendData(const uint8_t* data, int size) {
    uint8_t circuit = circuitNumber.load();
    uint16_t shown;
    bool queued = false;
    {
        MutexLock hold(sendLock);
        trace("CIRX-SEND: Circuit: %d, Seq: %d, DATA, Size: %d\n", circuit, dataSeq, size);
        if (size > CirxPacket::kMaxData) {
            trace("CIRX-SEND: Data packet too large\n");
            return false;
        }
        uint16_t seq = dataSeq;
        queued = queuePacket(CirxPacket::kHeaderSize + size, [&](uint8_t* out, int room) {
            return cirxData(out, room, seq, circuit, data, size);
        });
        if (queued) {
            awaitingAck.store(1);
            awaitedSeq.store(seq);
            dataSeq++;
        }
        shown = static_cast<uint16_t>(dataSeq - 1);
    }
    board.setLineSendSeq(circuit, shown);
    return queued;
}

void Circuit::printToInput(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) {
        queueInput(reinterpret_cast<const uint8_t*>(text),
                   std::min(n, static_cast<int>(sizeof text) - 1));
    }
}

void Circuit::queueInput(const uint8_t* data, int length) {
    MutexLock hold(inputMutex);
    inputQueue->append(data, length);
}

// ---- Receiving --------------------------------------------------------------

void Circuit::parseDatagram(const uint8_t* bytes, int count) {
    CirxPacket packet;
    int used;
    while ((used = cirxNextPacket(bytes, count, &packet)) > 0) {
        handlePacket(packet);
        bytes += used;
        count -= used;
    }
}

void Circuit::handlePacket(const CirxPacket& packet) {
    switch (packet.type) {
        case CirxPacket::kConnectRequest:
            // This side accepts no circuits.
            trace("CIRX-RECV: Circuit: %d, Got Connection request!\n", packet.circuit);
            break;
        case CirxPacket::kConnectAccept:
            onAccept(packet);
            break;
        case CirxPacket::kAck:
            onAck(packet);
            break;
        case CirxPacket::kNack: {
            uint16_t refused, reason;
            if (!cirxReadNack(packet, &refused, &reason)) {
                trace("CIRX-RECV: bad NACK packet\n");
                break;
            }
            // Shown only: there are no retransmissions.
            trace("CIRX-RECV: Circuit: %d, Seq: %d, NACK for %d, reason %d\n", packet.circuit,
                  packet.sequence, refused, reason);
            break;
        }
        case CirxPacket::kControl:
            onControl(packet);
            break;
        case CirxPacket::kData:
            onData(packet);
            break;
        default:
            trace("CIRX-RECV: What kind of packet is this?\n");
            break;
    }
}

void Circuit::onAccept(const CirxPacket& packet) {
    uint8_t lineGiven;
    uint16_t response;
    if (!cirxReadAccept(packet, &lineGiven, &response)) {
        trace("CIRX-RECV: bad connection accept packet\n");
        return;
    }
    changed.store(1, std::memory_order_release);
    trace("CIRX-RECV: Circuit: %d, Seq: %d, Connection Accepted on %d, SeqResp: %d\n",
          packet.circuit, packet.sequence, lineGiven, response);
    sendAck(0, packet.sequence);
    if (lineGiven == 0) {
        refusedBusy.store(true, std::memory_order_release);
        circuitNumber.store(kFinished);
        printToInput("ZELB is currently busy, please call back again later.\r\n");
        return;
    }
    circuitNumber.store(lineGiven);
    lineNumber.store(lineGiven, std::memory_order_release);
    {
        MutexLock hold(sendLock);
        dataSeq = 1;
    }
    printToInput("Connected to ZELB line %d\r\n", lineGiven);
    sendControl(CirxPacket::kGatewayControl, 0);
}

void Circuit::onAck(const CirxPacket& packet) {
    uint16_t acked, word;
    if (!cirxReadAck(packet, &acked, &word)) {
        trace("CIRX-RECV: bad ACK packet\n");
        return;
    }
    // A plain comparison: a wrapped-around number counts as lower.
    if (awaitingAck.load() == 1 && acked >= awaitedSeq.load()) {
        awaitingAck.store(0);
    }
    clearToSend.store((word & 0x8000) != 0 ? 1 : 0);
    trace("CIRX-RECV: Circuit: %d, Seq: %d, ACK for %d, control %02X\n", packet.circuit,
          packet.sequence, acked, word);
}

void Circuit::onControl(const CirxPacket& packet) {
    uint8_t control, ack;
    if (!cirxReadControl(packet, &control, &ack)) {
        trace("CIRX-RECV: bad Control packet\n");
        return;
    }
    clearToSend.store((control & CirxPacket::kClearToSend) != 0 ? 1 : 0);
    if ((control & CirxPacket::kConnected) != 0) {
        if (ack == 0) {
            sendControl(control, 1);
        }
        return;
    }
    // The host's acknowledgement of our own disconnect ends the circuit too.
    changed.store(1, std::memory_order_release);
    trace("CIRX: Disconnected Line %d\n", packet.circuit);
    sendControl(0, 0);
    circuitNumber.store(kFinished);
}

void Circuit::onData(const CirxPacket& packet) {
    uint8_t circuit = circuitNumber.load();
    if (packet.circuit != circuit) {
        trace("CIRX-RECV: dropped bad data packet\n");
        return;
    }
    // Sequence numbers are not examined: repeats are delivered too.
    trace("CIRX-RECV: Circuit: %d, Seq: %d, Data, Size: %d\n", packet.circuit, packet.sequence,
          packet.length);
    queueInput(packet.payload, packet.length);
    sendAck(circuit, packet.sequence);
    board.setLineRecvSeq(circuit, packet.sequence);
}

// ---- The worker -------------------------------------------------------------

uint32_t Circuit::workerEntry(void* self) {
    static_cast<Circuit*>(self)->workerLoop();
    return 0;
}

// One pass: at most one datagram in, one packet packed, one packet out.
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
        connectTimerStep();
        if ((bits & kException) != 0 || circuitNumber.load() == kFinished) {
            active.store(0, std::memory_order_release);
        }
        if (clearToSend.load() == 1 && awaitingAck.load() == 0) {
            dataStep();
        }
        if ((bits & kWritable) != 0) {
            sendStep();
        }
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
            parseDatagram(receiveArea, n);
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

// Connecting for too long: the host is taken as down and the circuit as
// Failed. Its number stays 0; the Gateway delivers the notice and closes
// the caller as for any circuit that is no longer active.
void Circuit::connectTimerStep() {
    int64_t deadline = connectDeadline.load();
    if (deadline == 0) {
        return;
    }
    if (circuitNumber.load() != 0) {
        connectDeadline.store(0);  // answered, or ended
        return;
    }
    if (steadyNanos() < deadline) {
        return;
    }
    connectDeadline.store(0);
    gaveUp.store(true, std::memory_order_release);
    printToInput("\r\nZELB is currently down.  Please try back later.\r\n");
    active.store(0, std::memory_order_release);
}

bool Circuit::roomToReceive() {
    {
        MutexLock hold(inputMutex);
        if (inputQueue->size() >= kInputLimit) {
            return false;
        }
    }
    MutexLock hold(sendLock);
    return sendQueue->size() < kSendLimit;
}

void Circuit::dataStep() {
    MutexLock hold(dataLock);
    int n = std::min(dataQueue->size(), CirxPacket::kMaxData);
    // Bytes that found no room in the send queue stay for a later pass.
    if (n > 0 && sendData(dataQueue->readPtr(), n)) {
        dataQueue->consume(n);
    }
}

void Circuit::sendStep() {
    MutexLock hold(sendLock);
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
