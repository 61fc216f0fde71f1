#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ipxnet/RouteResult.h"
#include "ipxnet/TunnelFrame.h"
#include "ipxnet/UdpEndpoint.h"

// A tunnel client's decisions: registering with the server, noticing that
// the server has lost us and registering again, answering its pings, and
// which frames are for this node. Until the server has given an address the
// network is unavailable.
//
// A registered client does not register again while the server still holds
// it: DOSBox's server takes every registration as a new client, even from an
// address it already holds, and then relays every frame once per entry and
// fills its small table within minutes. Only evidence that the server lost
// us starts registering again: the system reporting it unreachable (a
// server that is down answers with ICMP port unreachable), or a probe that
// comes back no more.
class ClientLink {
  public:
    enum class State {
        Joining,    // never registered yet
        Joined,     // the server holds us
        Rejoining,  // it lost us; registering again
    };

    // Unanswered registrations are repeated this often.
    static constexpr auto kRetry = std::chrono::seconds(1);
    // After this many unanswered tries (the stand-alone clients give up
    // there) the outage is reported; the retries go on.
    static constexpr int kTriesBeforeNotice = 5;
    // Silent this long, the server is probed: a frame to our own address
    // through it, which only a server that still holds us relays back. A
    // hub pings a silent client (VANT's every 5 s), so a server quiet for
    // two of those has most likely restarted: the probe is what a restarted
    // VANT hub takes us back by, and what tells it to ask for our SAP. With
    // a minute here a host stayed out of reach of a restarted hub for a
    // minute or more. The probe also keeps a server that forgets silent
    // clients (after 10 minutes, as the stand-alone ones do) hearing from us.
    static constexpr auto kProbeIdle = std::chrono::seconds(10);
    // A probe not back by then is lost: on loopback or a LAN it takes well
    // under a millisecond, across the internet a fraction of a second.
    static constexpr auto kProbeWait = std::chrono::seconds(5);
    // One lost probe may be one lost datagram; three in a row mean the
    // server no longer knows us. Together with kProbeIdle a silently
    // restarted server that does not take clients back is joined again
    // within about 25 s.
    static constexpr int kProbesBeforeLost = 3;
    // The probe's IPX socket, both ends: 0 is no socket anybody can open
    // (asking for 0 gets a dynamic number), so it is never taken for data,
    // and not 2, so it is never taken for a registration answer.
    static constexpr uint16_t kProbeSocket = 0;

    // `serverText`: how the server is named in notices.
    explicit ClientLink(std::string serverText);

    void setServer(const UdpEndpoint& endpoint);
    bool hasServer() const { return serverKnown; }
    const UdpEndpoint& server() const { return serverEndpoint; }

    void receive(const UdpEndpoint& from, const uint8_t* data, size_t size, TunnelTime now,
                 RouteResult& out);
    // Sends registrations and probes when they are due.
    void tick(TunnelTime now, RouteResult& out);
    // The system said the server's address is unreachable (ICMP): a server
    // that comes back there has forgotten us.
    void serverUnreachable(TunnelTime now, RouteResult& out);
    // When tick next has anything to do (Clock::kNever without a server).
    TunnelTime nextDue() const;
    // A frame this node's own sockets send; false while there is no address.
    bool sendOwn(const IpxHeader& header, RouteResult& out) const;

    State state() const { return linkState; }
    // Times the server has taken us in (the first registration and every
    // one after it lost us): the nodes there may not have heard our SAP.
    uint64_t joins() const { return joinCount; }
    // When the state last changed; the epoch of TunnelTime while it has
    // not changed since the link was made.
    TunnelTime stateSince() const { return since; }
    bool isRegistered() const { return registered; }
    const uint8_t* ownNetwork() const { return network; }
    const uint8_t* ownNode() const { return node; }

  private:
    void tryRegistration(TunnelTime now, RouteResult& out);
    void probe(TunnelTime now, RouteResult& out);
    void lost(const std::string& why, TunnelTime now, RouteResult& out);
    void takeAddress(const IpxHeader& answer, TunnelTime now, RouteResult& out);
    bool isOwnAddress(const IpxAddress& address) const;

    std::string serverName;
    UdpEndpoint serverEndpoint;
    bool serverKnown = false;
    State linkState = State::Joining;
    TunnelTime since{};
    // Keeps the address through a rejoin, so our own sockets can still send
    // (a restarted server gives the same one back).
    bool registered = false;
    bool outageReported = false;
    // A registration request has gone out and its answer has not come.
    bool awaitingAnswer = false;
    int unanswered = 0;
    TunnelTime nextTry{};
    TunnelTime lastHeard{};
    TunnelTime nextProbe{};
    int probesLost = 0;
    uint64_t joinCount = 0;
    uint8_t network[4] = {};
    uint8_t node[6] = {};
};
