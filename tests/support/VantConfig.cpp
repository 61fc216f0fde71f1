/*
 * Joins the configuration's XML from its parts exactly as given, with no escaping: addresses must
 * hold no markup characters, and ipxElement must be a complete element, such as hubElement or
 * clientElement returns.
 */
#include "support/VantConfig.h"

std::string hubElement(uint16_t port) {
    return "<Ipx Mode=\"Hub\" IP=\"127.0.0.1\" Port=\"" + std::to_string(port) + "\"/>";
}

std::string clientElement(uint16_t port) {
    return "<Ipx Mode=\"Client\" Host=\"127.0.0.1\" Port=\"" + std::to_string(port) + "\"/>";
}

std::string vantConfig(uint16_t telnetPort, const std::string& ipxElement, int logLevel,
                       const std::string& telnetAddress) {
    return "<Vant>\n  <Log File=\"vant.log\" Level=\"" + std::to_string(logLevel) +
           "\"/>\n  <Server Type=\"Telnet\" IP=\"" + telnetAddress + "\" Port=\"" +
           std::to_string(telnetPort) + "\"/>\n  " + ipxElement + "\n</Vant>\n";
}
