#pragma once

#include <cstdint>
#include <memory>

#include "core/Clock.h"
#include "ipxnet/IpxAddress.h"

class IpxNetwork;
class Wakeup;
class IpxPort;

// One non-blocking IPX datagram socket on the process's IPX network. Users
// poll first and act only on what the poll reported. Every send goes to the
// peer set with setPeer.
//
// Contract (results exactly as below); the private state is the network
// layer's business.
class IpxSocket {
  public:
    IpxSocket();
    ~IpxSocket();
    IpxSocket(const IpxSocket&) = delete;
    IpxSocket& operator=(const IpxSocket&) = delete;

    // 0 = a dynamic socket number (unique in the process, 0x4000-0x7FFF);
    // non-zero = that number, with address reuse. 0 or -1.
    int open(uint16_t socketNumber);
    int close();
    // Bits 1 readable, 2 writable, 4 exception; -1 when the socket could not
    // be created (callers read that as all bits).
    int poll();
    // Readable whenever a datagram may have arrived since the last
    // clearArrivals(): the owner's wait watches it while poll() shows
    // nothing to read. -1 while the socket is not open.
    int arrivalHandle() const;
    void clearArrivals();
    // The wait of a worker that serves one socket: until a datagram may
    // have arrived on it, the owner's wake-up fires, or the deadline. Each
    // handle is cleared only when it fired: reading one that did not is a
    // system call on every round trip for nothing. A socket that is not
    // there (nullptr) only waits for the other two.
    static void waitFor(IpxSocket* socket, Wakeup& wakeup, Clock::time_point deadline,
                        Clock::time_point now);
    // One datagram: its byte count, 0 when none waits, -1 on any other error
    // (a datagram larger than size among them).
    int receive(uint8_t* buffer, int size, IpxAddress* sender);
    // One datagram to the peer: its byte count, 0 when it would block, -1 on
    // any other error (the broadcast node without setBroadcast among them).
    int send(const uint8_t* data, int length);
    int setPeer(const uint8_t network[4], const uint8_t node[6], uint16_t socketNumber);
    // Zeros before the network has an address.
    void getOwnAddress(uint8_t network[4], uint8_t node[6]);
    int setReceiveHeader(bool on);
    int setBroadcast(bool on);
    int setReceiveBroadcast(bool on);

  private:
    // The network this socket was opened on; it outlives a ProcessNetwork::stop that
    // happens while the socket is still open, which then only fails.
    std::shared_ptr<IpxNetwork> network;
    std::shared_ptr<IpxPort> port;
    IpxAddress peer;
};
