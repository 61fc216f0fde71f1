#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Ports on 127.0.0.1 that were free a moment ago: a socket is bound to port
// 0, the port the system picked is read back, and the socket is closed. Each
// test takes its own, so `ctest -j` can run tests side by side.
uint16_t freeTcpPort();
uint16_t freeUdpPort();
// Binds the socket to 127.0.0.1 on a port the system picks: that port, or
// 0 when the bind fails.
uint16_t bindLoopback(int fd);

// A small blocking TCP client for tests; every call has a deadline. Bytes
// that arrive beyond what a read asked for are kept for the next read.
class TcpClient {
  public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Retries refused connections until the timeout, so a test can connect
    // to a server that is still starting up.
    bool connect(uint16_t port, std::chrono::milliseconds timeout,
                 const std::string& host = "127.0.0.1");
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

    int fd = -1;
    bool eof = false;
    std::string pending;
};
