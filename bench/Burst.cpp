/*
 * Times how soon a server speaks to many loopback callers: one thread opens all the sockets, then
 * polls them together until each has a byte waiting or the limit passes.
 */
#include "Burst.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "BenchFailure.h"

BurstResult Burst::run(uint16_t port, int callers, std::chrono::seconds limit) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::vector<pollfd> waits;
    auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < callers; i++) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            for (pollfd& w : waits) {
                ::close(w.fd);
            }
            throw BenchFailure("burst: no socket for caller " + std::to_string(i + 1));
        }
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        waits.push_back(pollfd{fd, POLLIN, 0});
    }
    BurstResult out;
    out.callers = callers;
    auto deadline = began + limit;
    auto last = began;
    std::vector<bool> heard(waits.size(), false);
    while (out.answered < callers && std::chrono::steady_clock::now() < deadline) {
        // The 50 ms cap brings the loop back to the deadline check even when no socket stirs.
        if (::poll(waits.data(), waits.size(), 50) <= 0) {
            continue;
        }
        for (size_t i = 0; i < waits.size(); i++) {
            char byte;
            // A peer that closes without sending also raises POLLIN, but recv then returns 0 and
            // the caller stays unanswered.
            if (heard[i] || (waits[i].revents & POLLIN) == 0 ||
                ::recv(waits[i].fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) != 1) {
                continue;
            }
            heard[i] = true;
            // The peeked byte stays queued, so with POLLIN still asked for, every later poll would
            // return at once.
            waits[i].events = 0;
            out.answered++;
            last = std::chrono::steady_clock::now();
        }
    }
    // Stays 0 when nobody answered, so it means something only beside the answered count.
    out.msToLast = std::chrono::duration<double, std::milli>(last - began).count();
    for (pollfd& w : waits) {
        ::close(w.fd);
    }
    return out;
}
