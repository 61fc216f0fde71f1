#include "sap/SapEndpoint.h"

#include <cstring>

#include "core/ByteQueue.h"
#include "ipx/IpxSocket.h"

namespace {

// One 4096-byte granule to start with; the small first figure only asks for
// the least, the granule decides.
constexpr int kQueueInitial = 88;
constexpr int kQueueLowWater = 44;
constexpr int kQueueGranule = 4096;

// The worker reads one item per pass, so 4 KiB (eight full seven-entry
// responses) is some 50 passes of backlog. Once more than that is held,
// datagrams are left in the socket's own bounded queue, so a flooding node
// cannot grow this one without end.
constexpr int kReceiveBound = 4096 + 1;

// About 170 one-entry answers: more than a burst of queries ever asks for
// while the socket keeps up. When it does not, a datagram that does not fit
// is dropped rather than queued without end.
constexpr int kSendBound = 16384;

// One Ethernet frame: the largest IPX packet the network layer delivers.
constexpr int kLargestPacket = 1500;

const uint8_t kThisNetwork[4] = {0x00, 0x00, 0x00, 0x00};
const uint8_t kEveryNode[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

SapEndpoint::SapEndpoint(bool ntFamilyStack)
    : ntFamily(ntFamilyStack),
      receiveQueue(new ByteQueue(kQueueInitial, kQueueLowWater, kQueueGranule, kReceiveBound)),
      sendQueue(new ByteQueue(kQueueInitial, kQueueLowWater, kQueueGranule, kSendBound)) {}

SapEndpoint::~SapEndpoint() {
    delete socket;
    delete sendQueue;
    delete receiveQueue;
}

int SapEndpoint::open() {
    socket = new IpxSocket();
    if (socket->open(kSapSocket) != 0 || socket->setReceiveHeader(true) != 0 ||
        socket->setBroadcast(true) != 0) {
        return -1;
    }
    if (ntFamily && socket->setReceiveBroadcast(true) != 0) {
        return -1;
    }
    std::memcpy(defaultNetwork, kThisNetwork, 4);
    std::memcpy(defaultNode, kEveryNode, 6);
    socket->setPeer(defaultNetwork, defaultNode, kSapSocket);
    return 0;
}

int SapEndpoint::closeSocket() {
    return socket ? socket->close() : -1;
}

bool SapEndpoint::deliver(const uint8_t* data, int length) {
    if (length <= 0) {
        return false;
    }
    receiveQueue->reserve(length);
    std::memcpy(receiveQueue->writePtr(), data, static_cast<size_t>(length));
    return admit(length);
}

// The datagram's true size is known only here, straight after the receive, so
// this is where one that claims more (or less) than it holds is turned away:
// once queued, the length field is all that separates it from the next.
bool SapEndpoint::admit(int length) {
    SapDatagramHead head;
    if (!sapDecodeHead(receiveQueue->writePtr(), length, ntFamily, &head)) {
        return false;
    }
    // Bytes after the IPX length (link padding) are not part of the packet.
    receiveQueue->commit(head.length);
    return true;
}

bool SapEndpoint::readPacket(SapPacket* item) {
    if (receiveQueue->size() == 0) {
        return false;
    }
    int at = 0;
    if (remaining == 0) {
        SapDatagramHead head;
        if (!sapDecodeHead(receiveQueue->readPtr(), receiveQueue->size(), ntFamily, &head)) {
            // Only admitted datagrams are queued; should the framing still
            // be lost, nothing after this point can be trusted.
            receiveQueue->clear();
            return false;
        }
        remaining = head.length - kIpxHeaderSize - 2;
        source = head.source;
        operation = head.operation;
        at = kIpxHeaderSize + 2;
    }
    item->operation = operation;
    item->peer = source;
    return sapIsQuery(operation) ? readQuery(at, item) : readEntry(at, item);
}

bool SapEndpoint::readQuery(int at, SapPacket* item) {
    if (remaining < 2 || at + remaining > receiveQueue->size()) {
        receiveQueue->clear();
        remaining = 0;
        return false;
    }
    item->serviceType = sapDecodeQuery(receiveQueue->readPtr() + at);
    // A query carries nothing more: the rest of the datagram goes with it.
    receiveQueue->consume(at + remaining);
    remaining = 0;
    return true;
}

bool SapEndpoint::readEntry(int at, SapPacket* item) {
    if (remaining < kSapEntrySize || at + remaining > receiveQueue->size()) {
        receiveQueue->clear();
        remaining = 0;
        return false;
    }
    sapDecodeEntry(receiveQueue->readPtr() + at, item);
    at += kSapEntrySize;
    remaining -= kSapEntrySize;
    if (remaining < kSapEntrySize) {
        at += remaining;
        remaining = 0;
    }
    receiveQueue->consume(at);
    return true;
}

bool SapEndpoint::writePacket(const SapPacket& item) {
    int payload = sapPayloadLength(item.operation);
    if (payload < 0) {
        return false;
    }
    // An item that finds no room is dropped; the operation was still one
    // to send, so the answer is true.
    int total = kIpxHeaderSize + payload;
    if (sendQueue->room() < total) {
        return true;
    }
    sendQueue->reserve(total);
    if (sendQueue->freeSpace() < total) {
        return true;
    }
    uint8_t* p = sendQueue->writePtr();
    sapEncodeSendHeader(item, payload, p);
    sapEncodePayload(item, p + kIpxHeaderSize);
    sendQueue->commit(total);
    noteBacklog();
    return true;
}

void SapEndpoint::pump() {
    if (socket == nullptr) {
        return;
    }
    int bits = socket->poll();
    if (bits & 1) {
        receiveOne();
    }
    if ((bits & 2) && sendQueue->size() > 0) {
        sendOne();
    }
}

bool SapEndpoint::hasWork() {
    if (receiveQueue->size() > 0) {
        return true;
    }
    if (socket == nullptr) {
        return false;
    }
    int bits = socket->poll();
    if (bits < 0) {
        return false;
    }
    bool canTake = (bits & 1) && !receiveQueue->isFull();
    return canTake || (sendQueue->size() > 0 && !refused);
}

void SapEndpoint::receiveOne() {
    if (receiveQueue->isFull()) {
        return;
    }
    // Room for the largest packet the network delivers, so that none is lost
    // to a queue that happens to be nearly full.
    receiveQueue->reserve(kLargestPacket);
    IpxAddress sender;
    int n = socket->receive(receiveQueue->writePtr(), receiveQueue->freeSpace(), &sender);
    if (n > 0) {
        admit(n);
    }
}

void SapEndpoint::sendOne() {
    const uint8_t* entry = sendQueue->readPtr();
    int total = sapSendHeaderLength(entry);
    socket->setPeer(entry + 6, entry + 10, kSapSocket);
    int sent = socket->send(entry + kIpxHeaderSize, total - kIpxHeaderSize);
    socket->setPeer(defaultNetwork, defaultNode, kSapSocket);
    refused = sent <= 0;
    if (sent > 0) {
        sendQueue->consume(total);
        noteBacklog();
    }
}

void SapEndpoint::noteBacklog() {
    sendBacklog.store(sendQueue->size(), std::memory_order_release);
}
