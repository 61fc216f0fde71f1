/*
 * Turns the configuration texts into a NetworkSettings, checking mode, port and address in that
 * order and stopping at the first error. The mode comes first because it decides which ports are
 * valid and which of the two address texts counts.
 */
#include "ipxnet/NetworkSettings.h"

#include <strings.h>

#include "ipxnet/UdpSocket.h"

namespace {

// An absent mode means Hub; letter case is ignored, so "client" selects Client.
bool pickMode(const char* modeText, NetworkSettings::Mode& mode, std::string& error) {
    if (modeText == nullptr || strcasecmp(modeText, "Hub") == 0) {
        mode = NetworkSettings::Mode::Hub;
    } else if (strcasecmp(modeText, "Client") == 0) {
        mode = NetworkSettings::Mode::Client;
    } else {
        error = std::string("IPX: Ipx Mode \"") + modeText + "\" is neither Hub nor Client";
        return false;
    }
    return true;
}

}  // namespace

bool NetworkSettings::fromAttributes(const char* modeText, const char* ipText, const char* hostText,
                                     int port, NetworkSettings& out, std::string& error) {
    NetworkSettings settings;
    if (!pickMode(modeText, settings.mode, error)) {
        return false;
    }
    bool hub = settings.mode == Mode::Hub;
    // A hub may bind port 0 and be given a free one, but a client needs a real port to send to, so
    // its range starts at 1.
    int lowest = hub ? 0 : 1;
    if (port < lowest || port > 65535) {
        error = "IPX: Ipx Port " + std::to_string(port) + " is not a UDP port";
        return false;
    }
    settings.port = static_cast<uint16_t>(port);
    const char* address = hub ? ipText : hostText;
    // Only a hub's address must be numeric; a client's host is stored as given, without a lookup.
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
    // An absent address, possible here only for a hub, keeps the default host.
    if (address != nullptr) {
        settings.host = address;
    }
    // Written only after every check has passed, so a failure leaves the caller's settings
    // untouched.
    out = settings;
    return true;
}
