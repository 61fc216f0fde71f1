#include "ipxnet/EthernetFrame.h"

#include <cstring>

#include "ipxnet/TunnelFrame.h"

namespace {

// Type fields up to this value are 802.3 lengths instead.
constexpr uint16_t kMaxLength = 1500;
constexpr uint8_t kIpxSap = 0xE0;
constexpr uint8_t kSnapSap = 0xAA;
constexpr uint8_t kUnnumbered = 0x03;
constexpr uint8_t kLlc[3] = {kIpxSap, kIpxSap, kUnnumbered};
constexpr uint8_t kSnap[8] = {kSnapSap, kSnapSap, kUnnumbered, 0, 0, 0, 0x81, 0x37};

uint16_t readBig16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void writeBig16(uint8_t* p, size_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Which 802.3 framing the payload's first bytes announce.
FrameVerdict classify802(const uint8_t* payload, size_t size, Framing& framing) {
    if (size < 2) {
        return FrameVerdict::Short;
    }
    if (payload[0] == 0xFF && payload[1] == 0xFF) {
        framing = Framing::Raw8023;
        return FrameVerdict::Ipx;
    }
    if (payload[0] != kIpxSap && payload[0] != kSnapSap) {
        return FrameVerdict::NotIpx;
    }
    bool snap = payload[0] == kSnapSap;
    if (size < 3) {
        return FrameVerdict::Short;
    }
    if (std::memcmp(payload, snap ? kSnap : kLlc, 3) != 0) {
        return FrameVerdict::WrongLlc;
    }
    if (size < (snap ? sizeof kSnap : sizeof kLlc)) {
        return FrameVerdict::Short;
    }
    // A SNAP frame of another organisation or type is someone else's.
    if (snap && std::memcmp(payload, kSnap, sizeof kSnap) != 0) {
        return FrameVerdict::NotIpx;
    }
    framing = snap ? Framing::Snap : Framing::Llc8022;
    return FrameVerdict::Ipx;
}

// What decode() finds before the runt rule is applied.
FrameVerdict readFrame(const uint8_t* frame, size_t size, EthernetPacket& packet) {
    if (size < EthernetFrame::kHeaderSize) {
        return FrameVerdict::Runt;
    }
    uint16_t type = readBig16(frame + 12);
    const uint8_t* payload = frame + EthernetFrame::kHeaderSize;
    size_t available = size - EthernetFrame::kHeaderSize;
    Framing framing = Framing::EthernetII;
    if (type <= kMaxLength) {
        if (type > available) {
            return FrameVerdict::LyingLength;
        }
        // Only the length's worth is the frame's; the rest is padding.
        available = type;
        FrameVerdict verdict = classify802(payload, available, framing);
        if (verdict != FrameVerdict::Ipx) {
            return verdict;
        }
    } else if (type != EthernetFrame::kIpxType) {
        return FrameVerdict::NotIpx;
    }
    size_t extra = EthernetFrame::overhead(framing);
    payload += extra;
    available -= extra;
    if (available < TunnelFrame::kHeaderSize) {
        return FrameVerdict::Short;
    }
    size_t ipxSize = readBig16(payload + 2);
    if (ipxSize < TunnelFrame::kHeaderSize || ipxSize > available) {
        return FrameVerdict::LyingLength;
    }
    // A jumbo frame (an interface with a larger MTU) may hold more, but no
    // station of the LAN could be answered or relayed to in kind, since
    // every frame VANT sends keeps to the Ethernet maximum.
    if (EthernetFrame::kHeaderSize + extra + ipxSize > EthernetFrame::kMaxFrame) {
        return FrameVerdict::LyingLength;
    }
    packet.framing = framing;
    std::memcpy(packet.destination, frame, 6);
    std::memcpy(packet.source, frame + 6, 6);
    packet.ipx = payload;
    packet.ipxSize = ipxSize;
    return FrameVerdict::Ipx;
}

}  // namespace

namespace EthernetFrame {

const char* framingName(Framing framing) {
    switch (framing) {
        case Framing::EthernetII:
            return "Ethernet II";
        case Framing::Raw8023:
            return "802.3 raw";
        case Framing::Llc8022:
            return "802.2 LLC";
        case Framing::Snap:
            return "SNAP";
    }
    return "?";
}

const char* verdictName(FrameVerdict verdict) {
    switch (verdict) {
        case FrameVerdict::Ipx:
            return "IPX";
        case FrameVerdict::NotIpx:
            return "not IPX";
        case FrameVerdict::Runt:
            return "a runt";
        case FrameVerdict::Short:
            return "too short for its IPX header";
        case FrameVerdict::LyingLength:
            return "a length that does not fit the frame";
        case FrameVerdict::WrongLlc:
            return "a wrong LLC header";
    }
    return "?";
}

size_t overhead(Framing framing) {
    switch (framing) {
        case Framing::Llc8022:
            return sizeof kLlc;
        case Framing::Snap:
            return sizeof kSnap;
        default:
            return 0;
    }
}

size_t encode(Framing framing, const uint8_t destination[6], const uint8_t source[6],
              const uint8_t* ipx, size_t ipxSize, uint8_t* out, size_t capacity) {
    size_t extra = overhead(framing);
    size_t size = kHeaderSize + extra + ipxSize;
    if (size > kMaxFrame || capacity < kMinFrame || size > capacity) {
        return 0;
    }
    // Raw, the 0xFFFF checksum is all that tells the packet from an LLC
    // header; with another, every station would read it as something else.
    if (framing == Framing::Raw8023 && (ipxSize < 2 || ipx[0] != 0xFF || ipx[1] != 0xFF)) {
        return 0;
    }
    std::memcpy(out, destination, 6);
    std::memcpy(out + 6, source, 6);
    if (framing == Framing::EthernetII) {
        writeBig16(out + 12, kIpxType);
    } else {
        // The 802.3 length counts the LLC header and the IPX packet, never
        // the padding: that is how the receiver tells them apart.
        writeBig16(out + 12, extra + ipxSize);
    }
    if (framing == Framing::Llc8022) {
        std::memcpy(out + kHeaderSize, kLlc, sizeof kLlc);
    } else if (framing == Framing::Snap) {
        std::memcpy(out + kHeaderSize, kSnap, sizeof kSnap);
    }
    std::memcpy(out + kHeaderSize + extra, ipx, ipxSize);
    if (size < kMinFrame) {
        std::memset(out + size, 0, kMinFrame - size);
        size = kMinFrame;
    }
    return size;
}

FrameVerdict decode(const uint8_t* frame, size_t size, EthernetPacket& packet) {
    FrameVerdict verdict = readFrame(frame, size, packet);
    // Below the minimum a sender pads to, a frame that still holds what it
    // announces is taken (virtual links do not pad); one that does not is
    // a runt rather than a frame with a short packet.
    if (size < kHeaderSize || (verdict == FrameVerdict::Short && size < kMinFrame)) {
        return FrameVerdict::Runt;
    }
    return verdict;
}

}  // namespace EthernetFrame
