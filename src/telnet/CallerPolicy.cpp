/*
 * Turns the configured lists and limits into a verdict on one newcomer. The Gateway passes the
 * calls already on through count to build a Load, judge compares that with the limits, and
 * busyReason words a refusal. No tally is kept here between callers.
 */
#include "telnet/CallerPolicy.h"

#include <cerrno>
#include <cstdlib>

bool CallerPolicy::configure(const char* allow, const char* deny, const char* maxText,
                             std::string& error) {
    // Parsed into a scratch policy, so that a bad setting leaves the one in force as it was.
    CallerPolicy policy;
    std::string bad;
    if (allow != nullptr && !policy.allowed.parse(allow, bad)) {
        error = "Telnet: Callers Allow range \"" + bad + "\" is not an IPv4 or IPv6 range";
        return false;
    }
    if (deny != nullptr && !policy.denied.parse(deny, bad)) {
        error = "Telnet: Callers Deny range \"" + bad + "\" is not an IPv4 or IPv6 range";
        return false;
    }
    if (maxText != nullptr) {
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(maxText, &end, 10);
        // "4x" stops at the x and an empty text moves `end` nowhere; both are refused, as is a
        // value too large for long.
        if (errno != 0 || end == maxText || *end != '\0' || value < 0 || value > 65535) {
            error = std::string("Telnet: Callers MaxPerAddress \"") + maxText +
                    "\" is not a number from 0 to 65535";
            return false;
        }
        policy.maxPerAddress = static_cast<int>(value);
    }
    // The scratch policy's network limits are unset; without this copy the assignment would wipe
    // what configureNetworks had read.
    policy.networks = networks;
    *this = policy;
    return true;
}

CallerPolicy::Verdict CallerPolicy::judge(const CallerAddress* address, int callsFromAddress,
                                          int callsFromNetwork) const {
    if (address == nullptr) {
        return allowed.empty() && denied.empty() ? Verdict::Admit : Verdict::Denied;
    }
    if (denied.contains(*address) || (!allowed.empty() && !allowed.contains(*address))) {
        return Verdict::Denied;
    }
    // The newcomer is not in the count: with a limit of 4, three calls on admit a fourth, and four
    // turn the fifth away.
    if (maxPerAddress > 0 && callsFromAddress >= maxPerAddress) {
        return Verdict::Busy;
    }
    if (networks.isOn() && callsFromNetwork >= networks.maxCalls()) {
        return Verdict::Busy;
    }
    return Verdict::Admit;
}

bool CallerPolicy::configureNetworks(const char* maxText, const char* prefix4, const char* prefix6,
                                     std::string& error) {
    return networks.configure(maxText, prefix4, prefix6, error);
}

void CallerPolicy::count(const CallerAddress& caller, const CallerAddress& onCall,
                         Load& load) const {
    load.fromAddress += caller == onCall ? 1 : 0;
    load.fromNetwork += networks.isOn() && networks.sameNetwork(caller, onCall) ? 1 : 0;
}

// The address's own limit first, as judge looks at it first.
std::string CallerPolicy::busyReason(const CallerAddress& address, const Load& load) const {
    // Meant for a load judged Busy: whatever the first test does not explain is put down to the
    // network.
    if (maxPerAddress > 0 && load.fromAddress >= maxPerAddress) {
        return std::to_string(maxPerAddress) + " calls from that address already";
    }
    return std::to_string(networks.maxCalls()) + " calls from its network " +
           networks.networkText(address) + " already";
}
