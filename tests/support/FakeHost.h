#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipxnet/IpxAddress.h"
#include "support/TunnelPeer.h"

// One CIRX packet as a fake host reads it, every field as on the wire.
struct FakeCirx {
    uint16_t length = 0;
    uint16_t sequence = 0;  // most significant byte first, as read
    uint8_t type = 0;
    uint8_t circuit = 0;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> bytes;  // the whole packet

    // Offsets 8-9 and 10-11 (ACKs, NACKs) or 8 and 9 (controls).
    uint16_t word(int index) const;
    uint8_t byte(int index) const { return payload.at(static_cast<size_t>(index)); }
};

// A scripted ZELB host for tests: a tunnel node on a hub, reading what a
// gateway's circuit sends to the host socket and answering with packets the
// test picks. Its bytes are built here, field by field, not with the code
// under test.
class FakeHost {
  public:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint16_t kSocket = 0x9191;

    explicit FakeHost(uint16_t hubPort);

    bool join() { return node.registerWithHub(); }
    // The host socket's address, once joined.
    IpxAddress address() const { return node.address(kSocket); }
    TunnelPeer& peer() { return node; }

    // A General Service Response for `name`, service 0x9191, broadcast.
    void advertise(const std::string& name, uint16_t hops = 1);

    // The next datagram for the host socket; its sender becomes the circuit
    // that send() answers.
    std::optional<Bytes> nextDatagram(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // The next datagram, read as one packet (a gateway sends one per datagram).
    std::optional<FakeCirx> nextPacket(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Skips packets until one of `type` arrives (the skipped ones are kept in
    // `skipped`).
    std::optional<FakeCirx> waitFor(uint8_t type,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(3));
    std::vector<FakeCirx> skipped;
    // Nothing for the host socket within the time.
    bool quietFor(std::chrono::milliseconds time);

    const IpxAddress& circuit() const { return circuitAddress; }
    // One datagram to the circuit, from the host socket.
    void send(const Bytes& datagram);

    // Packets, for send() alone or joined into one datagram.
    static Bytes packet(uint16_t sequence, uint8_t type, uint8_t circuit, const Bytes& payload);
    static Bytes accept(uint16_t sequence, uint8_t line, uint16_t responseSeq);
    static Bytes ack(uint16_t sequence, uint8_t circuit, uint16_t acked, uint16_t controlWord);
    static Bytes nack(uint16_t sequence, uint8_t circuit, uint16_t refused, uint16_t reason);
    static Bytes control(uint16_t sequence, uint8_t circuit, uint8_t control, uint8_t ack);
    static Bytes data(uint16_t sequence, uint8_t circuit, const Bytes& bytes);
    static Bytes join(std::initializer_list<Bytes> packets);
    static std::optional<FakeCirx> read(const Bytes& bytes);

  private:
    TunnelPeer node;
    IpxAddress circuitAddress;
};
