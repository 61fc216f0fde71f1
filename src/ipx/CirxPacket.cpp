/*
 * Converts between raw bytes and CIRX packets, keeping no state between calls. The encoders all
 * end in cirxEncode, which checks the room and writes the header. In the other direction
 * cirxNextPacket cuts one packet off the front of a datagram, and a caller moves on by the
 * returned size until it gets 0. The cirxRead functions then check type and exact payload length
 * before they touch the payload. A decoded packet points into the caller's buffer, so it is valid
 * only as long as that buffer is.
 */
#include "ipx/CirxPacket.h"

#include <cstring>

namespace {

// Works byte by byte, so p may sit at an odd offset, as the word in an accept does. The bytes 0x12
// 0x34 give 0x1234 on any machine.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The 4-byte payload of ACKs and NACKs: two words.
int encodeTwoWords(uint8_t* out, int room, uint16_t sequence, uint8_t type, uint8_t circuit,
                   uint16_t first, uint16_t second) {
    uint8_t payload[4];
    put16(payload, first);
    put16(payload + 2, second);
    return cirxEncode(out, room, sequence, type, circuit, payload, 4);
}

bool readTwoWords(const CirxPacket& p, uint8_t type, uint16_t* first, uint16_t* second) {
    // The length test has to come before the reads: a shorter payload may end at the end of the
    // datagram. On false both outputs keep their old values.
    if (p.type != type || p.length != 4) {
        return false;
    }
    *first = get16(p.payload);
    *second = get16(p.payload + 2);
    return true;
}

}  // namespace

int cirxNextPacket(const uint8_t* bytes, int count, CirxPacket* packet) {
    if (count < CirxPacket::kHeaderSize) {
        return 0;
    }
    uint16_t length = get16(bytes);
    // The sum is an int, so the largest length, 65535, gives 65543 and fails here instead of
    // wrapping round to a small number.
    if (CirxPacket::kHeaderSize + length > count) {
        return 0;
    }
    packet->length = length;
    packet->sequence = get16(bytes + 2);
    packet->type = bytes[4];
    packet->circuit = bytes[5];
    packet->payload = bytes + CirxPacket::kHeaderSize;
    // At least 8 even for an empty payload, so a loop over a datagram always moves forward.
    return CirxPacket::kHeaderSize + length;
}

bool cirxReadAccept(const CirxPacket& p, uint8_t* line, uint16_t* responseSeq) {
    if (p.type != CirxPacket::kConnectAccept || p.length != 3) {
        return false;
    }
    *line = p.payload[0];
    *responseSeq = get16(p.payload + 1);
    return true;
}

bool cirxReadAck(const CirxPacket& p, uint16_t* acked, uint16_t* controlWord) {
    return readTwoWords(p, CirxPacket::kAck, acked, controlWord);
}

bool cirxReadNack(const CirxPacket& p, uint16_t* refused, uint16_t* reason) {
    return readTwoWords(p, CirxPacket::kNack, refused, reason);
}

bool cirxReadControl(const CirxPacket& p, uint8_t* control, uint8_t* ack) {
    if (p.type != CirxPacket::kControl || p.length != 2) {
        return false;
    }
    *control = p.payload[0];
    *ack = p.payload[1];
    return true;
}

int cirxEncode(uint8_t* out, int room, uint16_t sequence, uint8_t type, uint8_t circuit,
               const uint8_t* payload, int length) {
    int size = CirxPacket::kHeaderSize + length;
    // The length must fit its 16-bit header field, and the header counts towards the room: 512
    // data bytes need 520.
    if (length < 0 || length > 0xFFFF || size > room) {
        return -1;
    }
    put16(out, static_cast<uint16_t>(length));
    put16(out + 2, sequence);
    out[4] = type;
    out[5] = circuit;
    out[6] = 0;
    out[7] = 0;
    // An empty payload may come with a null pointer, which memcpy does not allow even for zero
    // bytes.
    if (length > 0) {
        std::memcpy(out + CirxPacket::kHeaderSize, payload, static_cast<size_t>(length));
    }
    return size;
}

int cirxConnectRequest(uint8_t* out, int room, uint16_t sequence, const char* name) {
    // The name travels with its terminating zero.
    int length = static_cast<int>(std::strlen(name)) + 1;
    return cirxEncode(out, room, sequence, CirxPacket::kConnectRequest, 0,
                      reinterpret_cast<const uint8_t*>(name), length);
}

int cirxGatewayAck(uint8_t* out, int room, uint8_t circuit, uint16_t acked) {
    // The header repeats the acknowledged number least significant byte
    // first: the one field of the protocol that is not in network order.
    auto swapped = static_cast<uint16_t>(acked << 8 | acked >> 8);
    // For acked 0x0102 the swapped value is 0x0201, which put16 writes as 02 01. The payload keeps
    // the normal order, 01 02, followed by E0 00: the control byte fills the upper half of its
    // word.
    return encodeTwoWords(out, room, swapped, CirxPacket::kAck, circuit, acked,
                          CirxPacket::kGatewayControl << 8);
}

int cirxControl(uint8_t* out, int room, uint16_t sequence, uint8_t circuit, uint8_t control,
                uint8_t ack) {
    const uint8_t payload[2] = {control, ack};
    return cirxEncode(out, room, sequence, CirxPacket::kControl, circuit, payload, 2);
}

int cirxData(uint8_t* out, int room, uint16_t sequence, uint8_t circuit, const uint8_t* data,
             int size) {
    return cirxEncode(out, room, sequence, CirxPacket::kData, circuit, data, size);
}

int cirxAccept(uint8_t* out, int room, uint16_t sequence, uint8_t line, uint16_t responseSeq) {
    uint8_t payload[3] = {line, 0, 0};
    put16(payload + 1, responseSeq);
    return cirxEncode(out, room, sequence, CirxPacket::kConnectAccept, 0, payload, 3);
}

int cirxAck(uint8_t* out, int room, uint16_t sequence, uint8_t circuit, uint16_t acked,
            uint16_t controlWord) {
    return encodeTwoWords(out, room, sequence, CirxPacket::kAck, circuit, acked, controlWord);
}

int cirxNack(uint8_t* out, int room, uint16_t sequence, uint8_t circuit, uint16_t refused,
             uint16_t reason) {
    return encodeTwoWords(out, room, sequence, CirxPacket::kNack, circuit, refused, reason);
}
