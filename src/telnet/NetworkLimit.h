#pragma once

#include <string>

#include "core/CallerAddress.h"

// How many calls one network may hold at once: MaxPerNetwork, Prefix4 and
// Prefix6 of the <Callers> element. A limit per address alone does not
// keep a caller with many addresses from holding every line (64 addresses
// of one network at four calls each hold all 254), but such addresses
// mostly share their network's prefix: a /24 for IPv4, a /64 for IPv6
// (what one site is usually given). Off unless MaxPerNetwork is set.
class NetworkLimit {
  public:
    // MaxPerNetwork: decimal, 0 or absent for no limit; Prefix4 0 to 32 and
    // Prefix6 0 to 128, absent for 24 and 64. False with `error` set when
    // one does not parse; the limit is then as it was.
    bool configure(const char* maxText, const char* prefix4Text, const char* prefix6Text,
                   std::string& error);

    bool isOn() const { return most > 0; }
    int maxCalls() const { return most; }
    // True when both addresses are of one family and share its prefix.
    bool sameNetwork(const CallerAddress& a, const CallerAddress& b) const;
    // "192.0.2.0/24", "2001:db8:1:2::/64".
    std::string networkText(const CallerAddress& address) const;

  private:
    // The address's prefix bits counted in its IPv6 form (an IPv4 one is
    // IPv4-mapped, so its own prefix starts 96 bits in).
    int prefixBits(const CallerAddress& address) const;

    int most = 0;
    int prefix4 = 24;
    int prefix6 = 64;
};
