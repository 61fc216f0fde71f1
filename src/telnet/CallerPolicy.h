#pragma once

#include <string>

#include "core/AddressRangeList.h"
#include "core/CallerAddress.h"
#include "telnet/NetworkLimit.h"

// Who may call, and how many calls one address and one network may hold at
// once: the <Callers> element. Off unless configured: with no lists and no
// limits every caller is admitted. A silent caller holds a host line for
// as long as it stays, so a few hundred connections from one address, or
// a few from each of many addresses of one network, could otherwise hold
// every line.
class CallerPolicy {
  public:
    enum class Verdict {
        Admit,
        // Closed at once, before a byte is sent or the call is counted.
        Denied,
        // Told the host is busy, as when it has no free line.
        Busy,
    };

    // Allow and Deny: range lists (nullptr or empty: none); MaxPerAddress:
    // decimal, 0 or absent for no limit. False with `error` set when one
    // does not parse.
    bool configure(const char* allow, const char* deny, const char* maxPerAddress,
                   std::string& error);
    // MaxPerNetwork, Prefix4 and Prefix6, as NetworkLimit reads them.
    bool configureNetworks(const char* maxPerNetwork, const char* prefix4, const char* prefix6,
                           std::string& error);

    // The calls on from a newcomer's address and from its network.
    struct Load {
        int fromAddress = 0;
        int fromNetwork = 0;
    };
    // Adds a call on from `onCall` to the load a newcomer from `caller` meets.
    void count(const CallerAddress& caller, const CallerAddress& onCall, Load& load) const;

    // A caller from `address` while `callsFromAddress` calls from it, and
    // `callsFromNetwork` from its network, are on. Deny wins over Allow;
    // with an Allow list, an address outside it is denied. An address of
    // neither family is denied when any list is set.
    Verdict judge(const CallerAddress* address, int callsFromAddress,
                  int callsFromNetwork = 0) const;
    // Why a caller judged Busy is: "4 calls from that address already",
    // "16 calls from its network 192.0.2.0/24 already".
    std::string busyReason(const CallerAddress& address, const Load& load) const;

    bool limitsCalls() const { return maxPerAddress > 0 || networks.isOn(); }
    int maxCallsPerAddress() const { return maxPerAddress; }

  private:
    AddressRangeList allowed;
    AddressRangeList denied;
    int maxPerAddress = 0;
    NetworkLimit networks;
};
