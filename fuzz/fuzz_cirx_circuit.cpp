// Datagrams from the host (one record each) through a circuit's link, with
// the Gateway's side and the clock between them: caller bytes packed into
// DATA whenever the link may send, time moved on so that both timers fire.
// What the link sends must stay a clean run of our own packet kinds, what
// it gives the caller no more than the datagram brought and its notices,
// and a circuit once finished must never carry a call again.
#include <chrono>
#include <vector>

#include "Records.h"
#include "Require.h"
#include "ipx/CirxLink.h"
#include "ipx/CirxPacket.h"

namespace {

// The most the link adds for the caller per packet besides its payload:
// one notice, under 128 bytes.
constexpr size_t kNoticeRoom = 128;

void checkPackets(const std::vector<uint8_t>& bytes) {
    const uint8_t* at = bytes.data();
    int left = static_cast<int>(bytes.size());
    CirxPacket packet;
    int used;
    while ((used = cirxNextPacket(at, left, &packet)) > 0) {
        FUZZ_REQUIRE(packet.type == CirxPacket::kConnectRequest ||
                     packet.type == CirxPacket::kAck || packet.type == CirxPacket::kControl ||
                     packet.type == CirxPacket::kData);
        FUZZ_REQUIRE(packet.length <= CirxPacket::kMaxData);
        at += used;
        left -= used;
    }
    FUZZ_REQUIRE(left == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace std::chrono_literals;
    CirxLink link(30s);
    CirxLink::Output out;
    CirxLink::Time now = CirxLink::Time{} + 1h;
    link.requestConnection("ZELB", now, out);
    checkPackets(out.packets);
    out.clear();
    bool ended = false;
    std::vector<uint8_t> caller(CirxPacket::kMaxData, 0xFF);
    Records records(data, size);
    const uint8_t* record;
    size_t length;
    while (records.next(&record, &length)) {
        link.receive(record, static_cast<int>(length), now, out);
        FUZZ_REQUIRE(out.delivered.size() <= length + kNoticeRoom * (length / 8 + 1));
        if (link.canSendData() && length % 2 == 1) {
            int n = static_cast<int>(length % (CirxPacket::kMaxData + 1));
            FUZZ_REQUIRE(link.sendData(caller.data(), n, now, out) || !link.isActive() ||
                         link.state() == CirxLink::State::Closed);
        }
        // From a millisecond to past the connect timer, as the record says.
        now += std::chrono::milliseconds(1 + (length * 97) % 40000);
        CirxLink::Time next = link.tick(now, out);
        FUZZ_REQUIRE(next > now);
        checkPackets(out.packets);
        if (length % 5 == 4) {
            link.sendControl(0, 0, out);
            checkPackets(out.packets);
        }
        FUZZ_REQUIRE(!(ended && link.isActive()));
        ended = ended || !link.isActive();
        out.clear();
    }
    return 0;
}
