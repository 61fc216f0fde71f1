#pragma once

#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/CallerAddress.h"
#include "core/Wakeup.h"
#include "web/WebSettings.h"

class WebConnection;

// What the web door's listener and its connections share, and outlives
// both: the settings, the TLS context, the connections still in their
// HTTP phase (the listener's), the calls waiting for their owner, and how
// many calls each address holds. Each connection keeps it alive, so a call
// that outlives the listener still finds it.
class WebGate {
  public:
    // `tls`: nullptr for plain HTTP.
    WebGate(WebSettings settings, std::unique_ptr<boost::asio::ssl::context> tls);
    WebGate(const WebGate&) = delete;
    WebGate& operator=(const WebGate&) = delete;

    const WebSettings& settings() const { return config; }
    boost::asio::ssl::context* tls() const { return tlsContext.get(); }
    const std::string& cp437() const { return cp437Table; }

    // The listener: connections it accepted, until they end or become calls.
    void addPending(std::unique_ptr<WebConnection> connection, const CallerAddress& peer);
    // Whether one more connection from `peer` stays within the bounds.
    bool roomForPending(const CallerAddress& peer) const;
    // The pending connections whose thread has ended, for the listener to
    // free outside the lock.
    std::vector<std::unique_ptr<WebConnection>> takeEnded();
    // Every connection not yet a call, and every call nobody took, for a
    // listener that stops.
    std::vector<std::unique_ptr<WebConnection>> takeAll();
    int pendingCount() const;
    // Wakes the listener's wait: a connection ended.
    Wakeup& listenerWakeup() { return listenerWaits; }

    // A connection's thread: one more call from `caller`, if Callers'
    // MaxPerAddress and the door's own bound allow it. False: refused.
    bool admitCall(const CallerAddress& caller);
    void endCall(const CallerAddress& caller);
    // A connection whose WebSocket is open moves from the pending ones to
    // the calls waiting for their owner, who is woken.
    void handOver(const WebConnection* connection);

    // The owner (the Gateway): the calls handed over, one at a time.
    std::unique_ptr<WebConnection> takeCall();
    void setOwner(Wakeup* wakeup) { owner.store(wakeup, std::memory_order_release); }
    int callsFrom(const CallerAddress& caller) const;

  private:
    struct Pending {
        std::unique_ptr<WebConnection> connection;
        CallerAddress peer;
        bool trustedPeer;
    };

    const WebSettings config;
    const std::unique_ptr<boost::asio::ssl::context> tlsContext;
    const std::string cp437Table;
    Wakeup listenerWaits;
    std::atomic<Wakeup*> owner{nullptr};
    mutable std::mutex lock;
    std::vector<Pending> pending;
    std::deque<std::unique_ptr<WebConnection>> ready;
    std::map<CallerAddress, int> calls;
    int callCount = 0;
};
