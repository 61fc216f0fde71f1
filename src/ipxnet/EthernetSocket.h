#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Wakeup.h"

// The one place where the IPX network touches a real Ethernet: an AF_PACKET
// socket on one interface (it needs CAP_NET_RAW), with a wake-up handle like
// UdpSocket's, so the thread that waits on it can be told to stop at once.
// A kernel filter lets through only what may be IPX (type 0x8137 and 802.3
// lengths), so a busy LAN's IP traffic never reaches user space.
class EthernetSocket {
  public:
    EthernetSocket() = default;
    ~EthernetSocket();
    EthernetSocket(const EthernetSocket&) = delete;
    EthernetSocket& operator=(const EthernetSocket&) = delete;

    // 0, or -1 with `error` telling why (no such interface, not Ethernet,
    // no CAP_NET_RAW).
    int open(const std::string& interfaceName, std::string& error);
    void close();
    bool isOpen() const { return fd >= 0; }
    // The interface's own address: this node's number on the LAN.
    const uint8_t* mac() const { return address; }

    // Has the interface's filter pass frames for `node` as well as for our
    // own address (a bridged station's), without going promiscuous where
    // the card has room for it. False when the system refused.
    bool join(const uint8_t node[6]);
    void leave(const uint8_t node[6]);
    // The last resort when join() is refused: every frame on the wire, for
    // as long as this socket lives (the system undoes it when it closes,
    // even after a crash, unlike setting the interface's flag).
    bool promiscuous();

    bool wait(int milliseconds);
    void wake();

    // One frame: its size, 0 when none waits (or it was one of our own
    // going out), -1 on an error. A frame larger than `size` is cut short;
    // `truncated` says so.
    long receive(uint8_t* buffer, size_t size, bool& truncated);
    // The byte count, 0 when the system would block, -1 on an error.
    long send(const uint8_t* frame, size_t size);

  private:
    bool membership(int option, const uint8_t node[6]);

    int fd = -1;
    Wakeup wakeup;
    int interfaceIndex = 0;
    uint8_t address[6] = {};
};
