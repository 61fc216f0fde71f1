#pragma once

#include <atomic>
#include <cstdint>

#include "ipxnet/IpxAddress.h"
#include "sap/SapPacket.h"

class ByteQueue;
class IpxSocket;

// The process's one socket on the SAP socket 0x452, with a queue of received
// datagrams that readPacket takes apart item by item and a queue of datagrams
// to send that writePacket fills; pump moves one datagram each way. Used by
// one thread only (the SAP worker), apart from open, closeSocket and
// pendingOutput.
class SapEndpoint {
  public:
    // ntFamily: the stack delivers the IPX length field most significant byte
    // first and needs broadcast reception switched on.
    explicit SapEndpoint(bool ntFamily = true);
    ~SapEndpoint();
    SapEndpoint(const SapEndpoint&) = delete;
    SapEndpoint& operator=(const SapEndpoint&) = delete;

    // 0, or -1 when the socket cannot be created, bound or set up.
    int open();
    // The next SAP item of the received datagrams; false when there is none.
    bool readPacket(SapPacket* item);
    // Queues the item as one datagram to item.peer's network and node, socket
    // 0x452. False (nothing queued) for an operation other than 1-4; an item
    // that finds the send queue full is dropped, and true is returned, as for
    // a datagram lost on the wire.
    bool writePacket(const SapPacket& item);
    // At most one datagram in and one out.
    void pump();
    // Something for the next pass at once: items not yet read, a datagram
    // that may be taken, or one to send that the network has not refused.
    bool hasWork();
    // The last send was refused (no room, or no address yet).
    bool sendRefused() const { return refused; }
    int closeSocket();

    // Takes one datagram as the socket delivers it (IPX header first), as
    // pump does after a receive. False, and nothing kept, when it is not one
    // readPacket could read whole.
    bool deliver(const uint8_t* data, int length);
    // Bytes waiting in the send queue; safe to read from another thread.
    int pendingOutput() const { return sendBacklog.load(std::memory_order_acquire); }
    // The queued datagrams, each a 30-byte header area and its payload.
    const ByteQueue* sendQueueView() const { return sendQueue; }
    // Absent before open.
    IpxSocket* ipxSocket() const { return socket; }

  private:
    bool admit(int length);
    void receiveOne();
    void sendOne();
    void noteBacklog();
    bool readQuery(int at, SapPacket* item);
    bool readEntry(int at, SapPacket* item);

    const bool ntFamily;
    uint8_t defaultNetwork[4] = {};
    uint8_t defaultNode[6] = {};
    int32_t remaining = 0;
    IpxAddress source;
    uint16_t operation = 0;
    ByteQueue* receiveQueue = nullptr;
    ByteQueue* sendQueue = nullptr;
    IpxSocket* socket = nullptr;
    std::atomic<int> sendBacklog{0};
    bool refused = false;
};
