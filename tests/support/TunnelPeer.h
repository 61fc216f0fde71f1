#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "ipxnet/IpxAddress.h"

// One IPX packet as it travels in a tunnel frame, decoded by the test side
// on its own (not with the code under test), every field as on the wire.
struct TunnelPacket {
    uint16_t checksum = 0xFFFF;
    uint16_t length = 0;  // 0 when building: fill in 30 + payload
    uint8_t transportControl = 0;
    uint8_t packetType = 0;
    IpxAddress destination;
    IpxAddress source;
    std::vector<uint8_t> payload;

    std::vector<uint8_t> encode() const;
    // nullopt when the bytes are shorter than a header or disagree with
    // their own length field.
    static std::optional<TunnelPacket> decode(const std::vector<uint8_t>& bytes);
};

// A fake tunnel node for tests: a UDP socket on 127.0.0.1 that speaks raw
// tunnel frames to a hub. It registers, sends frames with whatever header
// fields a test chooses (spoofed ones included), receives with a deadline,
// and answers the hub's pings by itself unless told not to.
class TunnelPeer {
  public:
    using Clock = std::chrono::steady_clock;

    // `hubPort` on 127.0.0.1. The peer's own UDP port is picked by the system.
    explicit TunnelPeer(uint16_t hubPort);
    ~TunnelPeer();
    TunnelPeer(const TunnelPeer&) = delete;
    TunnelPeer& operator=(const TunnelPeer&) = delete;

    // The peer's own UDP port, and the node a hub should assign it for that
    // (127.0.0.1 then the port).
    uint16_t port() const { return ownPort; }
    IpxAddress expectedAddress(uint16_t socket = 0) const;

    // Sends registration requests (one a few times a second) until an answer
    // comes; true with `address()` then set.
    bool registerWithHub(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // The address the hub assigned (zeros before), with the given socket.
    IpxAddress address(uint16_t socket = 0) const;

    // One datagram of exactly these bytes to the hub.
    void sendRaw(const std::vector<uint8_t>& bytes);
    // From our assigned address and `sourceSocket`.
    void sendTo(const IpxAddress& destination, uint16_t sourceSocket,
                const std::vector<uint8_t>& payload);
    void sendPacket(const TunnelPacket& packet) { sendRaw(packet.encode()); }

    // The next datagram from the hub within the timeout, as bytes. Pings are
    // answered and skipped while answerPings is true.
    std::optional<std::vector<uint8_t>> receiveRaw(
        std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // The next datagram that decodes as a packet.
    std::optional<TunnelPacket> receive(
        std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Waits for the next packet to `socket` (skipping others); nullopt on timeout.
    std::optional<TunnelPacket> receiveFor(
        uint16_t socket, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // True when nothing at all arrives within the time (for "must be dropped").
    bool quietFor(std::chrono::milliseconds time);

    bool answerPings = true;
    int pingsAnswered = 0;

  private:
    bool isPing(const TunnelPacket& packet) const;
    void answerPing(const TunnelPacket& ping);

    int fd = -1;
    uint16_t ownPort = 0;
    uint16_t hubPort = 0;
    IpxAddress assigned;
};

// Builds addresses for tests: network 0, the node given, the socket given.
IpxAddress ipxAddress(std::initializer_list<uint8_t> node, uint16_t socket);

// The ZELB host's own address, as its SAP answer to a General Service
// Query for 0x9191 gives it; all zeros when no answer comes.
IpxAddress hostSapAddress(TunnelPeer& peer);
