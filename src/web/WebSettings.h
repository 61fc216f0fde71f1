#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/AddressRangeList.h"
#include "core/Clock.h"

class Config;

// The web door's listener: <Server Type="Web" IP="..." Port="8080"
// Certificate="..." Key="..." TrustProxy="..."/>, off without that element.
// IP is read as the telnet Server's is (absent: every IPv4 interface; "::"
// dual-stack), Port strictly, like the status page's.
struct WebSettings {
    static constexpr int kDefaultPort = 8080;

    // How long the public may hold what before it is let go. The figures
    // are the defaults; tests make them short and move a set clock.
    struct Limits {
        // From accept to the end of the first request's head, TLS handshake
        // included: a client that connects and then dribbles its headers,
        // or never finishes a handshake, holds a descriptor no longer.
        Clock::duration headWait = std::chrono::seconds(10);
        // Between two requests of a kept-alive connection.
        Clock::duration idleWait = std::chrono::seconds(15);
        // A connection that never becomes a call: loading the page takes a
        // few requests, never a minute.
        Clock::duration lifetime = std::chrono::seconds(60);
        // What a call still queued for the caller may take to go out once
        // the host hung up, the closing handshake included.
        Clock::duration finalFlush = std::chrono::seconds(5);
        // Connections not yet calls, in all and per address: the HTTP phase
        // is where a stranger costs a thread and a descriptor for nothing,
        // as logins are for an SSH server. A trusted proxy's connections
        // count in all only, as it speaks for many callers.
        int maxPending = 128;
        int maxPendingPerAddress = 8;
        // Calls at once, whatever Callers says: each holds a thread.
        int maxCalls = 256;
        // A request head beyond this is refused (431): browsers send well
        // under 2 KiB to this page.
        size_t headerBytes = 8 * 1024;
        // One WebSocket message from the caller: typing is a few bytes, and
        // the page sends a paste in 1 KiB pieces.
        size_t maxMessage = 4 * 1024;
    };

    bool enabled = false;
    std::string address;  // empty: every IPv4 interface
    int port = kDefaultPort;
    // False when Port is no TCP port (kept in portText for the log).
    bool portValid = true;
    std::string portText;
    // Both or neither: HTTPS and WSS with them, plain HTTP without.
    std::string certificate;
    std::string key;
    // Proxies whose X-Forwarded-For names the caller.
    AddressRangeList trustProxy;
    // The Callers element's MaxPerAddress: WebSockets one address may hold
    // (0: no limit of its own).
    int maxPerAddress = 0;
    // Why the settings can't be used, for the log; empty when they can.
    std::string error;
    Limits limits;

    static WebSettings from(const Config& config);
    bool tls() const { return !certificate.empty(); }
};
