#pragma once

#include <netinet/in.h>

#include <cstdint>

// One IPv4 TCP socket: the Gateway's listener or one accepted caller. The
// only place where the telnet side makes socket system calls. Users poll
// first and act only on what the poll reported, so nobody blocks in accept
// or receive; send never blocks either.
class TcpSocket {
  public:
    // Poll bits, shared with every other socket wrapper of the system.
    static constexpr int kReadable = 1;
    static constexpr int kWritable = 2;
    static constexpr int kError = 4;

    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Creates the socket and binds it to the dotted IPv4 address (nullptr:
    // every local interface) and port. Prints "bind failed\n" on failure;
    // the handle then stays open until close().
    int bind(const char* addressText, int port);
    int listen(int backlog);
    // Zero-wait check: kReadable, kWritable, kError bits; 0 when idle; all
    // bits when the check itself fails, so a dead socket ends its user.
    int poll() const;
    // One waiting connection, or nullptr.
    TcpSocket* accept();
    // Byte count, 0 when the peer has closed, below 0 on error.
    int receive(uint8_t* buffer, int length);
    // Bytes the system took now (0 when it has no room), -1 on error.
    int send(const uint8_t* data, int length);
    void close();

    bool isOpen() const { return handle >= 0; }
    // For the listener the bound address, for a connection the caller's.
    const sockaddr_in& address() const { return peer; }
    // The port actually bound (useful after binding port 0).
    int localPort() const;

  private:
    int handle = -1;
    sockaddr_in peer{};
};
