#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipxnet/ClientLink.h"
#include "ipxnet/EthernetLink.h"
#include "ipxnet/EthernetSocket.h"
#include "ipxnet/HubRouter.h"
#include "ipxnet/IpxPort.h"
#include "ipxnet/LocalPorts.h"
#include "ipxnet/NetworkSettings.h"
#include "ipxnet/TunnelReport.h"
#include "ipxnet/UdpSocket.h"

// This process's node on an IPX network carried over UDP, either as the
// tunnel server itself (hub) or as a client of one; or a station of an IPX
// LAN on a real Ethernet; or a hub that bridges its clients onto one. Its own thread (not a
// Thread object: it is the network's, not the program's) receives from UDP;
// the sockets' owners send from their own threads. Nothing here waits on
// anybody: the route lock is held only for routing decisions, and the
// frames are put on the wire after it is let go, so that the senders of a
// busy hub never queue behind each other's system calls.
//
// A frame coming in (UDP to the owner) is taken by the thread's recvmsg,
// which drops a truncated datagram; the router (HubRouter or ClientLink)
// checks its length and sender and decides whether to relay it to
// clients, answer it (a registration, a ping) or deliver it; LocalPorts
// queues a delivered frame on every open socket with its number, and the
// owner's IpxSocket::receive takes it off that queue. A frame going out
// (the owner to UDP) comes from IpxSocket::send with the peer's address;
// send() puts our own source address in front of it, the router says
// where it goes (clients, the server, or back to us) and UdpSocket::send
// puts it on the wire.
// On an Ethernet a second thread does the same with EthernetSocket: the
// EthernetLink reads the frame and checks it (or a bridging hub's
// receiveFromBridge decides on it), and frames out are framed by the link's
// choice; a bridging hub marks (toBridge) what also belongs on the LAN.
class IpxNetwork {
  public:
    IpxNetwork() = default;
    ~IpxNetwork();
    IpxNetwork(const IpxNetwork&) = delete;
    IpxNetwork& operator=(const IpxNetwork&) = delete;

    // 0, or -1 with `error` telling why (a hub port that can't be bound).
    int start(const NetworkSettings& settings, std::string& error);
    // Stops the thread and closes the UDP socket; sends fail from then on.
    void stop();
    // The UDP address the network talks from (a hub's port, once bound).
    UdpEndpoint localEndpoint() const;

    std::shared_ptr<IpxPort> openPort(uint16_t number) { return ports.open(number); }
    void closePort(const std::shared_ptr<IpxPort>& port) { ports.close(port); }
    // The byte count, 0 when the system would block, -1 on failure.
    int send(const IpxPort& from, const IpxAddress& to, const uint8_t* data, int length);
    // Zeros while a client has no address yet.
    void ownAddress(uint8_t network[4], uint8_t node[6]);
    // A tunnel client while its server is known to hold it (not before the
    // first answer, nor while it registers again); a hub or a LAN station
    // always.
    bool isJoined();
    // Grows whenever SAP should speak up at once rather than at its next
    // minute: a hub took in a client (registered, or taken back after a
    // restart), or a client was taken in by its server. 0 on a LAN.
    uint64_t memberChanges();
    // For the status: the hub's clients, or the link's state. The clients
    // are copied under the route lock; sorting them is the reader's.
    TunnelReport report();

  private:
    void ownAddressLocked(uint8_t network[4], uint8_t node[6]) const;
    void run();
    int millisecondsToWait();
    // True when it carried a datagram.
    bool pass(uint8_t* buffer, size_t size);
    void handle(const UdpEndpoint& from, const uint8_t* frame, size_t size, TunnelTime now);
    void resolveServer(TunnelTime now);
    void useServer(const UdpEndpoint& server);
    // After a send, on any thread.
    void noteUnreachable(long sent);
    int carryOut(const RouteResult& result, const IpxHeader& header, const uint8_t* frame,
                 size_t size);
    void tell(const RouteResult& result);
    int startEthernet(const NetworkSettings& settings, std::string& error);
    void lanRun();
    void lanPass(uint8_t* buffer, size_t size);
    void hearLan(const uint8_t* frame, size_t size);
    void bridgeOut(const IpxHeader& header, RouteResult& result);
    void forgetMembers();
    long sendLan(const LanTarget& to, const uint8_t* ipx, size_t size);

    NetworkSettings config;
    UdpSocket udp;
    LocalPorts ports;
    // Guards the routers and their decisions.
    std::mutex routeLock;
    // Held shared while frames are carried (routeLock let go), exclusively
    // while the sockets close.
    std::shared_mutex socketLock;
    std::optional<HubRouter> hub;
    std::optional<ClientLink> client;
    // The system reported the server unreachable since the last pass.
    std::atomic<bool> serverUnreachable{false};
    TunnelTime nextResolve{};
    // When start() made the link, the since of a link that never changed.
    TunnelTime startedAt{};
    bool resolveReported = false;
    std::thread worker;
    std::atomic<bool> stopping{false};
    // The Ethernet side, when there is one; guarded by routeLock as well.
    EthernetSocket ether;
    std::optional<EthernetLink> lan;
    // Bridged clients' nodes the interface's filter passes (see join()).
    std::vector<std::array<uint8_t, 6>> members;
    bool promiscuous = false;
    std::thread lanWorker;
};
