/*
 * Runs a UDP tunnel hub on a worker thread that the test steers from outside. Each datagram goes
 * from serve to handle, which either registers the sender and answers it, or relays the bytes
 * unchanged to matching entries. The lock guards the table against forget, and the counters are
 * atomic so that the test can read them meanwhile. The socket changes only while no worker runs:
 * open sets it up before starting the thread, and close joins the thread first.
 */
#include "support/ScriptedHub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "support/TunnelPeer.h"

namespace {

// Takes the address and port in host byte order, the form the table's keys have too.
sockaddr_in loopback(uint32_t ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    return address;
}

bool isZero(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

ScriptedHub::ScriptedHub(uint16_t port) {
    open(port);
}

ScriptedHub::~ScriptedHub() {
    close();
}

bool ScriptedHub::open(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(INADDR_LOOPBACK, port);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
        return false;
    }
    ownPort = ntohs(address.sin_port);
    stopping.store(false);
    worker = std::thread([this] { serve(); });
    return true;
}

void ScriptedHub::close() {
    // The order matters: the worker sees the flag after at most one 20 ms poll and is joined
    // before its descriptor is closed, so it never polls a number that has been given to another
    // file.
    stopping.store(true);
    if (worker.joinable()) {
        worker.join();
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    forget();
}

bool ScriptedHub::reopen() {
    close();
    // ownPort outlives close(), so the same number is bound again.
    return open(ownPort);
}

void ScriptedHub::forget() {
    std::lock_guard<std::mutex> guard(lock);
    entries.clear();
}

void ScriptedHub::serve() {
    std::vector<uint8_t> buffer(2048);
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
        if (n > 0) {
            handle(buffer.data(), static_cast<size_t>(n), ntohl(from.sin_addr.s_addr),
                   ntohs(from.sin_port));
            ++taken;
        }
    }
}

void ScriptedHub::handle(const uint8_t* data, size_t size, uint32_t ip, uint16_t port) {
    auto packet = TunnelPacket::decode(std::vector<uint8_t>(data, data + size));
    if (!packet) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    auto send = [&](uint32_t toIp, uint16_t toPort, const uint8_t* bytes, size_t n) {
        sockaddr_in to = loopback(toIp, toPort);
        ::sendto(fd, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    const IpxAddress& destination = packet->destination;
    if (destination.socket == 2 && isZero(destination.node, 6)) {
        // A multimap keeps duplicates, so a client that registers twice has two entries. The
        // registration count goes on through forget() and reopen().
        entries.emplace(std::make_pair(ip, port), ++registered);
        TunnelPacket answer;
        answer.destination.node[0] = static_cast<uint8_t>(ip >> 24);
        answer.destination.node[1] = static_cast<uint8_t>(ip >> 16);
        answer.destination.node[2] = static_cast<uint8_t>(ip >> 8);
        answer.destination.node[3] = static_cast<uint8_t>(ip);
        answer.destination.node[4] = static_cast<uint8_t>(port >> 8);
        answer.destination.node[5] = static_cast<uint8_t>(port);
        answer.destination.socket = 2;
        answer.source.network[3] = 1;
        std::memset(answer.source.node, 0xFF, 6);
        answer.source.socket = 2;
        std::vector<uint8_t> bytes = answer.encode();
        send(ip, port, bytes.data(), bytes.size());
        return;
    }
    bool broadcast = std::memcmp(destination.node, "\xFF\xFF\xFF\xFF\xFF\xFF", 6) == 0;
    const uint8_t* node = destination.node;
    uint32_t toIp = static_cast<uint32_t>(node[0]) << 24 | static_cast<uint32_t>(node[1]) << 16 |
                    static_cast<uint32_t>(node[2]) << 8 | node[3];
    uint16_t toPort = static_cast<uint16_t>(node[4] << 8 | node[5]);
    for (const auto& [client, number] : entries) {
        bool other = client != std::make_pair(ip, port);
        // A broadcast skips the sender's own entries; a unicast goes to each entry with the target
        // address, so two entries mean two copies, and none means the frame is dropped.
        if ((broadcast && other) || (!broadcast && client == std::make_pair(toIp, toPort))) {
            send(client.first, client.second, data, size);
            if (!broadcast && !other) {
                ++probes;
            }
        }
    }
}
