#include "telnet/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

TcpSocket::~TcpSocket() {
    close();
}

int TcpSocket::bind(const char* addressText, int port) {
    handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    peer = sockaddr_in{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = handle >= 0 && port >= 0 && port <= 65535;
    // inet_aton reads every form a configured address may take ("127.1",
    // octal and hex parts) as the classic conversion does.
    if (ok && addressText) {
        ok = inet_aton(addressText, &peer.sin_addr) != 0;
    }
    // Linux refuses a second live listener on the port even with this set;
    // it only lets a restarted gateway bind while old calls sit in TIME_WAIT.
    int one = 1;
    if (ok) {
        ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ok = ::bind(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    }
    if (!ok) {
        std::printf("bind failed\n");
        return -1;
    }
    return 0;
}

int TcpSocket::listen(int backlog) {
    if (::listen(handle, backlog) < 0) {
        std::printf("listen failed\n");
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
    sockaddr_in from{};
    socklen_t length = sizeof from;
    int fd = ::accept4(handle, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    auto* connection = new TcpSocket();
    connection->handle = fd;
    connection->peer = from;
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

int TcpSocket::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return -1;
    }
    return ntohs(local.sin_port);
}
