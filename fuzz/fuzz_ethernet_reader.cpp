// Frames heard on a LAN (each a record, from the destination address on)
// through the Ethernet frame reader and a station in auto framing. A packet
// the reader passes lies inside its frame, is at least an IPX header, and
// comes back unchanged when framed again the same way; the station's answer
// goes to one framing per destination.
#include <cstring>
#include <vector>

#include "Records.h"
#include "Require.h"
#include "ipxnet/EthernetLink.h"

namespace {

const uint8_t kOwn[6] = {0x02, 0x16, 0, 0, 0, 0x01};

void checkPacket(const uint8_t* frame, size_t size, const EthernetPacket& packet) {
    FUZZ_REQUIRE(packet.ipx >= frame && packet.ipx + packet.ipxSize <= frame + size);
    FUZZ_REQUIRE(packet.ipxSize >= TunnelFrame::kHeaderSize);
    std::vector<uint8_t> again(EthernetFrame::kMaxFrame);
    size_t n = EthernetFrame::encode(packet.framing, packet.destination, packet.source, packet.ipx,
                                     packet.ipxSize, again.data(), again.size());
    FUZZ_REQUIRE(n >= EthernetFrame::kMinFrame);
    EthernetPacket back;
    FUZZ_REQUIRE(EthernetFrame::decode(again.data(), n, back) == FrameVerdict::Ipx);
    FUZZ_REQUIRE(back.framing == packet.framing && back.ipxSize == packet.ipxSize);
    FUZZ_REQUIRE(std::memcmp(back.ipx, packet.ipx, packet.ipxSize) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EthernetLink station(kOwn, std::nullopt, nullptr, "eth0");
    Records records(data, size);
    const uint8_t* frame;
    size_t length;
    while (records.next(&frame, &length)) {
        EthernetPacket packet;
        if (EthernetFrame::decode(frame, length, packet) == FrameVerdict::Ipx) {
            checkPacket(frame, length, packet);
        }
        IpxHeader header;
        RouteResult out;
        if (station.hear(frame, length, packet, header, out)) {
            station.receive(header, out);
            FUZZ_REQUIRE(std::memcmp(header.source.node, kOwn, 6) != 0);
            station.sendOwn(header, out);
            FUZZ_REQUIRE(!out.toLan.empty() || out.deliverLocal);
        }
    }
    return 0;
}
