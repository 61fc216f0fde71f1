#include "telnet/TelnetDoor.h"

#include <sys/socket.h>

#include "core/Log.h"
#include "core/Trace.h"
#include "telnet/ListenerText.h"

namespace {

// Callers the system holds for us until a tick accepts them. A burst beyond
// the queue is dropped by the system after the caller's side has completed
// its handshake, so such callers see a connection that never speaks: the
// queue is as deep as the system allows (its own limit, or 128 where that
// is smaller), and every tick empties it.
constexpr int kBacklog = SOMAXCONN > 128 ? SOMAXCONN : 128;

}  // namespace

int TelnetDoor::listen(const char* address, int port, Log* callLog) {
    log = callLog;
    listener = std::make_unique<TcpSocket>();
    if (listener->bind(address, port) != 0) {
        trace("Server socket init failed\n");
        logFailure("bind the telnet listener to", address, port);
        return -1;
    }
    if (listener->listen(kBacklog) != 0) {
        trace("Server socket listen failed\n");
        logFailure("listen on", address, port);
        return -1;
    }
    return 0;
}

std::unique_ptr<TelnetConnection> TelnetDoor::accept() {
    if (!listener || (listener->poll() & TcpSocket::kReadable) == 0) {
        return nullptr;
    }
    TcpSocket* accepted = listener->accept();
    if (!accepted) {
        return nullptr;
    }
    auto connection = std::make_unique<TelnetConnection>(lookup);
    connection->attach(accepted);
    return connection;
}

void TelnetDoor::shutdown() {
    if (listener) {
        listener->close();
        listener.reset();
    }
}

// As the IPX network says why its hub can't be bound: the address, the
// port and the system's reason (a port below 1024 without the capability,
// one in use, an address that is not ours).
void TelnetDoor::logFailure(const char* what, const char* address, int port) {
    if (log) {
        log->write(2, "Telnet: Unable to %s TCP %s: %s", what,
                   ListenerText::endpoint(address, port).c_str(), listener->failure().c_str());
    }
}
