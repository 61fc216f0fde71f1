#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ipxnet/EthernetFrame.h"
#include "ipxnet/HubLimits.h"

// How this process joins the IPX network, from the <Ipx> element.
struct NetworkSettings {
    enum class Mode { Hub, Client, Ethernet };

    // The customary tunnel port.
    static constexpr int kDefaultPort = 213;

    Mode mode = Mode::Hub;
    // Hub: the address to bind (loopback unless told otherwise, since every
    // node that reaches the hub takes part in SAP). Client: the server.
    std::string host = "127.0.0.1";
    // Hub: 0 binds any free port (tests use that).
    uint16_t port = kDefaultPort;

    // Ethernet: the interface this node joins. Hub: the LAN it bridges its
    // clients onto (empty: none).
    std::string interfaceName;
    // The framing spoken on that LAN; nullopt is "auto": all four.
    std::optional<Framing> framing;
    // The LAN's network number, when set rather than learned.
    bool networkSet = false;
    uint8_t network[4] = {};
    // A hub's limits on each client.
    HubLimits limits;
    // Where the warnings go besides the trace (none: the trace only). Called
    // on the network's threads.
    std::function<void(const std::string&)> warn;
    // Where the news goes (none: nowhere). Called on the network's threads.
    std::function<void(const std::string&)> inform;

    // From the element's attribute texts (nullptr: absent) and its Port as
    // atoi read it (kDefaultPort when absent). False with `error` set when
    // they make no sense.
    static bool fromAttributes(const char* modeText, const char* ipText, const char* hostText,
                               int port, NetworkSettings& out, std::string& error);
    // Then the Ethernet attributes: the Interface (Ethernet mode) or Bridge
    // (Hub mode), Framing and Network texts (nullptr: absent).
    static bool ethernetFromAttributes(const char* interfaceText, const char* bridgeText,
                                       const char* framingText, const char* networkText,
                                       NetworkSettings& out, std::string& error);
    // "auto", "EthernetII", "802.3", "802.2" or "SNAP" (also the
    // "Ethernet_..." names); false for anything else.
    static bool parseFraming(const char* text, std::optional<Framing>& out);
    // Eight hexadecimal digits (an optional 0x in front).
    static bool parseNetwork(const char* text, uint8_t out[4]);
    // ClientsPerIp (1 to 1024), BroadcastRate (a second, 0 for no limit) and
    // BroadcastBurst (at least 1; twice the rate when only that is given),
    // as decimal texts (nullptr: absent, the default stays). False with
    // `error` set when one is not a number in its range.
    static bool limitsFromAttributes(const char* clientsPerIp, const char* rate, const char* burst,
                                     HubLimits& out, std::string& error);
};
