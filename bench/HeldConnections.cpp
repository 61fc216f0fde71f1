#include "HeldConnections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "BenchFailure.h"

namespace {

const std::string kHead = "GET /status.json HTTP/1.1\r\nX-Slow: ";

// Closed by the server: readable with nothing left to read (or an answer,
// which for these requests is only ever a refusal).
bool closedByServer(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

}  // namespace

HeldConnections::HeldConnections(uint16_t serverPort, int count, std::chrono::milliseconds between)
    : port(serverPort), pause(between) {
    for (int i = 0; i < count; ++i) {
        int fd = open();
        if (fd < 0) {
            for (int opened : fds) {
                ::close(opened);
            }
            throw BenchFailure("cannot open " + std::to_string(count) +
                               " connections to the web status");
        }
        fds.push_back(fd);
    }
    sent.assign(fds.size(), 0);
    driver = std::thread([this] { run(); });
}

HeldConnections::~HeldConnections() {
    stopping = true;
    driver.join();
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Non-blocking, so that a full backlog never stalls the crowd's driver.
int HeldConnections::open() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void HeldConnections::pass() {
    for (size_t i = 0; i < fds.size(); ++i) {
        int& fd = fds[i];
        if (fd < 0 || closedByServer(fd)) {
            if (fd >= 0) {
                ::close(fd);
            }
            fd = open();
            sent[i] = 0;
            reopenings++;
            continue;
        }
        if (i % 2 == 1) {
            char byte = sent[i] < kHead.size() ? kHead[sent[i]] : 'a';
            if (::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                sent[i]++;
            }
        }
    }
}

void HeldConnections::run() {
    while (!stopping) {
        pass();
        passCount++;
        std::this_thread::sleep_for(pause);
    }
}
