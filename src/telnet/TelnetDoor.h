#pragma once

#include <memory>

#include "telnet/PeerName.h"
#include "telnet/TcpSocket.h"
#include "telnet/TelnetConnection.h"

class Config;
class Log;
class Wakeup;

// The telnet door: the listener of the <Server Type="Telnet"> element. A
// caller is ready for a call as soon as it is accepted; its option offers
// go out when the call begins.
class TelnetDoor {
  public:
    using Connection = TelnetConnection;

    // How the callers' names are looked up (tests give their own).
    void setLookup(PeerLookup function) { lookup = function; }

    // Its address and port are read by the start-up and handed to the
    // Gateway's init, which calls listen.
    bool configure(Config&, Log*) { return true; }
    // address: an IPv4 or IPv6 address text ("::" for every IPv6 and IPv4
    // address), or nullptr for every local IPv4 interface. Why it failed
    // goes to `callLog`.
    int listen(const char* address, int port, Log* callLog);
    int start(Wakeup&) { return 0; }
    int descriptor() const { return listener ? listener->descriptor() : -1; }
    std::unique_ptr<TelnetConnection> accept();
    void shutdown();

    int port() const { return listener ? listener->localPort() : -1; }

  private:
    void logFailure(const char* what, const char* address, int port);

    PeerLookup lookup = &PeerName::lookup;
    Log* log = nullptr;
    std::unique_ptr<TcpSocket> listener;
};
