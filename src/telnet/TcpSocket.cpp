#include "telnet/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// An IPv4 caller of a dual-stack listener arrives as ::ffff:a.b.c.d; it is
// kept as the plain IPv4 address it is, so that it shows, logs and looks up
// exactly as on an IPv4 listener.
void unmapIpv4(sockaddr_storage& address, socklen_t& length) {
    if (address.ss_family != AF_INET6) {
        return;
    }
    const auto& six = reinterpret_cast<const sockaddr_in6&>(address);
    if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) {
        return;
    }
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = six.sin6_port;
    std::memcpy(&four.sin_addr, &six.sin6_addr.s6_addr[12], 4);
    address = sockaddr_storage{};
    std::memcpy(&address, &four, sizeof four);
    length = sizeof four;
}

}  // namespace

#include "core/Trace.h"

TcpSocket::~TcpSocket() {
    close();
}

// The address to bind in peer, or false with the reason.
bool TcpSocket::parseAddress(const char* addressText, int port) {
    peer = sockaddr_storage{};
    if (port < 0 || port > 65535) {
        return fail("port out of range");
    }
    if (addressText == nullptr || std::strchr(addressText, ':') == nullptr) {
        sockaddr_in four{};
        four.sin_family = AF_INET;
        four.sin_port = htons(static_cast<uint16_t>(port));
        four.sin_addr.s_addr = htonl(INADDR_ANY);
        // inet_aton reads every form a configured address may take
        // ("127.1", octal and hex parts) as the classic conversion does.
        if (addressText && inet_aton(addressText, &four.sin_addr) == 0) {
            return fail("not an IPv4 or IPv6 address");
        }
        std::memcpy(&peer, &four, sizeof four);
        peerLength = sizeof four;
        return true;
    }
    // getaddrinfo takes a zone ("fe80::1%eth0") where inet_pton does not.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(addressText, service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return fail("not an IPv4 or IPv6 address");
    }
    std::memcpy(&peer, found->ai_addr, found->ai_addrlen);
    peerLength = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

bool TcpSocket::fail(const std::string& why) {
    reason = why;
    return false;
}

int TcpSocket::bind(const char* addressText, int port) {
    reason.clear();
    bool ok = parseAddress(addressText, port);
    if (ok) {
        handle = ::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = handle >= 0 || fail(std::strerror(errno));
    }
    if (ok) {
        // Linux refuses a second live listener on the port even with this
        // set; it only lets a restarted gateway bind while old calls sit
        // in TIME_WAIT.
        int one = 1;
        ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (peer.ss_family == AF_INET6) {
            // "::" takes IPv4 callers too, whatever the system's default
            // (net.ipv6.bindv6only); a particular address is IPv6 alone.
            const auto& six = reinterpret_cast<const sockaddr_in6&>(peer);
            int only = IN6_IS_ADDR_UNSPECIFIED(&six.sin6_addr) ? 0 : 1;
            ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        }
        ok = ::bind(handle, reinterpret_cast<const sockaddr*>(&peer), peerLength) == 0 ||
             fail(std::strerror(errno));
    }
    if (!ok) {
        trace("bind failed\n");
        return -1;
    }
    return 0;
}

int TcpSocket::listen(int backlog) {
    if (::listen(handle, backlog) < 0) {
        reason = std::strerror(errno);
        trace("listen failed\n");
        return -1;
    }
    // A poll that fails reports every bit; accept must then find nobody
    // waiting at once, not hold the main loop until the next caller.
    int flags = fcntl(handle, F_GETFL);
    if (flags >= 0) {
        fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    }
    return 0;
}

int TcpSocket::poll() const {
    pollfd entry{handle, POLLIN | POLLOUT, 0};
    int n = ::poll(&entry, 1, 0);
    if (n < 0) {
        return kReadable | kWritable | kError;
    }
    int bits = 0;
    if (entry.revents & (POLLIN | POLLHUP)) {
        bits |= kReadable;
    }
    if (entry.revents & POLLOUT) {
        bits |= kWritable;
    }
    if (entry.revents & (POLLERR | POLLNVAL)) {
        bits |= kError;
    }
    return bits;
}

TcpSocket* TcpSocket::accept() {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd = ::accept4(handle, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    unmapIpv4(from, length);
    // The connection's output queue already gathers what arrives while a
    // send is under way, and each send hands over all of it. Nagle's wait
    // would only hold a burst's last piece back until the caller's delayed
    // ACK, some 40 ms, and an echo behind it.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto* connection = new TcpSocket();
    connection->handle = fd;
    connection->peer = from;
    connection->peerLength = length;
    return connection;
}

int TcpSocket::receive(uint8_t* buffer, int length) {
    return static_cast<int>(::recv(handle, buffer, static_cast<size_t>(length), MSG_DONTWAIT));
}

int TcpSocket::send(const uint8_t* data, int length) {
    ssize_t n = ::send(handle, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
        return static_cast<int>(n);
    }
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

void TcpSocket::close() {
    if (handle >= 0) {
        ::close(handle);
        handle = -1;
    }
}

int TcpSocket::release() {
    int fd = handle;
    handle = -1;
    return fd;
}

int TcpSocket::localPort() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return -1;
    }
    if (local.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

std::string TcpSocket::text(const sockaddr_storage& address) {
    char out[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (address.ss_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    } else if (address.ss_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    }
    if (bytes == nullptr || inet_ntop(address.ss_family, bytes, out, sizeof out) == nullptr) {
        return "";
    }
    return out;
}
