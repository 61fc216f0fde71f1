#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "web/WebConnection.h"
#include "web/WebSettings.h"

class Config;
class Log;
class Wakeup;
class WebGate;

// The door for callers in a browser: a listener that accepts on its own
// thread, gives each connection its thread (WebConnection), turns away at
// once what is over the bounds, and frees the connections that end before
// they become calls. A connection whose WebSocket opened is a caller ready
// for a call, which the Gateway takes with accept().
class WebDoor {
  public:
    using Connection = WebConnection;

    WebDoor() = default;
    ~WebDoor();
    WebDoor(const WebDoor&) = delete;
    WebDoor& operator=(const WebDoor&) = delete;

    // Reads <Server Type="Web">. Settings that can't be used are logged and
    // leave the door shut; the gateway runs on without it, so this is
    // never false.
    bool configure(Config& config, Log* log);
    // Opens the listener when configured; `wakeup` is signalled whenever a
    // call is ready. An address that can't be bound is logged and the door
    // stays shut: always 0.
    int start(Wakeup& wakeup);
    // The tick's wait needs no descriptor of ours: the wake-up says it.
    int descriptor() const { return -1; }
    // The next caller whose WebSocket is open, or nullptr.
    std::unique_ptr<WebConnection> accept();
    // Stops accepting, cuts the connections not yet taken as calls and
    // waits for their threads; harmless when never started.
    void shutdown();

    // For tests and the above: 0 once listening, -1 with the reason in
    // failure().
    int start(const WebSettings& settings, Wakeup* wakeup = nullptr);

    bool isListening() const { return thread.joinable(); }
    int port() const { return boundPort; }
    const std::string& failure() const { return reason; }
    // Connections accepted that are not (yet) calls.
    int connectionsWaiting() const;

  private:
    int listen(const WebSettings& settings);
    void loop();
    // False when the process is out of descriptors.
    bool acceptSome(Clock::time_point now);

    Log* log = nullptr;
    WebSettings configured;
    std::shared_ptr<WebGate> gate;
    int listener = -1;
    int boundPort = 0;
    std::string reason;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
