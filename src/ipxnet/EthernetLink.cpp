/*
 * Decides what a LAN station does with IPX frames, leaving its decisions in a RouteResult instead
 * of sending bytes itself. A frame heard passes through hear(), which decodes it, turns away
 * broken, own and refused-framing frames, and then learns from it. receive() expects a header that
 * hear() has accepted. Outgoing frames go through sendOwn() to route(), which picks framings from
 * what learn() stored, so the answers change as stations are heard.
 */
#include "ipxnet/EthernetLink.h"

#include <cstdio>
#include <cstring>

namespace {

std::string macText(const uint8_t mac[6]) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::string networkText(const uint8_t network[4]) {
    char text[12];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", network[0], network[1], network[2],
                  network[3]);
    return text;
}

// `n` must not be 0, or the loop never ends; drop() counts before it asks, so it passes 1 or more.
// With base 10, 100 goes to 10 and then 1, which is a power, while 20 stops at 2, which is not.
bool isPowerOf(uint64_t n, uint64_t base) {
    while (n % base == 0) {
        n /= base;
    }
    return n == 1;
}

// The tunnel's echo request (what `ipxnet ping` sends): a broadcast from
// socket 2 to socket 2. Every station that hears it answers.
bool isEchoRequest(const IpxHeader& header) {
    return TunnelFrame::isBroadcastNode(header.destination.node) &&
           header.destination.socket == TunnelFrame::kControlSocket &&
           header.source.socket == TunnelFrame::kControlSocket;
}

}  // namespace

EthernetLink::EthernetLink(const uint8_t ownMac[6], std::optional<Framing> fixed,
                           const uint8_t* configured, std::string interfaceName)
    : only(fixed), name(std::move(interfaceName)) {
    std::memcpy(node, ownMac, 6);
    if (configured != nullptr) {
        std::memcpy(network, configured, 4);
        networkKnown = true;
    }
}

bool EthernetLink::hear(const uint8_t* frame, size_t size, EthernetPacket& packet,
                        IpxHeader& header, RouteResult& out) {
    FrameVerdict verdict = EthernetFrame::decode(frame, size, packet);
    if (verdict == FrameVerdict::NotIpx) {
        return false;
    }
    if (verdict != FrameVerdict::Ipx) {
        static const uint8_t unknown[6] = {};
        // decode() leaves `packet` unfilled for a broken frame, so the source is read from the raw
        // bytes. It ends at byte 12; a shorter frame is reported as 00:00:00:00:00:00.
        drop(verdict, size >= 12 ? frame + 6 : unknown, out);
        return false;
    }
    // The reader has checked the length field against the bytes; the
    // header's own decoder checks the rest the same way a tunnel frame is.
    if (!TunnelFrame::decodeHeader(packet.ipx, packet.ipxSize, header)) {
        drop(FrameVerdict::LyingLength, packet.source, out);
        return false;
    }
    // Our own frames are ruled out before speaks(), which may raise a notice, and before learn(),
    // so this node never enters its own station table.
    if (std::memcmp(packet.source, node, 6) == 0 || std::memcmp(header.source.node, node, 6) == 0 ||
        !speaks(packet.framing, out)) {
        return false;
    }
    learn(packet, header, out);
    return true;
}

void EthernetLink::receive(const IpxHeader& header, RouteResult& out) const {
    if (isEchoRequest(header)) {
        LanReply reply{};
        TunnelFrame::makePingAnswer(header, network, node, reply.frame);
        std::memcpy(reply.to.node, header.source.node, 6);
        // The framing is normally the one hear() has just learned; the default serves a station
        // that found the table full.
        auto known = framingOf(header.source.node);
        reply.to.framing = known ? *known : defaultFraming();
        out.lanReplies.push_back(reply);
        return;
    }
    bool forUs = TunnelFrame::isBroadcastNode(header.destination.node) ||
                 std::memcmp(header.destination.node, node, 6) == 0;
    // Control socket traffic stays inside the link, even when it is addressed to us.
    out.deliverLocal = forUs && header.destination.socket != TunnelFrame::kControlSocket;
}

void EthernetLink::sendOwn(const IpxHeader& header, RouteResult& out) const {
    // A frame to our own node is looped back and never reaches the LAN. A broadcast goes to the
    // LAN alone.
    if (std::memcmp(header.destination.node, node, 6) == 0) {
        out.deliverLocal = true;
        return;
    }
    route(header, out);
}

void EthernetLink::route(const IpxHeader& header, RouteResult& out) const {
    LanTarget target{};
    std::memcpy(target.node, header.destination.node, 6);
    if (!TunnelFrame::isBroadcastNode(header.destination.node)) {
        auto known = framingOf(header.destination.node);
        target.framing = known ? *known : defaultFraming();
        out.toLan.push_back(target);
        return;
    }
    // A broadcast reaches every station only in every framing they speak.
    bool any = false;
    for (size_t f = 0; f < kFramings; ++f) {
        // With Ethernet II and SNAP heard, one broadcast yields two targets and goes out twice. A
        // fixed framing skips this loop and takes the default below, which is that framing.
        if (heard[f] && !only) {
            target.framing = static_cast<Framing>(f);
            out.toLan.push_back(target);
            any = true;
        }
    }
    if (!any) {
        target.framing = defaultFraming();
        out.toLan.push_back(target);
    }
}

std::optional<Framing> EthernetLink::framingOf(const uint8_t station[6]) const {
    // A fixed framing is the answer even for a station never heard.
    if (only) {
        return only;
    }
    Node key;
    std::memcpy(key.data(), station, 6);
    auto found = stations.find(key);
    if (found == stations.end()) {
        return std::nullopt;
    }
    return found->second;
}

void EthernetLink::drop(FrameVerdict verdict, const uint8_t source[6], RouteResult& out) {
    // The count is per verdict, across all sources, so the station named is just the one that sent
    // the 1st, 10th or 100th such frame.
    uint64_t count = ++drops[static_cast<size_t>(verdict)];
    if (isPowerOf(count, kReportBase)) {
        out.notices.push_back("IPX: Dropped an Ethernet frame from " + macText(source) + " on " +
                              name + ": " + EthernetFrame::verdictName(verdict) + " (" +
                              std::to_string(count) + " so far)");
    }
}

// A station set to one framing hears nothing in the others, as a real IPX
// stack would; saying so once names the commonest fault on such a LAN.
bool EthernetLink::speaks(Framing framing, RouteResult& out) {
    if (!only || *only == framing) {
        return true;
    }
    size_t f = static_cast<size_t>(framing);
    if (!refused[f]) {
        refused[f] = true;
        out.notices.push_back(std::string("IPX: Heard IPX in ") +
                              EthernetFrame::framingName(framing) + " framing on " + name +
                              ", which is set to " + EthernetFrame::framingName(*only) +
                              "; those stations are not heard");
    }
    return false;
}

void EthernetLink::learn(const EthernetPacket& packet, const IpxHeader& header, RouteResult& out) {
    heard[static_cast<size_t>(packet.framing)] = true;
    Node key;
    std::memcpy(key.data(), header.source.node, 6);
    // A full table still updates stations it already holds, so one that changes framing is
    // followed.
    if (!TunnelFrame::isBroadcastNode(header.source.node) &&
        (stations.size() < kMaxStations || stations.count(key) != 0)) {
        stations[key] = packet.framing;
    }
    static const uint8_t zero[4] = {};
    // A zero network number means the sender does not know it, so it teaches nothing. The first
    // nonzero one is kept for good, and a configured number is never replaced.
    if (!networkKnown && std::memcmp(header.source.network, zero, 4) != 0) {
        std::memcpy(network, header.source.network, 4);
        networkKnown = true;
        out.notices.push_back("IPX: Ethernet " + name + " is IPX network " + networkText(network));
    }
}

Framing EthernetLink::defaultFraming() const {
    if (only) {
        return *only;
    }
    // Before anything is heard, the framing most stacks of today use.
    for (size_t f = 0; f < kFramings; ++f) {
        if (heard[f]) {
            return static_cast<Framing>(f);
        }
    }
    return Framing::EthernetII;
}
