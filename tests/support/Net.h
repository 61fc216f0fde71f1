#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// A TCP port on 127.0.0.1 for a program under test to listen on, reserved
// for the rest of this test process: a socket with address reuse stays
// bound to it (never listening), so the system hands it to nobody else,
// neither as another test's free port nor as the local port of an
// outgoing connection, while vant, which binds with address reuse too, can
// still take it. A port picked and let go, then bound by the program a
// moment later, was sometimes taken in between under `ctest -j`.
uint16_t freeTcpPort();
// A UDP port on 127.0.0.1 that was free a moment ago (bound to port 0, read
// back, closed). Only for peers that can't be told to bind port 0 and say
// which port they got (DOSBox), or for a port where nothing may listen yet;
// vant's and zelbhost's hubs take port 0 and say theirs (hubPortOf).
uint16_t freeUdpPort();
// Binds the socket to 127.0.0.1 on a port the system picks: that port, or
// 0 when the bind fails.
uint16_t bindLoopback(int fd);
// True when this machine has the IPv6 loopback (::1) to bind to; the IPv6
// tests skip where it has none (a container without IPv6).
bool hasIpv6Loopback();

// A small blocking TCP client for tests; every call has a deadline. Bytes
// that arrive beyond what a read asked for are kept for the next read.
class TcpClient {
  public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Retries refused connections until the timeout, so a test can connect
    // to a server that is still starting up. `host` is an IPv4 or IPv6
    // address text.
    bool connect(uint16_t port, std::chrono::milliseconds timeout,
                 const std::string& host = "127.0.0.1");
    // Connections from here on come from this local IPv4 address, as from
    // another machine: all of 127.0.0.0/8 is the loopback's.
    void setSource(const std::string& ipv4) { source = ipv4; }
    bool send(const std::string& bytes);
    // Everything up to and including the first `marker`. On timeout or end
    // of stream: everything received so far, without the marker.
    std::string readUntil(const std::string& marker, std::chrono::milliseconds timeout);
    // Exactly n bytes, or fewer on timeout or end of stream.
    std::string readBytes(size_t n, std::chrono::milliseconds timeout);
    // Everything until the peer closes the connection (check closedByPeer).
    std::string readUntilClosed(std::chrono::milliseconds timeout);
    // True once a read has seen the end of the stream (or a reset).
    bool closedByPeer() const { return eof; }
    void close();
    bool isOpen() const { return fd >= 0; }

  private:
    // Receives once into `pending`, waiting at most until the deadline.
    bool receiveSome(std::chrono::steady_clock::time_point deadline);
    std::string take(size_t n);
    bool bindSource();

    int fd = -1;
    bool eof = false;
    std::string pending;
    std::string source;
};

// The body of a GET of `path` from an HTTP server on 127.0.0.1, or "" when
// there was no whole "200 OK" answer within the deadline.
std::string httpGet(uint16_t port, const std::string& path);
