/*
 * Packs and unpacks tunnel packets by hand and drives one UDP socket with them. Receiving is
 * layered: receiveRaw takes datagrams and answers pings, receive drops what does not decode, and
 * receiveFor drops what is for other sockets. Each layer fixes a deadline first and hands down
 * only the time left, so skipped traffic never lengthens the wait. Registration fills the assigned
 * address, which sendTo and the ping answers then use as their source.
 */
#include "support/TunnelPeer.h"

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
constexpr uint16_t kControlSocket = 2;

// High byte first, as the wire has it: 0x0452 goes out as 04 52.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void putAddress(std::vector<uint8_t>& out, const IpxAddress& address) {
    out.insert(out.end(), address.network, address.network + 4);
    out.insert(out.end(), address.node, address.node + 6);
    put16(out, address.socket);
}

uint16_t get16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

// Reads 12 bytes: network at 0, node at 4, socket at 10. The caller makes sure they are there.
IpxAddress getAddress(const uint8_t* in) {
    IpxAddress address;
    std::memcpy(address.network, in, 4);
    std::memcpy(address.node, in + 4, 6);
    address.socket = get16(in + 10);
    return address;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

std::vector<uint8_t> TunnelPacket::encode() const {
    std::vector<uint8_t> out;
    put16(out, checksum);
    // Four bytes of payload give 34. A length set by the test goes out as it is, even when it
    // disagrees with the real size.
    put16(out, length != 0 ? length : static_cast<uint16_t>(kHeader + payload.size()));
    out.push_back(transportControl);
    out.push_back(packetType);
    putAddress(out, destination);
    putAddress(out, source);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::optional<TunnelPacket> TunnelPacket::decode(const std::vector<uint8_t>& bytes) {
    // The size is tested first, so the length field is there to be read. The match is exact: bytes
    // after the stated length fail as surely as missing ones.
    if (bytes.size() < kHeader || get16(bytes.data() + 2) != bytes.size()) {
        return std::nullopt;
    }
    TunnelPacket packet;
    packet.checksum = get16(bytes.data());
    packet.length = get16(bytes.data() + 2);
    packet.transportControl = bytes[4];
    packet.packetType = bytes[5];
    // Six bytes of fixed fields come first, then two addresses of 12 bytes: 6, 18, and the payload
    // at 30.
    packet.destination = getAddress(bytes.data() + 6);
    packet.source = getAddress(bytes.data() + 18);
    packet.payload.assign(bytes.begin() + kHeader, bytes.end());
    return packet;
}

TunnelPeer::TunnelPeer(uint16_t hub) : hubPort(hub) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ownPort = bindLoopback(fd);
}

TunnelPeer::~TunnelPeer() {
    if (fd >= 0) {
        ::close(fd);
    }
}

// The port makes the last two node bytes, high byte first: port 40000 is 0x9C40, so the node is 7F
// 00 00 01 9C 40.
IpxAddress TunnelPeer::expectedAddress(uint16_t socket) const {
    IpxAddress address;
    const uint8_t node[6] = {
        127, 0, 0, 1, static_cast<uint8_t>(ownPort >> 8), static_cast<uint8_t>(ownPort)};
    std::memcpy(address.node, node, 6);
    address.socket = socket;
    return address;
}

IpxAddress TunnelPeer::address(uint16_t socket) const {
    IpxAddress address = assigned;
    address.socket = socket;
    return address;
}

bool TunnelPeer::registerWithHub(std::chrono::milliseconds timeout) {
    TunnelPacket request;
    request.destination.socket = kControlSocket;
    request.source.socket = kControlSocket;
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // UDP may lose the request or the answer, so each round sends it again and waits up to 250
        // ms. Another packet arriving meanwhile also ends the round.
        sendPacket(request);
        auto answer = receive(std::chrono::milliseconds(250));
        if (answer && answer->destination.socket == kControlSocket &&
            answer->source.socket == kControlSocket) {
            // The answer is addressed to the node the hub gave us, so its destination is our
            // address. The socket is cleared because address() puts in the caller's own.
            assigned = answer->destination;
            assigned.socket = 0;
            return true;
        }
    }
    return false;
}

void TunnelPeer::sendRaw(const std::vector<uint8_t>& bytes) {
    sockaddr_in hub = loopback(hubPort);
    ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&hub),
             sizeof hub);
}

void TunnelPeer::sendTo(const IpxAddress& destination, uint16_t sourceSocket,
                        const std::vector<uint8_t>& payload) {
    TunnelPacket packet;
    packet.destination = destination;
    packet.source = address(sourceSocket);
    packet.payload = payload;
    sendPacket(packet);
}

std::optional<std::vector<uint8_t>> TunnelPeer::receiveRaw(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Less than a millisecond left rounds to 0, which still polls once and takes a datagram
        // already queued.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd one{fd, POLLIN, 0};
        if (left.count() < 0 || ::poll(&one, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        // Larger than any UDP payload, so recv cannot cut a datagram short.
        std::vector<uint8_t> bytes(65536);
        ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (n < 0) {
            return std::nullopt;
        }
        bytes.resize(static_cast<size_t>(n));
        auto packet = TunnelPacket::decode(bytes);
        // Bytes that do not decode are handed to the caller as they came; only a well-formed ping
        // is held back.
        if (answerPings && packet && isPing(*packet)) {
            answerPing(*packet);
            continue;
        }
        return bytes;
    }
}

std::optional<TunnelPacket> TunnelPeer::receive(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto bytes = receiveRaw(left);
        if (!bytes) {
            return std::nullopt;
        }
        if (auto packet = TunnelPacket::decode(*bytes)) {
            return packet;
        }
    }
    return std::nullopt;
}

std::optional<TunnelPacket> TunnelPeer::receiveFor(uint16_t socket,
                                                   std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto packet = receive(left);
        if (!packet) {
            return std::nullopt;
        }
        if (packet->destination.socket == socket) {
            return packet;
        }
    }
    return std::nullopt;
}

bool TunnelPeer::quietFor(std::chrono::milliseconds time) {
    // Pings answered on the way do not break the quiet, but a malformed datagram does.
    return !receiveRaw(time).has_value();
}

// The source socket tells a ping from a registration answer: 0 here, the control socket there.
bool TunnelPeer::isPing(const TunnelPacket& packet) const {
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return packet.destination.socket == kControlSocket &&
           std::memcmp(packet.destination.node, broadcast, 6) == 0 && packet.source.socket == 0;
}

void TunnelPeer::answerPing(const TunnelPacket& ping) {
    TunnelPacket answer;
    answer.destination = ping.source;
    answer.destination.socket = kControlSocket;
    answer.source = address(0);
    sendPacket(answer);
    ++pingsAnswered;
}

IpxAddress ipxAddress(std::initializer_list<uint8_t> node, uint16_t socket) {
    IpxAddress address;
    // Nodes longer than six bytes are cut; a shorter one fills only the leading bytes.
    std::copy_n(node.begin(), std::min<size_t>(node.size(), 6), address.node);
    address.socket = socket;
    return address;
}

IpxAddress hostSapAddress(TunnelPeer& peer) {
    constexpr uint16_t kSapSocket = 0x452;
    // The payload is the query operation, 1, then the service type. It leaves from the assigned
    // address, so the peer should be registered by now.
    peer.sendTo(ipxAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kSapSocket), kSapSocket,
                std::vector<uint8_t>{0x00, 0x01, 0x91, 0x91});
    // Each packet on the SAP socket starts a fresh two-second wait; the loop ends at the first
    // wait that brings none.
    while (auto packet = peer.receiveFor(kSapSocket)) {
        const std::vector<uint8_t>& p = packet->payload;
        // Two bytes of operation and one 64-byte entry make 66. Comparing five bytes takes in the
        // name's closing zero, so a longer name that begins with ZELB does not match.
        if (p.size() >= 66 && p[1] == 0x02 && std::memcmp(&p[4], "ZELB", 5) == 0) {
            IpxAddress at;
            std::memcpy(at.network, &p[52], 4);
            std::memcpy(at.node, &p[56], 6);
            at.socket = static_cast<uint16_t>(p[62] << 8 | p[63]);
            return at;
        }
    }
    return IpxAddress{};
}
