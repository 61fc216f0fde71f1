// Datagrams arriving at a tunnel hub from four UDP peers, with the clock
// moving between them: registration, relaying, pings and forgetting. A frame
// is passed on only from a registered client that names itself truly, a
// broadcast never back to its sender, and only real UDP peers register.
#include "Records.h"
#include "Require.h"
#include "TunnelPeers.h"
#include "ipxnet/HubRouter.h"

using namespace tunnelpeers;

namespace {

void checkRelay(const UdpEndpoint& from, const uint8_t* frame, size_t size,
                const RouteResult& out) {
    FUZZ_REQUIRE(!hasDuplicates(out.relayTo));
    if (out.relayTo.empty() && !out.deliverLocal) {
        return;
    }
    IpxHeader header;
    FUZZ_REQUIRE(TunnelFrame::decodeHeader(frame, size, header));
    // A frame a client addresses to itself comes back; a broadcast does not.
    bool toAll = TunnelFrame::isBroadcastNode(header.destination.node);
    FUZZ_REQUIRE(!toAll ||
                 std::find(out.relayTo.begin(), out.relayTo.end(), from) == out.relayTo.end());
    uint8_t node[6];
    TunnelFrame::nodeFromEndpoint(from, node);
    static const uint8_t zero[4] = {};
    FUZZ_REQUIRE(std::memcmp(header.source.node, node, 6) == 0 &&
                 std::memcmp(header.source.network, zero, 4) == 0);
    if (out.deliverLocal) {
        deliverAndTake(frame, size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HubRouter hub(0);
    TunnelTime now{};
    Records records(data, size);
    const uint8_t* record;
    size_t length;
    while (records.next(&record, &length)) {
        if (length == 0) {
            continue;
        }
        const UdpEndpoint& from = sender(record[0]);
        now += step(record[0]);
        RouteResult out;
        hub.sweep(now, out);
        checkReplies(out);
        FUZZ_REQUIRE(out.relayTo.empty() && !out.deliverLocal);
        out.clear();
        hub.receive(from, record + 1, length - 1, now, out);
        checkReplies(out);
        checkRelay(from, record + 1, length - 1, out);
        // The fourth peer, address 0 port 0, is refused.
        FUZZ_REQUIRE(hub.clientCount() <= 3);
    }
    return 0;
}
