#pragma once

#include <string>

#include "telnet/AddressRangeList.h"
#include "telnet/CallerAddress.h"

// Who may call, and how many calls one address may hold at once: the
// <Callers> element. Off unless configured: with no lists and no limit
// every caller is admitted. A silent caller holds a host line for as long
// as it stays, so a few hundred connections from one address could
// otherwise hold every line.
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

    // A caller from `address` while `callsFromAddress` calls from it are on.
    // Deny wins over Allow; with an Allow list, an address outside it is
    // denied. An address of neither family is denied when any list is set.
    Verdict judge(const CallerAddress* address, int callsFromAddress) const;

    bool limitsCalls() const { return maxPerAddress > 0; }
    int maxCallsPerAddress() const { return maxPerAddress; }

  private:
    AddressRangeList allowed;
    AddressRangeList denied;
    int maxPerAddress = 0;
};
