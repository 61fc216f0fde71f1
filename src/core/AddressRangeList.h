#pragma once

#include <string>
#include <vector>

#include "core/CallerAddress.h"

// Address ranges in CIDR form, IPv4 and IPv6 mixed: "10.0.0.0/8 192.0.2.7
// 2001:db8::/32 ::1". A range without a prefix length is one address; the
// bits below the prefix may be set ("10.1.2.3/8" is 10.0.0.0/8). An IPv4
// range also matches IPv4-mapped IPv6 callers, since both are kept alike.
class AddressRangeList {
  public:
    // Ranges separated by blanks or commas. False, with `error` naming the
    // first bad one, when one does not parse; the list is then unchanged.
    bool parse(const std::string& text, std::string& error);
    bool contains(const CallerAddress& address) const;
    bool empty() const { return ranges.empty(); }

  private:
    struct Range {
        CallerAddress base;
        int prefixBits = 128;  // over the 128-bit form
    };
    static bool parseRange(const std::string& text, Range& out);
    static bool matches(const Range& range, const CallerAddress& address);

    std::vector<Range> ranges;
};
