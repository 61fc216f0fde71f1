#pragma once

#include <cstdint>
#include <string>

// The Ipx element of a test run on loopback: vant as the tunnel hub on
// `port` (0: any free port), or as a client of the hub on `port`.
std::string hubElement(uint16_t port = 0);
std::string clientElement(uint16_t port);

// The vant.conf.xml of a private test run: telnet on telnetAddress (IPv4
// loopback unless told) port telnetPort, vant.log at `logLevel`, and the
// given Ipx element.
std::string vantConfig(uint16_t telnetPort, const std::string& ipxElement = hubElement(),
                       int logLevel = 5, const std::string& telnetAddress = "127.0.0.1");
