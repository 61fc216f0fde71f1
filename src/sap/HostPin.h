#pragma once

#include <string>

#include "ipxnet/IpxAddress.h"

// The host's address as a sysop pins it (the <Host> element): with it, the
// SAP agent takes announcements of the host's name from that network and
// node only, whatever any other node says.
struct HostPin {
    // Network: 8 hexadecimal digits (absent: 00000000, the tunnel's);
    // node: 12. False with `error` set when either is malformed or the
    // node is absent, broadcast or all zeros.
    static bool fromAttributes(const char* networkText, const char* nodeText, IpxAddress& out,
                               std::string& error);
};
