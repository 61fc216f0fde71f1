/*
 * Checks the texts of the network's configuration attributes and turns them into settings, or into
 * an error message that quotes the offending value where there is one. Each parser fills a local
 * copy and assigns it to the caller's object only once everything has passed, so a failed call
 * leaves that object as it was. fromAttributes must run before ethernetFromAttributes: it starts
 * from defaults and overwrites the whole object, while the latter reads the mode already chosen
 * there and builds on it. The hub limits are parsed on their own and keep the incoming value of
 * whatever is absent.
 */
#include "ipxnet/NetworkSettings.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ipxnet/UdpSocket.h"

namespace {

// An absent mode means Hub, but an empty text is an error like any unknown word. Case is ignored.
bool pickMode(const char* modeText, NetworkSettings::Mode& mode, std::string& error) {
    if (modeText == nullptr || strcasecmp(modeText, "Hub") == 0) {
        mode = NetworkSettings::Mode::Hub;
    } else if (strcasecmp(modeText, "Client") == 0) {
        mode = NetworkSettings::Mode::Client;
    } else if (strcasecmp(modeText, "Ethernet") == 0) {
        mode = NetworkSettings::Mode::Ethernet;
    } else {
        error = std::string("IPX: Ipx Mode \"") + modeText + "\" is not Hub, Client or Ethernet";
        return false;
    }
    return true;
}

// The whole text a decimal number from `lowest` to `highest`.
bool readCount(const char* text, long lowest, long highest, long& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // An empty text leaves end at text, and "12x" leaves it at the x; both fail. Leading blanks
    // and a plus sign pass, as strtol skips them.
    if (errno != 0 || end == text || *end != '\0' || value < lowest || value > highest) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

bool NetworkSettings::fromAttributes(const char* modeText, const char* ipText, const char* hostText,
                                     int port, NetworkSettings& out, std::string& error) {
    NetworkSettings settings;
    if (!pickMode(modeText, settings.mode, error)) {
        return false;
    }
    // Host and port keep their defaults here, and even an out-of-range port goes unnoticed in this
    // mode.
    if (settings.mode == Mode::Ethernet) {
        out = settings;
        return true;
    }
    bool hub = settings.mode == Mode::Hub;
    int lowest = hub ? 0 : 1;
    if (port < lowest || port > 65535) {
        error = "IPX: Ipx Port " + std::to_string(port) + " is not a UDP port";
        return false;
    }
    settings.port = static_cast<uint16_t>(port);
    const char* address = hub ? ipText : hostText;
    // Only the hub's address must be a numeric IPv4 one; a client's host is stored as given.
    if (hub && address != nullptr) {
        uint32_t ip = 0;
        if (!parseIpv4(address, ip)) {
            error = std::string("IPX: Ipx IP \"") + address + "\" is not an IPv4 address";
            return false;
        }
    }
    if (!hub && (address == nullptr || *address == '\0')) {
        error = "IPX: Ipx Mode \"Client\" needs a Host";
        return false;
    }
    // Null gets this far only for a hub, which then keeps the default host.
    if (address != nullptr) {
        settings.host = address;
    }
    out = settings;
    return true;
}

// "auto" succeeds with nullopt, so the return value, not the optional, tells whether the name was
// known. The text must not be null.
bool NetworkSettings::parseFraming(const char* text, std::optional<Framing>& out) {
    struct Name {
        const char* text;
        std::optional<Framing> framing;
    };
    static const Name names[] = {
        {"auto", std::nullopt},
        {"EthernetII", Framing::EthernetII},
        {"Ethernet_II", Framing::EthernetII},
        {"802.3", Framing::Raw8023},
        {"Ethernet_802.3", Framing::Raw8023},
        {"802.2", Framing::Llc8022},
        {"Ethernet_802.2", Framing::Llc8022},
        {"SNAP", Framing::Snap},
        {"Ethernet_SNAP", Framing::Snap},
    };
    for (const Name& name : names) {
        if (strcasecmp(text, name.text) == 0) {
            out = name.framing;
            return true;
        }
    }
    return false;
}

bool NetworkSettings::parseNetwork(const char* text, uint8_t out[4]) {
    if (strncasecmp(text, "0x", 2) == 0) {
        text += 2;
    }
    // Fixing the length first keeps the loop's eight reads inside the text.
    if (std::strlen(text) != 8) {
        return false;
    }
    uint8_t network[4] = {};
    for (int i = 0; i < 8; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
        char digit[2] = {text[i], '\0'};
        // Two digits make a byte, high one first: for "A1" the byte becomes 0x0A, then 0x0A << 4 |
        // 1 = 0xA1.
        network[i / 2] =
            static_cast<uint8_t>(network[i / 2] << 4 | std::strtol(digit, nullptr, 16));
    }
    std::memcpy(out, network, 4);
    return true;
}

bool NetworkSettings::ethernetFromAttributes(const char* interfaceText, const char* bridgeText,
                                             const char* framingText, const char* networkText,
                                             NetworkSettings& out, std::string& error) {
    NetworkSettings settings = out;
    // A client gets null whatever the texts say, so both are ignored; framing and network are
    // still checked in every mode.
    const char* lan = settings.mode == Mode::Ethernet ? interfaceText
                      : settings.mode == Mode::Hub    ? bridgeText
                                                      : nullptr;
    if (settings.mode == Mode::Ethernet && (lan == nullptr || *lan == '\0')) {
        error = "IPX: Ipx Mode \"Ethernet\" needs an Interface";
        return false;
    }
    // An empty Bridge is refused: a hub without one must leave the attribute out. Linux interface
    // names have at most 15 characters.
    if (lan != nullptr && (*lan == '\0' || std::strlen(lan) > 15)) {
        error = std::string("IPX: \"") + lan + "\" is not a network interface name";
        return false;
    }
    settings.interfaceName = lan != nullptr ? lan : "";
    if (framingText != nullptr && !parseFraming(framingText, settings.framing)) {
        error = std::string("IPX: Ipx Framing \"") + framingText +
                "\" is not auto, EthernetII, 802.3, 802.2 or SNAP";
        return false;
    }
    if (networkText != nullptr) {
        if (!parseNetwork(networkText, settings.network)) {
            error = std::string("IPX: Ipx Network \"") + networkText +
                    "\" is not eight hexadecimal digits";
            return false;
        }
        // The flag sets a given "00000000" apart from no number at all.
        settings.networkSet = true;
    }
    out = settings;
    return true;
}

bool NetworkSettings::limitsFromAttributes(const char* clientsPerIp, const char* rate,
                                           const char* burst, HubLimits& out, std::string& error) {
    HubLimits limits = out;
    long value = 0;
    if (clientsPerIp != nullptr) {
        if (!readCount(clientsPerIp, 1, 1024, value)) {
            error = std::string("IPX: Ipx ClientsPerIp \"") + clientsPerIp +
                    "\" is not a number from 1 to 1024";
            return false;
        }
        limits.clientsPerIp = static_cast<size_t>(value);
    }
    if (rate != nullptr) {
        if (!readCount(rate, 0, 1000000, value)) {
            error = std::string("IPX: Ipx BroadcastRate \"") + rate +
                    "\" is not a number from 0 to 1000000";
            return false;
        }
        limits.broadcastsPerSecond = static_cast<double>(value);
        // A rate of 5 gives a burst of 10; a rate of 0 gives 1, the lowest burst accepted below.
        limits.broadcastBurst = std::max(1.0, 2.0 * limits.broadcastsPerSecond);
    }
    // Read after the rate, so that an explicit burst replaces the derived one.
    if (burst != nullptr) {
        if (!readCount(burst, 1, 2000000, value)) {
            error = std::string("IPX: Ipx BroadcastBurst \"") + burst +
                    "\" is not a number from 1 to 2000000";
            return false;
        }
        limits.broadcastBurst = static_cast<double>(value);
    }
    out = limits;
    return true;
}
