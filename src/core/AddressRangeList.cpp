/*
 * Reads a text of address ranges into base-and-prefix pairs and tests callers against them. parse
 * cuts the text into items and hands each to parseRange, which puts IPv4 into the mapped 128-bit
 * form, so matches needs one comparison for both families. contains stops at the first range that
 * matches; with an empty list it matches nobody.
 */
#include "core/AddressRangeList.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// The whole text a decimal number from 0 to `highest`.
bool readBits(const std::string& text, int highest, int& out) {
    // Three digits suffice for 128 and keep the value at 999 or less, so it can't overflow.
    if (text.empty() || text.size() > 3) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value > highest) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

bool AddressRangeList::parse(const std::string& text, std::string& error) {
    std::vector<Range> parsed;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(" \t\r\n,", at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string item = text.substr(at, end - at);
        at = end + 1;
        // Two separators in a row, as in ", ", leave an empty item between them.
        if (item.empty()) {
            continue;
        }
        Range range;
        if (!parseRange(item, range)) {
            error = item;
            return false;
        }
        parsed.push_back(range);
    }
    // Reached only once every item has parsed; a second call adds to the ranges already held.
    ranges.insert(ranges.end(), parsed.begin(), parsed.end());
    return true;
}

// inet_pton takes only the strict forms (dotted quad, RFC 4291 text), so
// "10.1" or "1.2.3.4.5" are errors, not guesses.
bool AddressRangeList::parseRange(const std::string& text, Range& out) {
    size_t slash = text.find('/');
    std::string address = text.substr(0, slash);
    bool v6 = address.find(':') != std::string::npos;
    Range range;
    if (v6) {
        if (inet_pton(AF_INET6, address.c_str(), range.base.bytes.data()) != 1) {
            return false;
        }
    } else {
        in_addr v4{};
        if (inet_pton(AF_INET, address.c_str(), &v4) != 1) {
            return false;
        }
        range.base.bytes[10] = 0xFF;
        range.base.bytes[11] = 0xFF;
        std::memcpy(range.base.bytes.data() + 12, &v4, 4);
    }
    int bits = v6 ? 128 : 32;
    if (slash != std::string::npos && !readBits(text.substr(slash + 1), bits, bits)) {
        return false;
    }
    range.prefixBits = v6 ? bits : 96 + bits;
    out = range;
    return true;
}

bool AddressRangeList::matches(const Range& range, const CallerAddress& address) {
    int whole = range.prefixBits / 8;
    if (std::memcmp(range.base.bytes.data(), address.bytes.data(), static_cast<size_t>(whole)) !=
        0) {
        return false;
    }
    int rest = range.prefixBits % 8;
    // At 128 bits whole is 16, so going on would read past the last byte. At 108 bits whole is 13,
    // rest is 4 and the mask is 0xF0.
    if (rest == 0) {
        return true;
    }
    uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (range.base.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

bool AddressRangeList::contains(const CallerAddress& address) const {
    for (const Range& range : ranges) {
        if (matches(range, address)) {
            return true;
        }
    }
    return false;
}
