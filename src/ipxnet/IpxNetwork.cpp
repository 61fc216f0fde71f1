#include "ipxnet/IpxNetwork.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/Trace.h"

namespace {

// Between passes the thread waits for a datagram, a stop, or the routers'
// next deadline (a ping, a registration retry, a client to forget), and no
// longer than this, in case a deadline moved while it waited: every such
// period is a second or more.
constexpr auto kLongestWait = std::chrono::seconds(1);
// Datagrams taken per pass before the timers get their turn.
constexpr int kBurst = 64;
// After a pass that carried a datagram the thread watches its socket this
// long before it sleeps: a busy circuit's next datagram comes within a
// round trip (about 100 us here), and a thread that slept meanwhile costs
// a wake-up on every one of them, in latency and in the sender's time. An
// idle network never watches; a busy one only trades time it had to give.
constexpr auto kWatchAfterWork = std::chrono::microseconds(200);

std::string endpointText(const std::string& host, uint16_t port) {
    return host + ":" + std::to_string(port);
}

// Between frames the thread sleeps; it looks at least this often for the
// bridge's bookkeeping (leaving the multicast memberships of clients the
// hub has forgotten, which it does after minutes of silence).
constexpr int kLanWaitMilliseconds = 1000;
constexpr int kLanBurst = 64;

std::string macText(const uint8_t mac[6]) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

}  // namespace

IpxNetwork::~IpxNetwork() {
    stop();
}

int IpxNetwork::start(const NetworkSettings& settings, std::string& error) {
    config = settings;
    startedAt = TunnelClock::now();
    stopping.store(false);
    if (settings.mode == NetworkSettings::Mode::Ethernet) {
        return startEthernet(settings, error);
    }
    bool isHub = settings.mode == NetworkSettings::Mode::Hub;
    UdpEndpoint local;
    if (isHub && !parseIpv4(settings.host.c_str(), local.ip)) {
        error = "IPX: Ipx IP \"" + settings.host + "\" is not an IPv4 address";
        return -1;
    }
    local.port = isHub ? settings.port : 0;
    if (udp.open(local) != 0) {
        error = "IPX: Unable to bind the tunnel hub to UDP " +
                endpointText(settings.host, settings.port) + ": " + std::strerror(errno);
        if (!isHub) {
            error = std::string("IPX: Unable to open a UDP socket: ") + std::strerror(errno);
        }
        return -1;
    }
    if (isHub) {
        hub.emplace(local.ip, settings.limits);
        trace("IPX: Tunnel hub on UDP %s\n",
              endpointText(settings.host, udp.localEndpoint().port).c_str());
    } else {
        client.emplace(endpointText(settings.host, settings.port));
        uint32_t ip = 0;
        if (parseIpv4(settings.host.c_str(), ip)) {
            useServer(UdpEndpoint{ip, settings.port});
        }
    }
    Trace::process().flush();
    if (isHub && !settings.interfaceName.empty() && startEthernet(settings, error) != 0) {
        udp.close();
        return -1;
    }
    worker = std::thread([this] { run(); });
    return 0;
}

void IpxNetwork::stop() {
    stopping.store(true);
    if (worker.joinable()) {
        udp.wake();
        worker.join();
    }
    if (lanWorker.joinable()) {
        ether.wake();
        lanWorker.join();
    }
    std::lock_guard<std::mutex> guard(routeLock);
    std::unique_lock<std::shared_mutex> carrying(socketLock);
    udp.close();
    ether.close();
}

UdpEndpoint IpxNetwork::localEndpoint() const {
    return udp.localEndpoint();
}

void IpxNetwork::run() {
    std::vector<uint8_t> buffer(TunnelFrame::kMaxPacket);
    while (!stopping.load()) {
        if (pass(buffer.data(), buffer.size()) && udp.watch(kWatchAfterWork)) {
            continue;
        }
        udp.wait(millisecondsToWait());
    }
}

// Rounded up, so that the pass after the wait finds the deadline reached.
int IpxNetwork::millisecondsToWait() {
    TunnelTime now = TunnelClock::now();
    TunnelTime due = now + kLongestWait;
    {
        std::lock_guard<std::mutex> guard(routeLock);
        due = std::min(due, hub ? hub->nextDue() : client->nextDue());
    }
    if (client && !client->hasServer()) {
        due = std::min(due, nextResolve);
    }
    auto wait = Clock::waitFor(due, now);
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait);
    return static_cast<int>(milliseconds.count());
}

bool IpxNetwork::pass(uint8_t* buffer, size_t size) {
    bool carried = false;
    TunnelTime now = TunnelClock::now();
    if (client && !client->hasServer()) {
        resolveServer(now);
    }
    for (int i = 0; i < kBurst; ++i) {
        UdpEndpoint from;
        bool truncated = false;
        long n = udp.receive(buffer, size, from, truncated);
        if (n < 0 && client && isUnreachable(errno)) {
            serverUnreachable.store(true);
        }
        if (n <= 0) {
            break;
        }
        carried = true;
        if (!truncated) {
            handle(from, buffer, static_cast<size_t>(n), now);
        }
    }
    RouteResult result;
    {
        std::lock_guard<std::mutex> guard(routeLock);
        if (hub) {
            hub->sweep(now, result);
        } else {
            if (serverUnreachable.exchange(false)) {
                client->serverUnreachable(now, result);
            }
            client->tick(now, result);
        }
    }
    carryOut(result, IpxHeader{}, nullptr, 0);
    tell(result);
    return carried;
}

void IpxNetwork::handle(const UdpEndpoint& from, const uint8_t* frame, size_t size,
                        TunnelTime now) {
    RouteResult result;
    IpxHeader header;
    bool decoded;
    {
        std::lock_guard<std::mutex> guard(routeLock);
        if (hub) {
            hub->receive(from, frame, size, now, result);
        } else {
            client->receive(from, frame, size, now, result);
        }
        decoded = TunnelFrame::decodeHeader(frame, size, header);
        if (decoded) {
            bridgeOut(header, result);
        }
    }
    if (decoded) {
        carryOut(result, header, frame, size);
    }
    // Printed outside the lock: a stalled standard output must not hold up
    // the senders.
    tell(result);
}

void IpxNetwork::resolveServer(TunnelTime now) {
    if (now < nextResolve) {
        return;
    }
    nextResolve = now + ClientLink::kRetry;
    uint32_t ip = 0;
    if (!resolveIpv4(config.host.c_str(), ip)) {
        if (!resolveReported) {
            resolveReported = true;
            trace("IPX: Cannot resolve tunnel server %s; the IPX network is unavailable\n",
                  config.host.c_str());
            Trace::process().flush();
        }
        return;
    }
    std::lock_guard<std::mutex> guard(routeLock);
    useServer(UdpEndpoint{ip, config.port});
}

void IpxNetwork::useServer(const UdpEndpoint& server) {
    client->setServer(server);
    // Connected, the socket hears the server alone and is told when the
    // server's port is closed: the evidence that a restarted server has
    // forgotten us. Without it (it does not fail on a working socket) only
    // the probes tell.
    udp.connect(server);
}

int IpxNetwork::send(const IpxPort& from, const IpxAddress& to, const uint8_t* data, int length) {
    if (length < 0 ||
        static_cast<size_t>(length) > TunnelFrame::kMaxPacket - TunnelFrame::kHeaderSize) {
        return -1;
    }
    if (TunnelFrame::isBroadcastNode(to.node) &&
        !from.sendBroadcast.load(std::memory_order_acquire)) {
        return -1;
    }
    uint8_t frame[TunnelFrame::kMaxPacket];
    size_t size = TunnelFrame::kHeaderSize + static_cast<size_t>(length);
    IpxHeader header;
    header.length = static_cast<uint16_t>(size);
    header.destination = to;
    header.source.socket = from.number();
    if (length > 0) {
        std::memcpy(frame + TunnelFrame::kHeaderSize, data, static_cast<size_t>(length));
    }
    RouteResult result;
    {
        std::lock_guard<std::mutex> guard(routeLock);
        ownAddressLocked(header.source.network, header.source.node);
        TunnelFrame::encodeHeader(header, frame);
        if (hub) {
            hub->sendOwn(header, result);
            bridgeOut(header, result);
        } else if (lan) {
            lan->sendOwn(header, result);
        } else if (!client->sendOwn(header, result)) {
            return -1;
        }
    }
    int sent = carryOut(result, header, frame, size);
    return sent < 0 ? sent : (sent == 0 ? 0 : length);
}

void IpxNetwork::ownAddress(uint8_t network[4], uint8_t node[6]) {
    std::lock_guard<std::mutex> guard(routeLock);
    ownAddressLocked(network, node);
}

bool IpxNetwork::isJoined() {
    std::lock_guard<std::mutex> guard(routeLock);
    return !client || client->state() == ClientLink::State::Joined;
}

uint64_t IpxNetwork::memberChanges() {
    std::lock_guard<std::mutex> guard(routeLock);
    if (hub) {
        return hub->admitted();
    }
    return client ? client->joins() : 0;
}

TunnelReport IpxNetwork::report() {
    TunnelReport out;
    out.at = TunnelClock::now();
    {
        std::lock_guard<std::mutex> guard(routeLock);
        if (hub) {
            out.mode = TunnelReport::Mode::Hub;
            out.framesIn = hub->framesFromClients();
            out.framesOut = hub->framesToClients();
            out.broadcastsDropped = hub->droppedBroadcasts();
            out.clients = hub->clientRows();
        } else if (client) {
            out.mode = TunnelReport::Mode::Client;
            out.joined = client->state() == ClientLink::State::Joined;
            TunnelTime since = client->stateSince();
            out.since = since == TunnelTime{} ? startedAt : since;
        } else if (lan) {
            // A station of a LAN has nobody to lose.
            out.mode = TunnelReport::Mode::Ethernet;
            out.joined = true;
            out.since = startedAt;
        }
    }
    // The settings are written only by start(), before the network is
    // handed to anybody.
    if (out.mode == TunnelReport::Mode::Client) {
        out.peer = config.host + ":" + std::to_string(config.port);
    } else if (out.mode == TunnelReport::Mode::Ethernet) {
        out.peer = config.interfaceName;
    }
    return out;
}

void IpxNetwork::ownAddressLocked(uint8_t network[4], uint8_t node[6]) const {
    std::memset(network, 0, 4);
    std::memset(node, 0, 6);
    if (hub) {
        std::memcpy(node, hub->ownNode(), 6);
    } else if (lan) {
        std::memcpy(network, lan->ownNetwork(), 4);
        std::memcpy(node, lan->ownNode(), 6);
    } else if (client && client->isRegistered()) {
        std::memcpy(network, client->ownNetwork(), 4);
        std::memcpy(node, client->ownNode(), 6);
    }
}

int IpxNetwork::carryOut(const RouteResult& result, const IpxHeader& header, const uint8_t* frame,
                         size_t size) {
    // Once the sockets are closed nothing goes anywhere, local delivery
    // included: sends fail from then on.
    std::shared_lock<std::shared_mutex> carrying(socketLock);
    if (!udp.isOpen() && !ether.isOpen()) {
        return -1;
    }
    for (const TunnelReply& reply : result.replies) {
        noteUnreachable(udp.send(reply.frame, sizeof reply.frame, reply.to));
    }
    for (const LanReply& reply : result.lanReplies) {
        sendLan(reply.to, reply.frame, sizeof reply.frame);
    }
    // One destination: its result is the sender's; several: best effort.
    bool single = result.relayTo.size() + result.toLan.size() == 1;
    long sent = 1;
    for (const UdpEndpoint& to : result.relayTo) {
        long n = udp.send(frame, size, to);
        noteUnreachable(n);
        sent = single ? n : sent;
    }
    for (const LanTarget& to : result.toLan) {
        long n = frame != nullptr ? sendLan(to, frame, size) : -1;
        sent = single ? n : sent;
    }
    if (result.deliverLocal && frame != nullptr) {
        ports.deliver(header, frame, size);
    }
    return static_cast<int>(sent > 0 ? 1 : sent);
}

void IpxNetwork::noteUnreachable(long sent) {
    // Told to the client by the network's thread, which prints the notices;
    // a send from an owner's thread wakes it for that.
    if (sent < 0 && client && isUnreachable(errno)) {
        serverUnreachable.store(true);
        udp.wake();
    }
}

void IpxNetwork::tell(const RouteResult& result) {
    for (const std::string& notice : result.notices) {
        trace("%s\n", notice.c_str());
    }
    if (!result.notices.empty()) {
        Trace::process().flush();
    }
    if (config.warn) {
        for (const std::string& warning : result.warnings) {
            config.warn(warning);
        }
    }
    if (config.inform) {
        for (const std::string& news : result.news) {
            config.inform(news);
        }
    }
}

// ---- The Ethernet side ----------------------------------------------------

// A station of a LAN, or the LAN a hub bridges. Its own thread waits on
// the AF_PACKET socket as run() waits on UDP, and both decide under the
// one routeLock.
int IpxNetwork::startEthernet(const NetworkSettings& settings, std::string& error) {
    if (ether.open(settings.interfaceName, error) != 0) {
        return -1;
    }
    lan.emplace(ether.mac(), settings.framing, settings.networkSet ? settings.network : nullptr,
                settings.interfaceName);
    const char* framing = settings.framing ? EthernetFrame::framingName(*settings.framing) : "auto";
    if (hub) {
        hub->setBridged(true);
        // The hub's own node is no card's address: the filter must pass it.
        if (!ether.join(hub->ownNode())) {
            promiscuous = ether.promiscuous();
        }
        trace("IPX: Bridging the tunnel hub onto Ethernet %s (framing %s)\n",
              settings.interfaceName.c_str(), framing);
        if (promiscuous) {
            trace("IPX: The filter of %s is full; it now passes every frame (promiscuous)\n",
                  settings.interfaceName.c_str());
        }
    } else {
        trace("IPX: On Ethernet %s as node %s (framing %s)\n", settings.interfaceName.c_str(),
              macText(ether.mac()).c_str(), framing);
    }
    Trace::process().flush();
    lanWorker = std::thread([this] { lanRun(); });
    return 0;
}

void IpxNetwork::lanRun() {
    std::vector<uint8_t> buffer(EthernetFrame::kMaxFrame);
    while (!stopping.load()) {
        lanPass(buffer.data(), buffer.size());
        ether.wait(kLanWaitMilliseconds);
    }
}

void IpxNetwork::lanPass(uint8_t* buffer, size_t size) {
    for (int i = 0; i < kLanBurst; ++i) {
        bool truncated = false;
        long n = ether.receive(buffer, size, truncated);
        if (n <= 0) {
            break;
        }
        // Larger than any untagged frame: no IPX station sends one.
        if (!truncated) {
            hearLan(buffer, static_cast<size_t>(n));
        }
    }
    if (hub) {
        std::lock_guard<std::mutex> guard(routeLock);
        forgetMembers();
    }
}

void IpxNetwork::hearLan(const uint8_t* frame, size_t size) {
    RouteResult result;
    EthernetPacket packet;
    IpxHeader header;
    bool heard;
    {
        std::lock_guard<std::mutex> guard(routeLock);
        heard = lan->hear(frame, size, packet, header, result);
        if (heard) {
            if (hub) {
                hub->receiveFromBridge(header, result);
            } else {
                lan->receive(header, result);
            }
        }
    }
    if (heard) {
        carryOut(result, header, packet.ipx, packet.ipxSize);
    }
    tell(result);
}

// A frame the hub marked for the LAN: the link picks the framings. The
// sending client's node must pass the card's filter from now on, for the
// answers to come back.
void IpxNetwork::bridgeOut(const IpxHeader& header, RouteResult& result) {
    if (!result.toBridge || !lan) {
        return;
    }
    lan->route(header, result);
    std::array<uint8_t, 6> node;
    std::memcpy(node.data(), header.source.node, 6);
    if (promiscuous || !hub->isClientNode(node.data()) ||
        std::find(members.begin(), members.end(), node) != members.end()) {
        return;
    }
    if (ether.join(node.data())) {
        members.push_back(node);
    } else if (ether.promiscuous()) {
        promiscuous = true;
        result.notices.push_back("IPX: The filter of " + config.interfaceName +
                                 " is full; it now passes every frame (promiscuous)");
    }
}

// Clients the hub has forgotten no longer need the filter to pass them.
void IpxNetwork::forgetMembers() {
    for (auto it = members.begin(); it != members.end();) {
        if (hub->isClientNode(it->data())) {
            ++it;
            continue;
        }
        ether.leave(it->data());
        it = members.erase(it);
    }
}

long IpxNetwork::sendLan(const LanTarget& to, const uint8_t* ipx, size_t size) {
    if (!ether.isOpen()) {
        return -1;
    }
    uint8_t frame[EthernetFrame::kMaxFrame];
    size_t length =
        EthernetFrame::encode(to.framing, to.node, ether.mac(), ipx, size, frame, sizeof frame);
    if (length == 0) {
        return -1;
    }
    return ether.send(frame, length);
}
