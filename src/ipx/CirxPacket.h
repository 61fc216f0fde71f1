#pragma once

#include <cstdint>

// CIRX packets: an 8-byte header (payload length, sequence, type, circuit,
// a zero word), then the payload. Every 16-bit field is most significant
// byte first, except the header sequence of the ACKs that a gateway sends,
// which repeats the acknowledged number least significant byte first.
//
// Pure functions over bytes. Encoders write at `out` when `room` is enough
// and return the packet's size, or -1 (nothing written) when it is not.
struct CirxPacket {
    static constexpr int kHeaderSize = 8;
    // The most that either side puts into one DATA packet: the host's line
    // buffers are sized for it, and a larger packet is refused unsent.
    static constexpr int kMaxData = 512;

    enum Type : uint8_t {
        kConnectRequest = 0,
        kConnectAccept = 1,
        kAck = 2,
        kNack = 3,
        kControl = 4,
        kData = 5,
    };

    // Control byte bits.
    static constexpr uint8_t kClearToSend = 0x80;
    static constexpr uint8_t kConnected = 0x20;
    // The control byte a gateway sends after an accept and in every ACK.
    static constexpr uint8_t kGatewayControl = 0xE0;

    uint16_t length = 0;  // payload bytes
    uint16_t sequence = 0;
    uint8_t type = 0;
    uint8_t circuit = 0;
    const uint8_t* payload = nullptr;
};

// The packet at the start of `bytes`: fills `packet` and returns 8 + its
// payload length; 0 when fewer than 8 bytes remain or the payload runs past
// `count` (the rest of the datagram is then to be ignored).
int cirxNextPacket(const uint8_t* bytes, int count, CirxPacket* packet);

// Payload readers: false when the payload length is wrong for the type.
bool cirxReadAccept(const CirxPacket& p, uint8_t* line, uint16_t* responseSeq);
bool cirxReadAck(const CirxPacket& p, uint16_t* acked, uint16_t* controlWord);
bool cirxReadNack(const CirxPacket& p, uint16_t* refused, uint16_t* reason);
bool cirxReadControl(const CirxPacket& p, uint8_t* control, uint8_t* ack);

// Any packet: the header (bytes 6-7 zero) and `length` payload bytes.
int cirxEncode(uint8_t* out, int room, uint16_t sequence, uint8_t type, uint8_t circuit,
               const uint8_t* payload, int length);

// The gateway's packets.
int cirxConnectRequest(uint8_t* out, int room, uint16_t sequence, const char* name);
int cirxGatewayAck(uint8_t* out, int room, uint8_t circuit, uint16_t acked);
int cirxControl(uint8_t* out, int room, uint16_t sequence, uint8_t circuit, uint8_t control,
                uint8_t ack);
int cirxData(uint8_t* out, int room, uint16_t sequence, uint8_t circuit, const uint8_t* data,
             int size);

// The host's packets.
int cirxAccept(uint8_t* out, int room, uint16_t sequence, uint8_t line, uint16_t responseSeq);
int cirxAck(uint8_t* out, int room, uint16_t sequence, uint8_t circuit, uint16_t acked,
            uint16_t controlWord);
int cirxNack(uint8_t* out, int room, uint16_t sequence, uint8_t circuit, uint16_t refused,
             uint16_t reason);
