#include "ipxnet/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

sockaddr_in toSockaddr(const UdpEndpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.ip);
    address.sin_port = htons(endpoint.port);
    return address;
}

UdpEndpoint fromSockaddr(const sockaddr_in& address) {
    return UdpEndpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Room for the frames that arrive while the network's thread is held up.
// Linux charges each small datagram about 800 bytes of the buffer, so the
// default (208 KiB) holds only 256 frames: 96 circuits each with a DATA and
// an ACK in flight both ways come close to that, and under load frames were
// lost, each stalling its circuit for good (CIRX never sends twice). 4 MiB
// holds about 5,000; without CAP_NET_ADMIN the system caps it at
// net.core.rmem_max, which an operator of a busy gateway should raise.
constexpr int kReceiveBuffer = 4 << 20;

}  // namespace

UdpSocket::~UdpSocket() {
    close();
}

int UdpSocket::open(const UdpEndpoint& local) {
    close();
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = toSockaddr(local);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int saved = errno;
        close();
        errno = saved;
        return -1;
    }
    // Best effort: a smaller buffer still works, it only loses more. With
    // the right to (CAP_NET_ADMIN) the size is had past net.core.rmem_max.
    int size = kReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return 0;
}

void UdpSocket::close() {
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
}

UdpEndpoint UdpSocket::localEndpoint() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return UdpEndpoint{};
    }
    return fromSockaddr(address);
}

int UdpSocket::connect(const UdpEndpoint& peer) {
    sockaddr_in address = toSockaddr(peer);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

bool UdpSocket::wait(int milliseconds) {
    return wakeup.waitBeside(fd, milliseconds);
}

void UdpSocket::wake() {
    wakeup.signal();
}

// Real time, not the program's clock: the watch is bounded in what it
// costs, and a test's clock that stands still must not hold it for ever.
bool UdpSocket::watch(std::chrono::microseconds span) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeup.handle(), POLLIN, 0}};
    auto until = std::chrono::steady_clock::now() + span;
    do {
        if (::poll(fds, 2, 0) > 0) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

long UdpSocket::receive(uint8_t* buffer, size_t size, UdpEndpoint& from, bool& truncated) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    msghdr message{};
    iovec part{buffer, size};
    message.msg_name = &address;
    message.msg_namelen = length;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t n = ::recvmsg(fd, &message, 0);
    if (n < 0) {
        return wouldBlock() ? 0 : -1;
    }
    truncated = (message.msg_flags & MSG_TRUNC) != 0;
    from = fromSockaddr(address);
    return n;
}

long UdpSocket::send(const uint8_t* data, size_t size, const UdpEndpoint& to) {
    sockaddr_in address = toSockaddr(to);
    ssize_t n = ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                         sizeof address);
    if (n < 0) {
        return wouldBlock() ? 0 : -1;
    }
    return n;
}

bool isUnreachable(int error) {
    return error == ECONNREFUSED || error == EHOSTUNREACH;
}

bool parseIpv4(const char* text, uint32_t& ip) {
    in_addr address{};
    if (::inet_pton(AF_INET, text, &address) != 1) {
        return false;
    }
    ip = ntohl(address.s_addr);
    return true;
}

bool resolveIpv4(const char* name, uint32_t& ip) {
    if (parseIpv4(name, ip)) {
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    ip = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return true;
}
