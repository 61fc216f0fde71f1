#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "web/WebSettings.h"

class Config;
class Log;
class Wakeup;
class WebConnection;
class WebGate;

// The web door's listener: accepts on its own thread, gives each
// connection its thread (WebConnection), turns away what is over the
// bounds at once, and frees the connections that end before they become
// calls. The calls themselves go to the owner through takeCall().
class WebListener {
  public:
    explicit WebListener(Log& log);
    ~WebListener();
    WebListener(const WebListener&) = delete;
    WebListener& operator=(const WebListener&) = delete;

    // As configured: nothing without the Server element. Settings that
    // can't be used, or an address that can't be bound, are logged and
    // the door stays shut; the gateway runs on without it.
    void start(const Config& config);
    // 0 once listening; -1 with the reason in failure().
    int start(const WebSettings& settings);
    // Stops accepting, cuts the connections not yet taken as calls and
    // waits for their threads; harmless when never started.
    void stop();

    bool isListening() const { return thread.joinable(); }
    int port() const { return boundPort; }
    const std::string& failure() const { return reason; }

    // The owner's wake-up, signalled when a call is waiting.
    void setOwner(Wakeup* wakeup);
    // The next call whose WebSocket is open, or nullptr.
    std::unique_ptr<WebConnection> takeCall();

  private:
    int listen(const WebSettings& settings);
    void loop();
    // False when the process is out of descriptors.
    bool acceptSome();

    Log& log;
    std::shared_ptr<WebGate> gate;
    int listener = -1;
    int boundPort = 0;
    std::string reason;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
