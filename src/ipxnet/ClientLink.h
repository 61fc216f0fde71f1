#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ipxnet/RouteResult.h"
#include "ipxnet/TunnelFrame.h"
#include "ipxnet/UdpEndpoint.h"

// A tunnel client's decisions: registering with the server (and again after
// it went away), answering its pings, and which frames are for this node.
// Until the server has given an address the network is unavailable.
class ClientLink {
  public:
    // Unanswered registrations are repeated this often.
    static constexpr auto kRetry = std::chrono::seconds(1);
    // After this many unanswered tries (the stand-alone clients give up
    // there) the outage is reported; the retries go on.
    static constexpr int kTriesBeforeNotice = 5;
    // A registered client registers again this often: the answer shows that
    // the server still knows it (a restarted one learns it anew), and keeps
    // it from being forgotten as silent.
    static constexpr auto kRefresh = std::chrono::seconds(30);

    // `serverText`: how the server is named in notices.
    explicit ClientLink(std::string serverText);

    void setServer(const UdpEndpoint& endpoint);
    bool hasServer() const { return serverKnown; }
    const UdpEndpoint& server() const { return serverEndpoint; }

    void receive(const UdpEndpoint& from, const uint8_t* data, size_t size, TunnelTime now,
                 RouteResult& out);
    // Sends registrations when they are due.
    void tick(TunnelTime now, RouteResult& out);
    // A frame this node's own sockets send; false while there is no address.
    bool sendOwn(const IpxHeader& header, RouteResult& out) const;

    bool isRegistered() const { return registered; }
    const uint8_t* ownNetwork() const { return network; }
    const uint8_t* ownNode() const { return node; }

  private:
    void takeAddress(const IpxHeader& answer, RouteResult& out);
    bool isOwnAddress(const IpxAddress& address) const;

    std::string serverName;
    UdpEndpoint serverEndpoint;
    bool serverKnown = false;
    bool registered = false;
    bool outageReported = false;
    // A registration request has gone out and its answer has not come.
    bool awaitingAnswer = false;
    int unanswered = 0;
    TunnelTime nextTry{};
    uint8_t network[4] = {};
    uint8_t node[6] = {};
};
