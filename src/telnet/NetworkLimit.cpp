#include "telnet/NetworkLimit.h"

#include <cerrno>
#include <cstdlib>

namespace {

// The 96 bits of ::ffff: in front of an IPv4 address in its mapped form.
constexpr int kMappedBits = 96;

// A decimal number from 0 to `most`, the whole text; nullptr keeps `value`.
bool parseNumber(const char* text, long most, int& value) {
    if (text == nullptr) {
        return true;
    }
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < 0 || parsed > most) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

std::string notANumber(const char* name, const char* text, int most) {
    return std::string("Telnet: Callers ") + name + " \"" + text + "\" is not a number from 0 to " +
           std::to_string(most);
}

}  // namespace

bool NetworkLimit::configure(const char* maxText, const char* prefix4Text, const char* prefix6Text,
                             std::string& error) {
    NetworkLimit limit;
    if (!parseNumber(maxText, 65535, limit.most)) {
        error = notANumber("MaxPerNetwork", maxText, 65535);
        return false;
    }
    if (!parseNumber(prefix4Text, 32, limit.prefix4)) {
        error = notANumber("Prefix4", prefix4Text, 32);
        return false;
    }
    if (!parseNumber(prefix6Text, 128, limit.prefix6)) {
        error = notANumber("Prefix6", prefix6Text, 128);
        return false;
    }
    *this = limit;
    return true;
}

int NetworkLimit::prefixBits(const CallerAddress& address) const {
    return address.isIpv4() ? kMappedBits + prefix4 : prefix6;
}

bool NetworkLimit::sameNetwork(const CallerAddress& a, const CallerAddress& b) const {
    if (a.isIpv4() != b.isIpv4()) {
        return false;
    }
    int bits = prefixBits(a);
    int whole = bits / 8;
    for (int i = 0; i < whole; i++) {
        if (a.bytes[i] != b.bytes[i]) {
            return false;
        }
    }
    int rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

std::string NetworkLimit::networkText(const CallerAddress& address) const {
    CallerAddress network = address;
    int bits = prefixBits(address);
    for (int i = 0; i < 16; i++) {
        int kept = bits - i * 8;
        int mask = kept >= 8 ? 0xFF : kept <= 0 ? 0 : (0xFF << (8 - kept)) & 0xFF;
        network.bytes[i] = static_cast<uint8_t>(network.bytes[i] & mask);
    }
    return network.text() + "/" + std::to_string(address.isIpv4() ? prefix4 : prefix6);
}
