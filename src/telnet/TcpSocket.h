#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

// One TCP socket, IPv4 or IPv6: the Gateway's listener or one accepted
// caller. The only place where the telnet side makes socket system calls.
// Users poll first and act only on what the poll reported, so nobody blocks
// in accept or receive; send never blocks either.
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

    // Creates the socket and binds it to the address and port. nullptr:
    // every local IPv4 interface. A text with a colon is an IPv6 address
    // ("::" listens dual-stack, IPv4 callers too); any other text is IPv4 in
    // every form the classic conversion takes. Prints "bind failed\n" on
    // failure, with the reason in failure(); the handle then stays open
    // until close().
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
    // Gives the descriptor up to a new owner (a library that closes it
    // itself): this object no longer closes it. -1 when none was open.
    int release();

    bool isOpen() const { return handle >= 0; }
    // For a loop's wait beside its other handles; -1 once closed.
    int descriptor() const { return handle; }
    // For the listener the bound address, for a connection the caller's:
    // a sockaddr_in for IPv4 (also for an IPv4 caller of a dual-stack
    // listener), a sockaddr_in6 for IPv6.
    const sockaddr_storage& address() const { return peer; }
    socklen_t addressLength() const { return peerLength; }
    // The port actually bound (useful after binding port 0).
    int localPort() const;
    // Why the last bind or listen failed, as the system says it.
    const std::string& failure() const { return reason; }

    // An address in its usual text form ("192.0.2.7", "2001:db8::1");
    // empty for anything else.
    static std::string text(const sockaddr_storage& address);

  private:
    bool parseAddress(const char* addressText, int port);
    bool fail(const std::string& why);

    int handle = -1;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    std::string reason;
};
