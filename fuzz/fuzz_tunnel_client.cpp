// Datagrams arriving at a tunnel client from its server and from strangers,
// with registration retries between them. Only the server is heard; the
// address it gives is never broadcast or zero; nothing received is relayed.
#include "Records.h"
#include "Require.h"
#include "TunnelPeers.h"
#include "ipxnet/ClientLink.h"

using namespace tunnelpeers;

namespace {

void checkAddress(const ClientLink& link) {
    if (link.isRegistered()) {
        FUZZ_REQUIRE(!TunnelFrame::isBroadcastNode(link.ownNode()) &&
                     !TunnelFrame::isZeroNode(link.ownNode()));
    }
}

void checkRepliesGoToServer(const ClientLink& link, const RouteResult& out) {
    for (const TunnelReply& reply : out.replies) {
        FUZZ_REQUIRE(reply.to == link.server());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ClientLink link("fuzz");
    link.setServer(kPeers[2]);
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
        link.tick(now, out);
        checkRepliesGoToServer(link, out);
        out.clear();
        link.receive(from, record + 1, length - 1, now, out);
        checkReplies(out);
        checkRepliesGoToServer(link, out);
        checkAddress(link);
        FUZZ_REQUIRE(out.relayTo.empty());
        FUZZ_REQUIRE(from == link.server() || (out.replies.empty() && !out.deliverLocal));
        if (out.deliverLocal) {
            deliverAndTake(record + 1, length - 1);
        }
    }
    return 0;
}
