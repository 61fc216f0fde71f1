#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/Wakeup.h"
#include "ipxnet/UdpEndpoint.h"

// The one place where the IPX network touches the system: a non-blocking
// IPv4 UDP socket with a wake-up handle, so that the network's thread can
// wait for datagrams and still be told to stop at once.
class UdpSocket {
  public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to `local` (port 0: any free port). 0 or -1 with errno set.
    int open(const UdpEndpoint& local);
    void close();
    bool isOpen() const { return fd >= 0; }
    // The address actually bound (the port the system picked for port 0).
    UdpEndpoint localEndpoint() const;
    // Talks to `peer` alone from now on: the system then drops datagrams
    // from anyone else, and reports an ICMP error from the peer (port or
    // host unreachable) on the next send or receive. 0 or -1 with errno set.
    int connect(const UdpEndpoint& peer);

    // Waits at most `milliseconds` for a datagram or a wake(); true when a
    // datagram may be waiting.
    bool wait(int milliseconds);
    // Ends a wait() in progress, or makes the next one return at once.
    void wake();
    // Looks for a datagram or a wake() without sleeping, for at most `span`
    // of real time; true once one is there.
    bool watch(std::chrono::microseconds span);

    // One datagram: its size, 0 when none waits, -1 on an error (errno
    // set; see isUnreachable). A datagram larger than `size` is cut short;
    // `truncated` says so.
    long receive(uint8_t* buffer, size_t size, UdpEndpoint& from, bool& truncated);
    // The byte count, 0 when the system would block, -1 on an error (errno
    // set).
    long send(const uint8_t* data, size_t size, const UdpEndpoint& to);

  private:
    int fd = -1;
    Wakeup wakeup;
};

// True for the errors a connected socket reports when its peer is gone:
// nothing listens on the peer's port any more, or no route leads to it.
bool isUnreachable(int error);

// Dotted IPv4 text to an address in host order; false when it is not one.
bool parseIpv4(const char* text, uint32_t& ip);
// Name or dotted text to an IPv4 address; may wait on the resolver.
bool resolveIpv4(const char* name, uint32_t& ip);
