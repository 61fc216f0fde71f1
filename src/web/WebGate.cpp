/*
 * Keeps the connections of the web door in two lists and counts calls by address. The listener
 * adds to pending; a connection's thread moves its own entry to ready through handOver(), and the
 * owner takes it from there with takeCall(). One lock guards both lists and the counts, and
 * connections leave the gate as unique_ptrs, so that they are freed without it.
 */
#include "web/WebGate.h"

#include <algorithm>

#include "web/Cp437Script.h"
#include "web/WebConnection.h"

WebGate::WebGate(WebSettings settings, std::unique_ptr<boost::asio::ssl::context> tls)
    : config(std::move(settings)), tlsContext(std::move(tls)), cp437Table(cp437Script()) {}

void WebGate::addPending(std::unique_ptr<WebConnection> connection, const CallerAddress& peer) {
    std::lock_guard hold(lock);
    pending.push_back({std::move(connection), peer, config.trustProxy.contains(peer)});
}

// The total bound holds for everyone, but a trusted proxy skips the one per address, since many
// callers share its address. Only the listener thread adds entries, so room found here can't be
// used up before its addPending().
bool WebGate::roomForPending(const CallerAddress& peer) const {
    std::lock_guard hold(lock);
    if (static_cast<int>(pending.size()) >= config.limits.maxPending) {
        return false;
    }
    if (config.trustProxy.contains(peer)) {
        return true;
    }
    auto same = [&](const Pending& p) { return p.peer == peer; };
    return std::count_if(pending.begin(), pending.end(), same) < config.limits.maxPendingPerAddress;
}

int WebGate::pendingCount() const {
    std::lock_guard hold(lock);
    return static_cast<int>(pending.size());
}

std::vector<std::unique_ptr<WebConnection>> WebGate::takeEnded() {
    std::vector<std::unique_ptr<WebConnection>> ended;
    std::lock_guard hold(lock);
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->connection->isFinished()) {
            ended.push_back(std::move(it->connection));
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

std::vector<std::unique_ptr<WebConnection>> WebGate::takeAll() {
    std::vector<std::unique_ptr<WebConnection>> all;
    std::lock_guard hold(lock);
    for (Pending& p : pending) {
        all.push_back(std::move(p.connection));
    }
    pending.clear();
    for (auto& call : ready) {
        all.push_back(std::move(call));
    }
    ready.clear();
    return all;
}

// Checks and counts under one lock, so two threads can't both take the last place. A maxPerAddress
// of 0 sets no bound; with 2, an address holding two calls is refused a third.
bool WebGate::admitCall(const CallerAddress& caller) {
    std::lock_guard hold(lock);
    int& from = calls[caller];
    bool room = callCount < config.limits.maxCalls &&
                (config.maxPerAddress == 0 || from < config.maxPerAddress);
    if (!room) {
        // The lookup above created an entry of 0; without this, each refused new address would
        // stay in the map.
        if (from == 0) {
            calls.erase(caller);
        }
        return false;
    }
    ++from;
    ++callCount;
    return true;
}

// Pairs with one admitCall() that returned true, for the same address. A count of 2 drops to 1 and
// stays; 1 drops to 0 and the entry goes.
void WebGate::endCall(const CallerAddress& caller) {
    std::lock_guard hold(lock);
    auto it = calls.find(caller);
    if (it != calls.end() && --it->second <= 0) {
        calls.erase(it);
    }
    --callCount;
}

int WebGate::callsFrom(const CallerAddress& caller) const {
    std::lock_guard hold(lock);
    auto it = calls.find(caller);
    return it == calls.end() ? 0 : it->second;
}

void WebGate::handOver(const WebConnection* connection) {
    {
        std::lock_guard hold(lock);
        auto it = std::find_if(pending.begin(), pending.end(),
                               [&](const Pending& p) { return p.connection.get() == connection; });
        if (it == pending.end()) {
            return;  // the listener is stopping and took it back
        }
        ready.push_back(std::move(it->connection));
        pending.erase(it);
    }
    // Signalled after the call is in ready, so the woken owner finds it, and with the lock
    // released.
    if (Wakeup* wakeup = owner.load(std::memory_order_acquire)) {
        wakeup->signal();
    }
}

// Oldest call first; nullptr when none waits.
std::unique_ptr<WebConnection> WebGate::takeCall() {
    std::lock_guard hold(lock);
    if (ready.empty()) {
        return nullptr;
    }
    std::unique_ptr<WebConnection> call = std::move(ready.front());
    ready.pop_front();
    return call;
}
