/*
 * Gives tests loopback ports and a TCP client whose reads wait against deadlines. Arriving bytes
 * take one path: receiveSome appends them to pending, and the read methods cut their answer off
 * its front through take, so a surplus carries over to the next read. The eof flag ends the
 * waiting early once the stream is over. httpGet runs the whole path once: connect, send, read
 * until the peer closes, split the answer.
 */
#include "support/Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

uint16_t freePort(int type) {
    int s = ::socket(AF_INET, type, 0);
    if (s < 0) {
        return 0;
    }
    uint16_t port = bindLoopback(s);
    ::close(s);
    return port;
}

int millisUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // poll takes a negative timeout as no limit, so a deadline already past has to become 0, an
    // immediate check.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

uint16_t bindLoopback(int fd) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0 here, which makes the system choose one; getsockname then writes
    // the choice back into addr.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

uint16_t freeTcpPort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Address reuse has to be set before bindLoopback binds, because bind decides by it whether
    // the port can be shared.
    if (s < 0 || ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return 0;
    }
    // Left open on purpose until the test process ends: that is the
    // reservation. CLOEXEC keeps it out of the programs the test starts.
    return bindLoopback(s);
}

uint16_t freeUdpPort() {
    return freePort(SOCK_DGRAM);
}

TcpClient::~TcpClient() {
    close();
}

void TcpClient::close() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool TcpClient::connect(uint16_t port, std::chrono::milliseconds timeout, const std::string& host) {
    // close() leaves eof and pending as they are, so the remains of an earlier connection are
    // dropped here; otherwise the next read would return them.
    close();
    eof = false;
    pending.clear();
    sockaddr_storage addr{};
    socklen_t length = 0;
    if (host.find(':') != std::string::npos) {
        auto& six = reinterpret_cast<sockaddr_in6&>(addr);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(port);
        length = sizeof six;
        if (::inet_pton(AF_INET6, host.c_str(), &six.sin6_addr) != 1) {
            return false;
        }
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(addr);
        four.sin_family = AF_INET;
        four.sin_port = htons(port);
        length = sizeof four;
        if (::inet_pton(AF_INET, host.c_str(), &four.sin_addr) != 1) {
            return false;
        }
    }
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Each attempt gets a new socket, since one whose connect failed can't portably be used
        // again. A failed source bind ends the call at once, while a failed connect is retried.
        // The deadline is checked only after a failure, so a zero timeout still gets one try.
        fd = ::socket(addr.ss_family, SOCK_STREAM, 0);
        if (!bindSource()) {
            close();
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) {
            return true;
        }
        close();
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TcpClient::bindSource() {
    if (source.empty()) {
        return true;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    return ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
           ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
}

bool hasIpv6Loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool TcpClient::send(const std::string& bytes) {
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        // One call may accept only part of the bytes, so done advances by what was taken.
        // MSG_NOSIGNAL turns a vanished peer into a failed call instead of a SIGPIPE that would
        // end the test process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return fd >= 0;
}

bool TcpClient::receiveSome(Clock::time_point deadline) {
    if (fd < 0) {
        eof = true;  // nothing more can come
    }
    if (eof) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, millisUntil(deadline)) <= 0) {
        return false;
    }
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // End of stream (0) and an error (-1) both set eof for good; the poll timeout above leaves it
    // clear, so a later read can go on.
    if (n <= 0) {
        eof = true;
        return false;
    }
    pending.append(chunk, static_cast<size_t>(n));
    return true;
}

std::string TcpClient::take(size_t n) {
    std::string out = pending.substr(0, n);
    pending.erase(0, n);
    return out;
}

std::string TcpClient::readUntil(const std::string& marker, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        size_t at = pending.find(marker);
        if (at != std::string::npos) {
            // With pending "OK;next" and marker ";", at is 2, so take(3) returns "OK;" and leaves
            // "next".
            return take(at + marker.size());
        }
        // False alone doesn't end the read: a signal can interrupt poll, or less than a
        // millisecond was left and was cut to 0.
        if (!receiveSome(deadline) && (eof || Clock::now() >= deadline)) {
            return take(pending.size());
        }
    }
}

std::string TcpClient::readBytes(size_t n, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (pending.size() < n) {
        if (!receiveSome(deadline) && (eof || Clock::now() >= deadline)) {
            break;
        }
    }
    return take(n);
}

std::string TcpClient::readUntilClosed(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!eof && Clock::now() < deadline) {
        receiveSome(deadline);
    }
    return take(pending.size());
}

std::string httpGet(uint16_t port, const std::string& path) {
    using namespace std::chrono_literals;
    TcpClient http;
    if (!http.connect(port, 10s)) {
        return "";
    }
    http.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string answer = http.readUntilClosed(10s);
    size_t body = answer.find("\r\n\r\n");
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || body == std::string::npos) {
        return "";
    }
    return answer.substr(body + 4);
}
