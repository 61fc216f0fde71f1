/*
 * Relays UDP datagrams between one client and the hub on a single worker thread, spoiling some on
 * the way. The thread polls both sockets, passes each datagram to relay(), which sends, drops or
 * stores it, then sends whatever stored frames have come due. Callers on other threads share only
 * atomics with it: the armed and stopping flags and the counters.
 */
#include "support/LossyRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/Net.h"

namespace {

constexpr size_t kHeader = 30;
constexpr size_t kLargest = 65536;

uint16_t get16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

}  // namespace

LossyRelay::LossyRelay(uint16_t hubPort, const Faults& chosen)
    : faults(chosen), random(chosen.seed) {
    front = ::socket(AF_INET, SOCK_DGRAM, 0);
    back = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (front < 0 || back < 0) {
        return;
    }
    frontPort = bindLoopback(front);
    sockaddr_in hub{};
    hub.sin_family = AF_INET;
    hub.sin_port = htons(hubPort);
    hub.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting fixes the hub as the peer, so emit() can use plain send() and recv() takes
    // datagrams from the hub alone.
    if (bindLoopback(back) == 0 ||
        ::connect(back, reinterpret_cast<sockaddr*>(&hub), sizeof hub) != 0) {
        frontPort = 0;
        return;
    }
    worker = std::thread(&LossyRelay::run, this);
}

LossyRelay::~LossyRelay() {
    // The thread must end before the sockets it polls are closed. It sees the flag within about 20
    // ms, the longest pollTimeout() allows.
    stopping.store(true);
    if (worker.joinable()) {
        worker.join();
    }
    if (front >= 0) {
        ::close(front);
    }
    if (back >= 0) {
        ::close(back);
    }
}

LossyRelay::Counts LossyRelay::counts() const {
    // Each counter is loaded separately, so while frames flow the totals may not belong to the
    // same instant.
    return Counts{carried.load(),   dropped.load(), duplicated.load(),
                  reordered.load(), delayed.load(), lateCopies.load()};
}

bool LossyRelay::chance(double p) {
    // A rate of 0 never holds, but still uses up a random number, so the sequence of draws depends
    // on the frames' order.
    return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p;
}

bool LossyRelay::touchable(const Frame& frame) const {
    if (!armed.load() || frame.size() < kHeader) {
        return false;
    }
    // The destination socket is at offset 16 of the IPX header and the source socket at 28; either
    // one matching is enough.
    return get16(frame.data() + 16) == faults.socket || get16(frame.data() + 28) == faults.socket;
}

int LossyRelay::pollTimeout() const {
    auto soonest = Clock::now() + std::chrono::milliseconds(20);
    for (const auto& h : held) {
        if (h) {
            soonest = std::min(soonest, h->until);
        }
    }
    for (const Timed& t : timed) {
        soonest = std::min(soonest, t.held.until);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now());
    // A frame already overdue gives a negative wait, which poll() would take as no time limit,
    // hence the floor of 0.
    return static_cast<int>(std::max<long>(0, wait.count()));
}

void LossyRelay::run() {
    Frame buffer(kLargest);
    while (!stopping.load()) {
        pollfd fds[2] = {{front, POLLIN, 0}, {back, POLLIN, 0}};
        ::poll(fds, 2, pollTimeout());
        if ((fds[0].revents & POLLIN) != 0) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = ::recvfrom(front, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
            if (n >= 0) {
                // Replies go to whoever sent last; until someone has, frames from the hub are
                // discarded.
                std::memcpy(clientAddress, &from, sizeof clientAddress);
                clientKnown = true;
                relay(kToHub, Frame(buffer.begin(), buffer.begin() + n));
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            ssize_t n = ::recv(back, buffer.data(), buffer.size(), 0);
            if (n >= 0 && clientKnown) {
                relay(kToClient, Frame(buffer.begin(), buffer.begin() + n));
            }
        }
        flushHeld(kToHub, false);
        flushHeld(kToClient, false);
        flushLater();
    }
}

// A frame held back goes right behind the one that overtakes it.
void LossyRelay::relay(Way way, Frame frame) {
    if (!touchable(frame)) {
        emit(way, frame);
        return;
    }
    carried++;
    if (way == kToClient) {
        // Counts touchable frames before any random loss, so a listed ordinal means the same frame
        // whatever the rates are.
        long ordinal = ++toClientSeen;
        const std::vector<long>& chosen = faults.dropToClient;
        if (std::find(chosen.begin(), chosen.end(), ordinal) != chosen.end()) {
            dropped++;
            return;
        }
    }
    if (chance(faults.loss)) {
        dropped++;
        return;
    }
    // Drawn apart from the delay below: a frame picked for both is stored twice and goes out at
    // two separate times.
    if (chance(faults.lateCopy)) {
        lateCopies++;
        later(way, frame);
    }
    if (chance(faults.delay)) {
        delayed++;
        later(way, frame);
        return;
    }
    bool twice = chance(faults.duplication);
    if (twice) {
        duplicated++;
    }
    // One slot for each direction: with A held, B cannot be held too, so it is sent and the flush
    // below then sends A.
    if (!held[way] && chance(faults.reordering)) {
        reordered++;
        if (twice) {
            emit(way, frame);
        }
        held[way] = Held{std::move(frame), Clock::now() + kHoldLimit};
        return;
    }
    emit(way, frame);
    if (twice) {
        emit(way, frame);
    }
    flushHeld(way, true);
}

void LossyRelay::flushHeld(Way way, bool always) {
    if (held[way] && (always || Clock::now() >= held[way]->until)) {
        emit(way, held[way]->frame);
        held[way].reset();
    }
}

// Sent after a time between the bounds, whatever goes meanwhile.
void LossyRelay::later(Way way, const Frame& frame) {
    auto least = std::chrono::duration_cast<Clock::duration>(faults.heldLeast);
    auto most = std::chrono::duration_cast<Clock::duration>(faults.heldMost);
    // The distribution needs its bounds in order: with a least of 10 ms and a most of 5, the wait
    // is exactly 10.
    auto wait = Clock::duration(std::uniform_int_distribution<Clock::rep>(
        least.count(), std::max(least, most).count())(random));
    timed.push_back(Timed{way, Held{frame, Clock::now() + wait}});
}

void LossyRelay::flushLater() {
    auto now = Clock::now();
    for (size_t i = 0; i < timed.size();) {
        if (now >= timed[i].held.until) {
            emit(timed[i].way, timed[i].held.frame);
            // The last entry fills the gap, and the index stays put so that this entry is checked
            // as well.
            timed[i] = std::move(timed.back());
            timed.pop_back();
        } else {
            i++;
        }
    }
}

void LossyRelay::emit(Way way, const Frame& frame) {
    if (way == kToHub) {
        ::send(back, frame.data(), frame.size(), 0);
    } else {
        ::sendto(front, frame.data(), frame.size(), 0,
                 reinterpret_cast<const sockaddr*>(clientAddress), sizeof(sockaddr_in));
    }
}
