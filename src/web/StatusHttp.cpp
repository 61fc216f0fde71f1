#include "web/StatusHttp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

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

bool StatusHttp::track(socket_t sock) {
    std::lock_guard<std::mutex> hold(lock);
    if (cutting) {
        return false;
    }
    open.push_back(sock);
    return true;
}

// Before the socket is closed, so cutConnections never reaches a number
// that the system has handed out again.
void StatusHttp::untrack(socket_t sock) {
    std::lock_guard<std::mutex> hold(lock);
    open.erase(std::remove(open.begin(), open.end(), sock), open.end());
}

void StatusHttp::cutConnections() {
    std::lock_guard<std::mutex> hold(lock);
    cutting = true;
    for (socket_t sock : open) {
        ::shutdown(sock, SHUT_RDWR);
    }
}
