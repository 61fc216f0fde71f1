#include "ipxnet/ClientLink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::string nodeText(const uint8_t network[4], const uint8_t node[6]) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X", network[0],
                  network[1], network[2], network[3], node[0], node[1], node[2], node[3], node[4],
                  node[5]);
    return text;
}

}  // namespace

ClientLink::ClientLink(std::string serverText) : serverName(std::move(serverText)) {}

void ClientLink::setServer(const UdpEndpoint& endpoint) {
    serverEndpoint = endpoint;
    serverKnown = true;
}

void ClientLink::receive(const UdpEndpoint& from, const uint8_t* data, size_t size, TunnelTime now,
                         RouteResult& out) {
    IpxHeader header;
    if (!serverKnown || from != serverEndpoint || !TunnelFrame::decodeHeader(data, size, header)) {
        return;
    }
    if (TunnelFrame::isRegistrationAnswer(header)) {
        // Only the answer to a request of ours: any other node can have a
        // frame shaped like one relayed to us, and must not give us an
        // address of its choosing.
        if (awaitingAnswer) {
            awaitingAnswer = false;
            takeAddress(header, now, out);
            lastHeard = now;
            probesLost = 0;
        }
        return;
    }
    if (!registered) {
        return;
    }
    // Whatever else the server sends us (a relayed frame, a ping, our probe)
    // it sends because it holds us.
    if (linkState == State::Joined) {
        lastHeard = now;
        probesLost = 0;
    }
    if (isOwnAddress(header.source)) {
        return;
    }
    if (TunnelFrame::isPing(header)) {
        TunnelReply reply{serverEndpoint, {}};
        TunnelFrame::makePingAnswer(header, network, node, reply.frame);
        out.replies.push_back(reply);
        return;
    }
    bool forUs = TunnelFrame::isBroadcastNode(header.destination.node) ||
                 std::memcmp(header.destination.node, node, 6) == 0;
    out.deliverLocal = forUs && header.destination.socket != TunnelFrame::kControlSocket;
}

void ClientLink::tick(TunnelTime now, RouteResult& out) {
    if (!serverKnown) {
        return;
    }
    if (linkState != State::Joined) {
        tryRegistration(now, out);
        return;
    }
    if (now - lastHeard < kProbeIdle || now < nextProbe) {
        return;
    }
    if (probesLost >= kProbesBeforeLost) {
        lost("no answer to " + std::to_string(kProbesBeforeLost) + " probes", now, out);
        return;
    }
    probe(now, out);
}

// As tick decides: a registration while not joined, else a probe once the
// server has been quiet for kProbeIdle and the last probe's wait is over.
TunnelTime ClientLink::nextDue() const {
    if (!serverKnown) {
        return Clock::kNever;
    }
    if (linkState != State::Joined) {
        return nextTry;
    }
    return std::max(lastHeard + kProbeIdle, nextProbe);
}

void ClientLink::serverUnreachable(TunnelTime now, RouteResult& out) {
    // While joining, the retries go on as they are; the notices about a
    // server that does not answer cover it.
    if (linkState == State::Joined) {
        lost("unreachable", now, out);
    }
}

bool ClientLink::sendOwn(const IpxHeader& header, RouteResult& out) const {
    if (!registered) {
        return false;
    }
    // A frame to ourselves stays off the wire. Anything else, broadcasts included, goes to the
    // server alone, which spreads it.
    if (std::memcmp(header.destination.node, node, 6) == 0) {
        out.deliverLocal = true;
    } else {
        out.relayTo.push_back(serverEndpoint);
    }
    return true;
}

void ClientLink::tryRegistration(TunnelTime now, RouteResult& out) {
    if (now < nextTry) {
        return;
    }
    TunnelReply request{serverEndpoint, {}};
    TunnelFrame::makeRegistrationRequest(request.frame);
    out.replies.push_back(request);
    awaitingAnswer = true;
    nextTry = now + kRetry;
    if (++unanswered >= kTriesBeforeNotice && !outageReported) {
        outageReported = true;
        out.notices.push_back(
            "IPX: No tunnel server answers at " + serverName +
            (registered ? "; still trying" : "; the IPX network is unavailable until one does"));
    }
}

void ClientLink::probe(TunnelTime now, RouteResult& out) {
    IpxHeader header;
    std::memcpy(header.destination.network, network, 4);
    std::memcpy(header.destination.node, node, 6);
    header.destination.socket = kProbeSocket;
    header.source = header.destination;
    TunnelReply frame{serverEndpoint, {}};
    TunnelFrame::encodeHeader(header, frame.frame);
    out.replies.push_back(frame);
    ++probesLost;
    nextProbe = now + kProbeWait;
}

void ClientLink::lost(const std::string& why, TunnelTime now, RouteResult& out) {
    out.notices.push_back("IPX: Lost tunnel server " + serverName + " (" + why +
                          "); registering again");
    // The log's own words, so that a count of the trace's lines in the
    // console's echo finds each event once.
    out.warnings.push_back("IPX: Lost the tunnel server " + serverName + " (" + why + ")");
    linkState = State::Rejoining;
    since = now;
    unanswered = 0;
    outageReported = false;
    probesLost = 0;
    nextTry = now;
    tryRegistration(now, out);
}

void ClientLink::takeAddress(const IpxHeader& answer, TunnelTime now, RouteResult& out) {
    bool changed = !registered || std::memcmp(network, answer.destination.network, 4) != 0 ||
                   std::memcmp(node, answer.destination.node, 6) != 0;
    if (changed || outageReported || linkState == State::Rejoining) {
        out.notices.push_back("IPX: Registered with tunnel server " + serverName + " as " +
                              nodeText(answer.destination.network, answer.destination.node));
    }
    if (linkState != State::Joined) {
        joinCount++;
    }
    if (linkState == State::Rejoining) {
        out.news.push_back("IPX: Joined the tunnel server " + serverName + " again, as " +
                           nodeText(answer.destination.network, answer.destination.node));
    }
    std::memcpy(network, answer.destination.network, 4);
    std::memcpy(node, answer.destination.node, 6);
    registered = true;
    if (linkState != State::Joined) {
        since = now;
    }
    linkState = State::Joined;
    outageReported = false;
    unanswered = 0;
}

bool ClientLink::isOwnAddress(const IpxAddress& address) const {
    return std::memcmp(address.network, network, 4) == 0 && std::memcmp(address.node, node, 6) == 0;
}
