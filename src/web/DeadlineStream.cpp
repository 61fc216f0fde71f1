/*
 * Gives the HTTP library a socket whose reads and writes first pass through waitFor, which asks
 * the deadline how long poll may last. read refills the buffer with one recv once it is used up,
 * and hands out the bytes between taken and buffered. Each refill shrinks the budget, and nothing
 * here extends the deadline, so both hold for the whole connection.
 */
#include "web/DeadlineStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    ip = text;
}

}  // namespace

DeadlineStream::DeadlineStream(int socketFd, ConnectionDeadline connectionDeadline,
                               size_t maxBytesIn)
    : fd(socketFd), deadline(connectionDeadline), budget(maxBytesIn) {}

int64_t DeadlineStream::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool DeadlineStream::waitFor(short events) const {
    int wait = deadline.waitMillis(nowMs());
    // poll would take a negative wait as no limit, and a wait of 0 means the lifetime is over.
    if (wait <= 0) {
        return false;
    }
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, wait);
    // A hang-up or an error counts as ready, so that the recv or send that follows reports it.
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

bool DeadlineStream::is_readable() const {
    // Bytes already received need no wait, even past the deadline.
    return taken < buffered || waitFor(POLLIN);
}

bool DeadlineStream::is_writable() const {
    return waitFor(POLLOUT);
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
    if (taken == buffered) {
        // A spent budget fails just as a time-out does.
        if (budget == 0 || !waitFor(POLLIN)) {
            return -1;
        }
        // The budget caps the receive itself: with 100 bytes left, at most 100 are taken, however
        // many are waiting.
        ssize_t n = ::recv(fd, buffer.data(), std::min(buffer.size(), budget), 0);
        if (n <= 0) {
            // 0 tells the library that the peer closed its side.
            return n < 0 ? -1 : 0;
        }
        buffered = static_cast<size_t>(n);
        budget -= buffered;
        taken = 0;
    }
    size_t n = std::min(size, buffered - taken);
    std::memcpy(ptr, buffer.data() + taken, n);
    taken += n;
    return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    if (!waitFor(POLLOUT)) {
        return -1;
    }
    // A client that hung up must not end the process with SIGPIPE, nor a
    // full socket buffer hold the writer past the deadline.
    ssize_t n = ::send(fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        // Ready yet full after all: the library asks again, and the next
        // wait is still bounded.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    return n;
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    port = 0;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, ip, port);
    }
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    port = 0;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, ip, port);
    }
}
