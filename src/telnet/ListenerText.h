#pragma once

#include <string>

// How a listener's address reads in the log: "127.0.0.1:23", "[::1]:23";
// every local IPv4 address (nullptr) as "0.0.0.0:23".
namespace ListenerText {

inline std::string endpoint(const char* address, int port) {
    std::string host = address ? address : "0.0.0.0";
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    return host + ":" + std::to_string(port);
}

}  // namespace ListenerText
