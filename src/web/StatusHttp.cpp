#include "web/StatusHttp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "web/ConnectionGate.h"
#include "web/DeadlineStream.h"

StatusHttp::StatusHttp(const Limits& chosen) : limits(chosen) {
    new_task_queue = [this] { return new ConnectionGate(limits.workers); };
    // The library's default adds SO_REUSEPORT, with which a second gateway
    // on the same port would bind as well and take half the requests; a
    // port in use must fail instead.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Only for what the answers' Keep-Alive header tells the client.
    set_keep_alive_max_count(static_cast<size_t>(limits.maxRequests));
    set_keep_alive_timeout(limits.idleMs / 1000);
}

bool StatusHttp::process_and_close_socket(socket_t sock) {
    if (ConnectionGate::rejecting()) {
        turnAway(sock);
    } else if (track(sock)) {
        serve(sock);
        untrack(sock);
    } else {
        turnAway(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

void StatusHttp::serve(socket_t sock) {
    // The library writes an answer's head and body apart; with Nagle's
    // algorithm the body would wait for the client's delayed ACK (40 ms).
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    DeadlineStream stream(
        sock, ConnectionDeadline(DeadlineStream::nowMs(), limits.lifetimeMs, limits.idleMs),
        limits.maxBytesIn);
    bool closed = false;
    for (int left = limits.maxRequests; left > 0 && !closed && stream.is_readable(); --left) {
        if (!process_request(stream, left == 1, closed, nullptr)) {
            return;
        }
    }
}

// On the accepting thread: never waits for the client.
void StatusHttp::turnAway(socket_t sock) {
    static const char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    (void)::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// IPv4 as its IPv4-mapped IPv6 form, so that a dual-stack listener counts
// an IPv4 client once whichever way it arrives; all zeros when unknown, so
// that clients of no known address share one share.
StatusHttp::Address StatusHttp::peerOf(socket_t sock) {
    Address address{};
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return address;
    }
    if (peer.ss_family == AF_INET) {
        address[10] = 0xFF;
        address[11] = 0xFF;
        std::memcpy(address.data() + 12, &reinterpret_cast<sockaddr_in&>(peer).sin_addr, 4);
    } else if (peer.ss_family == AF_INET6) {
        std::memcpy(address.data(), &reinterpret_cast<sockaddr_in6&>(peer).sin6_addr, 16);
    }
    return address;
}

// The address is read before the lock is taken: no system call under it.
bool StatusHttp::track(socket_t sock) {
    Address from = peerOf(sock);
    std::lock_guard<std::mutex> hold(lock);
    auto same = [&](const Connection& c) { return c.from == from; };
    if (cutting || std::count_if(open.begin(), open.end(), same) >= limits.perAddress) {
        return false;
    }
    open.push_back({sock, from});
    return true;
}

// Before the socket is closed, so cutConnections never reaches a number
// that the system has handed out again.
void StatusHttp::untrack(socket_t sock) {
    std::lock_guard<std::mutex> hold(lock);
    open.erase(std::remove_if(open.begin(), open.end(),
                              [&](const Connection& c) { return c.sock == sock; }),
               open.end());
}

void StatusHttp::cutConnections() {
    std::lock_guard<std::mutex> hold(lock);
    cutting = true;
    for (const Connection& c : open) {
        ::shutdown(c.sock, SHUT_RDWR);
    }
}
