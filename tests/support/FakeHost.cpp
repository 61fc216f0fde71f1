/*
 * Plays the host's side of a circuit over a tunnel node. advertise() broadcasts a SAP response,
 * the receiving methods turn datagrams into FakeCirx packets, and send() answers with bytes from
 * the static builders, which share the header written by packet(). nextDatagram() stores the
 * sender as circuitAddress, so a datagram must have been received before send() has a circuit to
 * answer.
 */
#include "support/FakeHost.h"

#include <algorithm>

namespace {

void put16(FakeHost::Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

constexpr uint16_t kSapSocket = 0x452;
constexpr uint16_t kServiceType = 0x9191;

}  // namespace

// Counts 16-bit words from the start of the payload: word(1) reads payload bytes 2 and 3, offsets
// 10-11 of the packet. at() throws if the payload is too short.
uint16_t FakeCirx::word(int index) const {
    size_t at = static_cast<size_t>(index) * 2;
    return static_cast<uint16_t>(payload.at(at) << 8 | payload.at(at + 1));
}

FakeHost::FakeHost(uint16_t hubPort) : node(hubPort) {}

void FakeHost::advertise(const std::string& name, uint16_t hops) {
    Bytes sap;
    put16(sap, 2);  // General Service Response
    put16(sap, kServiceType);
    Bytes padded(48, 0);
    // A longer name is cut to 47 bytes, which leaves the last of the 48 as a zero terminator.
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 47), padded.begin());
    sap.insert(sap.end(), padded.begin(), padded.end());
    IpxAddress own = address();
    sap.insert(sap.end(), own.network, own.network + 4);
    sap.insert(sap.end(), own.node, own.node + 6);
    put16(sap, kSocket);
    put16(sap, hops);
    IpxAddress everyone = ipxAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kSapSocket);
    node.sendTo(everyone, kSapSocket, sap);
}

std::optional<FakeHost::Bytes> FakeHost::nextDatagram(std::chrono::milliseconds timeout) {
    auto packet = node.receiveFor(kSocket, timeout);
    if (!packet) {
        return std::nullopt;
    }
    circuitAddress = packet->source;
    return packet->payload;
}

std::optional<FakeCirx> FakeHost::nextPacket(std::chrono::milliseconds timeout) {
    auto bytes = nextDatagram(timeout);
    if (!bytes) {
        return std::nullopt;
    }
    return read(*bytes);
}

std::optional<FakeCirx> FakeHost::waitFor(uint8_t type, std::chrono::milliseconds timeout) {
    // One deadline covers the whole wait, so skipped packets use up the time instead of renewing
    // it.
    auto deadline = TunnelPeer::Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          TunnelPeer::Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        auto packet = nextPacket(left);
        // An empty packet means a timeout or a datagram that read() could not parse; either one
        // ends the wait.
        if (!packet || packet->type == type) {
            return packet;
        }
        skipped.push_back(*packet);
    }
}

bool FakeHost::quietFor(std::chrono::milliseconds time) {
    // Asks the node directly, so circuitAddress stays as it was. A datagram that breaks the
    // silence is taken and dropped.
    return !node.receiveFor(kSocket, time).has_value();
}

void FakeHost::send(const Bytes& datagram) {
    node.sendTo(circuitAddress, kSocket, datagram);
}

FakeHost::Bytes FakeHost::packet(uint16_t sequence, uint8_t type, uint8_t circuit,
                                 const Bytes& payload) {
    Bytes out;
    // The length counts the payload only, without the 8-byte header: an ack has length 4 and 12
    // bytes in all.
    put16(out, static_cast<uint16_t>(payload.size()));
    put16(out, sequence);
    out.push_back(type);
    out.push_back(circuit);
    put16(out, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

FakeHost::Bytes FakeHost::accept(uint16_t sequence, uint8_t line, uint16_t responseSeq) {
    // The line travels in the payload; the circuit byte in the header is 0.
    Bytes payload{line};
    put16(payload, responseSeq);
    return packet(sequence, 1, 0, payload);
}

FakeHost::Bytes FakeHost::ack(uint16_t sequence, uint8_t circuit, uint16_t acked,
                              uint16_t controlWord) {
    Bytes payload;
    put16(payload, acked);
    put16(payload, controlWord);
    return packet(sequence, 2, circuit, payload);
}

FakeHost::Bytes FakeHost::nack(uint16_t sequence, uint8_t circuit, uint16_t refused,
                               uint16_t reason) {
    Bytes payload;
    put16(payload, refused);
    put16(payload, reason);
    return packet(sequence, 3, circuit, payload);
}

FakeHost::Bytes FakeHost::control(uint16_t sequence, uint8_t circuit, uint8_t controlByte,
                                  uint8_t ackByte) {
    return packet(sequence, 4, circuit, Bytes{controlByte, ackByte});
}

FakeHost::Bytes FakeHost::data(uint16_t sequence, uint8_t circuit, const Bytes& bytes) {
    return packet(sequence, 5, circuit, bytes);
}

FakeHost::Bytes FakeHost::join(std::initializer_list<Bytes> packets) {
    Bytes out;
    for (const Bytes& p : packets) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::optional<FakeCirx> FakeHost::read(const Bytes& bytes) {
    if (bytes.size() < 8) {
        return std::nullopt;
    }
    FakeCirx p;
    p.length = get16(bytes.data());
    p.sequence = get16(bytes.data() + 2);
    p.type = bytes[4];
    p.circuit = bytes[5];
    // The length must fit the bytes given, but more may follow: of a joined datagram only the
    // first packet is read.
    if (bytes.size() < 8u + p.length) {
        return std::nullopt;
    }
    p.payload.assign(bytes.begin() + 8, bytes.begin() + 8 + p.length);
    p.bytes.assign(bytes.begin(), bytes.begin() + 8 + p.length);
    return p;
}
