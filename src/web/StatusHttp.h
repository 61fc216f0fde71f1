#pragma once

#include <httplib.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

// The HTTP library's server with connections handled our way: each one on
// a DeadlineStream (every wait bounded, the whole connection too), a
// bounded number of requests per connection, the ConnectionGate's excess
// and an address's beyond its share answered "503" at once, and every open
// connection cut on stop so that stopping never waits for a slow client.
class StatusHttp : public httplib::Server {
  public:
    struct Limits {
        // Connections served at once; more are turned away. Slow clients
        // that reconnect as soon as they are let go hold their workers for
        // good (four of them shut out every viewer of a four-worker
        // listener), so one address holds at most perAddress, and there is
        // room for four such addresses.
        int workers = 24;
        // Connections one client address is served at once; more are
        // turned away as the ones beyond the workers are. A browser opens
        // at most six to one server, so a viewer is never turned away by
        // its own page.
        int perAddress = 6;
        // A connection's whole life, and its longest silence.
        int lifetimeMs = 10000;
        int idleMs = 3000;
        // Keep-alive requests on one connection.
        int maxRequests = 100;
        // Bytes read from one connection in all: a browser's request head is
        // well under 1 KiB, so this is a hundred polls' worth and more, while
        // a client sending header after header stops here.
        size_t maxBytesIn = 256 * 1024;
    };

    explicit StatusHttp(const Limits& limits);

    // Ends every connection now, and any accepted from here on at once.
    void cutConnections();

  private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(socket_t sock);
    static void turnAway(socket_t sock);
    using Address = std::array<uint8_t, 16>;
    struct Connection {
        socket_t sock;
        Address from;
    };
    static Address peerOf(socket_t sock);
    // False when the connection is not to be served: stopping, or its
    // address has its share already.
    bool track(socket_t sock);
    void untrack(socket_t sock);

    Limits limits;
    std::mutex lock;
    std::vector<Connection> open;
    bool cutting = false;
};
