#pragma once

#include <cstdio>
#include <string>

#include "ipxnet/IpxAddress.h"

// "NNNNNNNN:NNNNNNNNNNNN:SSSS", the usual way of writing an IPX address.
inline std::string addressText(const IpxAddress& a) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X:%04X", a.network[0],
                  a.network[1], a.network[2], a.network[3], a.node[0], a.node[1], a.node[2],
                  a.node[3], a.node[4], a.node[5], a.socket);
    return text;
}
