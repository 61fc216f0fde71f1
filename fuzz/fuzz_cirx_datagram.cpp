// One datagram from the host, walked packet by packet as a circuit walks it:
// every packet found lies inside the datagram, its payload readers agree
// with its length, and encoding it again gives the same bytes. Then the
// same datagram into a circuit's link: what it answers is whole packets.
#include <chrono>
#include <cstring>
#include <vector>

#include "Require.h"
#include "ipx/CirxLink.h"
#include "ipx/CirxPacket.h"

namespace {

void readPayload(const CirxPacket& p) {
    uint8_t byte1, byte2;
    uint16_t word1, word2;
    FUZZ_REQUIRE(cirxReadAccept(p, &byte1, &word1) ==
                 (p.type == CirxPacket::kConnectAccept && p.length == 3));
    FUZZ_REQUIRE(cirxReadAck(p, &word1, &word2) == (p.type == CirxPacket::kAck && p.length == 4));
    FUZZ_REQUIRE(cirxReadNack(p, &word1, &word2) == (p.type == CirxPacket::kNack && p.length == 4));
    FUZZ_REQUIRE(cirxReadControl(p, &byte1, &byte2) ==
                 (p.type == CirxPacket::kControl && p.length == 2));
}

void reencode(const uint8_t* at, const CirxPacket& p) {
    std::vector<uint8_t> again(CirxPacket::kHeaderSize + p.length);
    int n = cirxEncode(again.data(), static_cast<int>(again.size()), p.sequence, p.type, p.circuit,
                       p.payload, p.length);
    FUZZ_REQUIRE(n == static_cast<int>(again.size()));
    // Bytes 6 and 7 are not read; the encoder writes them as zero.
    FUZZ_REQUIRE(std::memcmp(again.data(), at, 6) == 0);
    FUZZ_REQUIRE(std::memcmp(again.data() + 8, at + 8, p.length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* at = data;
    int left = static_cast<int>(size);
    CirxPacket packet;
    int used;
    while ((used = cirxNextPacket(at, left, &packet)) > 0) {
        FUZZ_REQUIRE(used == CirxPacket::kHeaderSize + packet.length && used <= left);
        FUZZ_REQUIRE(packet.payload == at + CirxPacket::kHeaderSize);
        readPayload(packet);
        reencode(at, packet);
        at += used;
        left -= used;
    }
    FUZZ_REQUIRE(used == 0);

    using namespace std::chrono_literals;
    CirxLink link(30s);
    CirxLink::Output out;
    link.requestConnection("ZELB", CirxLink::Time{}, out);
    out.clear();
    link.receive(data, static_cast<int>(size), CirxLink::Time{}, out);
    at = out.packets.data();
    left = static_cast<int>(out.packets.size());
    while ((used = cirxNextPacket(at, left, &packet)) > 0) {
        at += used;
        left -= used;
    }
    FUZZ_REQUIRE(left == 0);
    return 0;
}
