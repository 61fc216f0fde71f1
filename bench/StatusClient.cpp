/*
 * Fetches pages over one kept HTTP connection and times each exchange. A GET goes out, bytes
 * gather in a buffer until the header and then the announced body are there, and exactly that
 * answer is cut off the front. A connection lost before the whole header came is replaced once; a
 * loss after that, or a silence of 10 s, throws.
 */
#include "StatusClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "BenchFailure.h"

namespace {

constexpr int kReplyTimeoutMs = 10000;

}  // namespace

StatusClient::~StatusClient() {
    closeNow();
}

void StatusClient::connectNow() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        throw BenchFailure("cannot connect to the web status on port " + std::to_string(port));
    }
}

void StatusClient::closeNow() {
    if (fd >= 0) {
        ::close(fd);
    }
    fd = -1;
    // Bytes left from the old connection must not be taken for the start of the next answer.
    pending.clear();
}

bool StatusClient::readMore() {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, kReplyTimeoutMs) <= 0) {
        throw BenchFailure("the web status did not answer within 10 s");
    }
    char buffer[16384];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // End of stream and a receive error look the same here; the caller decides whether that means
    // a retry or a failure.
    if (n <= 0) {
        return false;
    }
    pending.append(buffer, static_cast<size_t>(n));
    return true;
}

// False when the kept connection turned out closed before any answer.
bool StatusClient::tryGet(const std::string& path, std::string& body) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return false;
    }
    size_t head = std::string::npos;
    while ((head = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore()) {
            return false;
        }
    }
    if (pending.rfind("HTTP/1.1 200 ", 0) != 0) {
        throw BenchFailure("the web status answered: " + pending.substr(0, pending.find("\r\n")));
    }
    size_t at = pending.find("Content-Length: ");
    // A match behind the header's end is body text and does not count.
    if (at == std::string::npos || at > head) {
        throw BenchFailure("the web status answered without a Content-Length");
    }
    // 16 is the length of "Content-Length: ".
    size_t length = std::strtoul(pending.c_str() + at + 16, nullptr, 10);
    // With the blank line found at 60 and a length of 100, the answer is whole at 60 + 4 + 100 =
    // 164 bytes.
    while (pending.size() < head + 4 + length) {
        if (!readMore()) {
            throw BenchFailure("the web status closed in the middle of an answer");
        }
    }
    body = pending.substr(head + 4, length);
    pending.erase(0, head + 4 + length);
    return true;
}

std::string StatusClient::get(const std::string& path, double* us) {
    std::string body;
    // The second attempt always runs on a fresh connection, since a failed one is closed below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd < 0) {
            connectNow();
        }
        // Taken after connecting, and anew for each attempt, so neither the connect nor a failed
        // try counts.
        auto start = std::chrono::steady_clock::now();
        if (tryGet(path, body)) {
            if (us) {
                *us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                                start)
                          .count();
            }
            return body;
        }
        closeNow();
    }
    throw BenchFailure("the web status closed two connections without answering");
}
