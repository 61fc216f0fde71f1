#pragma once

#include <cstdint>
#include <string>

// How this process joins the IPX network, from the <Ipx> element.
struct NetworkSettings {
    enum class Mode { Hub, Client };

    // The customary tunnel port.
    static constexpr int kDefaultPort = 213;

    Mode mode = Mode::Hub;
    // Hub: the address to bind (loopback unless told otherwise, since every
    // node that reaches the hub takes part in SAP). Client: the server.
    std::string host = "127.0.0.1";
    // Hub: 0 binds any free port (tests use that).
    uint16_t port = kDefaultPort;

    // From the element's attribute texts (nullptr: absent) and its Port as
    // atoi read it (kDefaultPort when absent). False with `error` set when
    // they make no sense.
    static bool fromAttributes(const char* modeText, const char* ipText, const char* hostText,
                               int port, NetworkSettings& out, std::string& error);
};
