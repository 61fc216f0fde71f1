#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ipxnet/EthernetFrame.h"
#include "ipxnet/RouteResult.h"
#include "ipxnet/TunnelFrame.h"

// This node's decisions as a station of an IPX LAN: which frames heard are
// sound IPX (the broken ones counted), which framing each station speaks,
// the LAN's network number, and in which framings a frame goes out. Like
// the tunnel's routers it only decides; the network moves the bytes.
class EthernetLink {
  public:
    // A LAN of IPX stations has tens; the bound keeps frames from forged
    // source nodes from growing the table without end. Stations beyond it
    // are answered in the default framing.
    static constexpr size_t kMaxStations = 4096;
    // Which occurrences of a kind of dropped frame are reported: the 1st,
    // the 10th, the 100th and so on, so a flood costs a handful of lines.
    static constexpr uint64_t kReportBase = 10;

    // `fixed`: the one framing spoken (nullopt: all four, as each station
    // uses). `network`: the LAN's number when configured (nullptr: learn
    // it). `interfaceName` names the LAN in notices.
    EthernetLink(const uint8_t ownMac[6], std::optional<Framing> fixed, const uint8_t* network,
                 std::string interfaceName);

    // A frame heard on the LAN: true, with `packet` and `header` filled,
    // when it carries a sound IPX packet from another station in a framing
    // we speak. Broken frames are counted and reported in `out.notices`.
    bool hear(const uint8_t* frame, size_t size, EthernetPacket& packet, IpxHeader& header,
              RouteResult& out);
    // What a plain station does with a frame hear() passed: delivers it
    // when it is for us, and answers an echo request.
    void receive(const IpxHeader& header, RouteResult& out) const;
    // A frame this node's own sockets send.
    void sendOwn(const IpxHeader& header, RouteResult& out) const;
    // The framings and station a frame for `header`'s destination goes to.
    void route(const IpxHeader& header, RouteResult& out) const;

    const uint8_t* ownNode() const { return node; }
    const uint8_t* ownNetwork() const { return network; }
    // The framing a station was last heard in, if any.
    std::optional<Framing> framingOf(const uint8_t station[6]) const;
    uint64_t dropped(FrameVerdict verdict) const { return drops[static_cast<size_t>(verdict)]; }

  private:
    using Node = std::array<uint8_t, 6>;
    static constexpr size_t kVerdicts = 6;
    static constexpr size_t kFramings = 4;

    void drop(FrameVerdict verdict, const uint8_t source[6], RouteResult& out);
    bool speaks(Framing framing, RouteResult& out);
    void learn(const EthernetPacket& packet, const IpxHeader& header, RouteResult& out);
    Framing defaultFraming() const;

    uint8_t node[6] = {};
    uint8_t network[4] = {};
    bool networkKnown = false;
    std::optional<Framing> only;
    std::string name;
    std::map<Node, Framing> stations;
    // Framings heard on the LAN (auto sends broadcasts in each of them);
    // framings heard but not spoken (reported once each).
    bool heard[kFramings] = {};
    bool refused[kFramings] = {};
    uint64_t drops[kVerdicts] = {};
};
