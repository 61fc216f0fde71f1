/*
 * Serves the host line logic over loopback TCP, as a process of its own. run() opens the listener,
 * announces its port and gives each accepted connection a detached thread, which owns the socket
 * and its LineSession until the peer leaves.
 */
#include "DirectServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "LineSession.h"

namespace {

// As many as the largest load the harness puts on, with room to spare.
constexpr int kBacklog = 128;

// A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer into
// a false result; SIGPIPE would by default end the process and every other line with it.
bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void serve(int fd, int line) {
    LineSession session(line);
    uint8_t buffer[16 * 1024];
    std::string out = session.banner();
    // The banner goes out first, then each reply. An empty reply counts as sent, so input that
    // produces no output simply leads to the next read.
    while (sendAll(fd, out)) {
        out.clear();
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        session.feed(buffer, static_cast<int>(n), out);
    }
    ::close(fd);
}

int listenLoopback() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is still zero at bind, which lets the system choose; getsockname then fills in the
    // real one.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, kBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return -1;
    }
    std::printf("port %d\n", ntohs(addr.sin_port));
    // Standard output is fully buffered when it is a file or pipe, so without the flush a waiting
    // parent would not see the port.
    std::fflush(stdout);
    return fd;
}

}  // namespace

namespace DirectServer {

int run() {
    int listener = listenLoopback();
    if (listener < 0) {
        std::perror("direct server");
        return 1;
    }
    for (int line = 1;; line++) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            std::perror("accept");
            return 1;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread(serve, fd, line).detach();
    }
}

}  // namespace DirectServer
