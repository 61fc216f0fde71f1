#pragma once

#include <cstddef>
#include <cstdint>

// How an IPX packet rides in an Ethernet frame. A LAN may carry any of the
// four, and two stations that disagree hear nothing of each other.
enum class Framing : uint8_t {
    EthernetII,  // type 0x8137
    Raw8023,     // 802.3 length, then the IPX header (its checksum 0xFFFF)
    Llc8022,     // 802.3 length, LLC DSAP/SSAP 0xE0, control 0x03
    Snap,        // 802.3 length, LLC 0xAA 0xAA 0x03, OUI 000000, type 0x8137
};

// What the reader made of one frame: an IPX packet, someone else's traffic,
// or a frame that claims to carry IPX and cannot.
enum class FrameVerdict : uint8_t {
    Ipx,
    NotIpx,       // another protocol: none of our business, not counted
    Runt,         // below the Ethernet minimum, and too short for what it announces
    Short,        // a full-sized frame too short for the IPX header it announces
    LyingLength,  // an 802.3 or IPX length field that the frame cannot hold
    WrongLlc,     // an IPX or SNAP service access point with the wrong rest
};

// One IPX packet read from a frame. `ipx` points into the frame; `ipxSize`
// is what the IPX length field says, so padding is never taken as data.
struct EthernetPacket {
    Framing framing = Framing::EthernetII;
    uint8_t destination[6] = {};
    uint8_t source[6] = {};
    const uint8_t* ipx = nullptr;
    size_t ipxSize = 0;
};

// Pure functions over Ethernet frames as an AF_PACKET socket sees them:
// from the destination address on, without the frame check sequence.
namespace EthernetFrame {

constexpr size_t kHeaderSize = 14;
// The smallest frame a station may send (64 with the check sequence).
constexpr size_t kMinFrame = 60;
// The largest frame without a VLAN tag: a 1500-byte payload.
constexpr size_t kMaxFrame = 1514;
constexpr uint16_t kIpxType = 0x8137;

const char* framingName(Framing framing);
const char* verdictName(FrameVerdict verdict);
// The bytes between the Ethernet header and the IPX header.
size_t overhead(Framing framing);

// Writes the frame for `ipx` (a whole IPX packet) into `out`, zero-padded
// to the minimum: its size, or 0 when the packet does not fit one frame of
// that framing or into `capacity`, or goes 802.3 raw with a checksum other
// than 0xFFFF.
size_t encode(Framing framing, const uint8_t destination[6], const uint8_t source[6],
              const uint8_t* ipx, size_t ipxSize, uint8_t* out, size_t capacity);
// Reads one frame; `packet` is filled only for FrameVerdict::Ipx.
FrameVerdict decode(const uint8_t* frame, size_t size, EthernetPacket& packet);

}  // namespace EthernetFrame
