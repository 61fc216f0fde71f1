#pragma once

#include <httplib.h>

#include <mutex>
#include <vector>

// The HTTP library's server with connections handled our way: each one on
// a DeadlineStream (every wait bounded, the whole connection too), a
// bounded number of requests per connection, the ConnectionGate's excess
// answered "503" at once, and every open connection cut on stop so that
// stopping never waits for a slow client.
class StatusHttp : public httplib::Server {
  public:
    struct Limits {
        // Connections served at once; more are turned away.
        int workers = 4;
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
    bool track(socket_t sock);
    void untrack(socket_t sock);

    Limits limits;
    std::mutex lock;
    std::vector<socket_t> open;
    bool cutting = false;
};
