#include "web/OriginCheck.h"

#include <cctype>

namespace {

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameText(text.substr(0, prefix.size()), prefix);
}

// The authority without the scheme's own port, which a browser leaves out
// of Origin and a client may or may not write in Host.
std::string_view withoutDefaultPort(std::string_view authority, std::string_view defaultPort) {
    if (authority.size() > defaultPort.size() &&
        authority.substr(authority.size() - defaultPort.size()) == defaultPort) {
        return authority.substr(0, authority.size() - defaultPort.size());
    }
    return authority;
}

}  // namespace

bool originAllowed(std::string_view origin, std::string_view host) {
    if (origin.empty()) {
        return true;
    }
    std::string_view defaultPort;
    if (startsWith(origin, "http://")) {
        origin.remove_prefix(7);
        defaultPort = ":80";
    } else if (startsWith(origin, "https://")) {
        origin.remove_prefix(8);
        defaultPort = ":443";
    } else {
        return false;  // "null" (a sandboxed or local page) and the like
    }
    if (origin.empty() || host.empty() || origin.find('/') != std::string_view::npos) {
        return false;
    }
    return sameText(withoutDefaultPort(origin, defaultPort), withoutDefaultPort(host, defaultPort));
}
