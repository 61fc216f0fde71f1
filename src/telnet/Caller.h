/*
 * Holds the owning pointer to one door's connection in a variant and forwards what the Gateway
 * asks of it through std::visit. Calls that may change the connection go through each, const reads
 * through shown. The Gateway reads callerAddress first, then either refuses the caller or sets its
 * owner, begins the call and greets it. A Caller that was moved from holds a null pointer, so it
 * may be destroyed or assigned to but not asked about its connection.
 */
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>

#include "core/Attention.h"
#include "core/ByteQueue.h"
#include "telnet/CallerDoors.h"

// One caller, whichever door it came in by: the Gateway's only view of a
// connection. Each call is handed to the connection's own class; there is
// no virtual dispatch, the set of kinds is CallerDoors'.
class Caller {
  private:
    // Before their users: their return types are deduced.
    template <typename F>
    decltype(auto) each(F&& f) {
        return std::visit([&](auto& c) -> decltype(auto) { return f(*c); }, connection);
    }
    template <typename F>
    decltype(auto) shown(F&& f) const {
        // A const unique_ptr still gives a mutable object; as_const keeps a const Caller from
        // changing its connection.
        return std::visit([&](const auto& c) -> decltype(auto) { return f(std::as_const(*c)); },
                          connection);
    }

  public:
    // The pointer's type picks the variant's alternative, so two doors sharing one Connection type
    // would make the choice ambiguous.
    template <CallerConnection C>
    explicit Caller(std::unique_ptr<C> connection) : connection(std::move(connection)) {}
    Caller(Caller&&) = default;
    Caller& operator=(Caller&&) = default;

    // std::visit needs one return type for every alternative, while the concept asks only for
    // something convertible to const char*; hence the return type spelled out.
    const char* kind() const {
        return std::visit([](const auto& c) -> const char* { return c->kKind; }, connection);
    }
    // The door's place in CallerDoors, for counting callers by kind.
    std::size_t kindIndex() const { return connection.index(); }
    const char* logName() const {
        return std::visit([](const auto& c) -> const char* { return c->kLogName; }, connection);
    }
    void setOwner(Attention* attention) {
        each([&](auto& c) { c.setOwner(attention); });
    }
    const sockaddr_storage& callerAddress() const {
        return shown([](const auto& c) -> const sockaddr_storage& { return c.callerAddress(); });
    }
    void refuse() {
        each([](auto& c) { c.refuse(); });
    }
    void begin(int number) {
        each([&](auto& c) { c.begin(number); });
    }
    void say(const char* text) {
        each([&](auto& c) { c.say(text); });
    }
    bool queueOutput(const uint8_t* data, int length) {
        return each([&](auto& c) { return c.queueOutput(data, length); });
    }
    void wakeForOutput() {
        each([](auto& c) { c.wakeForOutput(); });
    }
    int outputRoom() {
        return each([](auto& c) { return c.outputRoom(); });
    }
    // With `most` at 100, at most 100 bytes leave the connection and the rest wait there.
    int takeInput(ByteQueue& target, int most = ByteQueue::kUnbounded) {
        return each([&](auto& c) { return c.takeInput(target, most); });
    }
    const char* peerText() const {
        return shown([](const auto& c) -> const char* { return c.peerText(); });
    }
    const char* peerAddressText() const {
        return shown([](const auto& c) -> const char* { return c.peerAddressText(); });
    }
    const char* resolvedName() const {
        return shown([](const auto& c) -> const char* { return c.resolvedName(); });
    }
    void close() {
        each([](auto& c) { c.close(); });
    }
    // For the ends of a session, where an earlier pass may have called close already.
    void closeIfOpen() {
        each([](auto& c) { c.closeIfOpen(); });
    }
    // The Gateway frees a caller by this, not by isActive, which only decides whether the call is
    // still bridged.
    bool isFinished() const {
        return shown([](const auto& c) { return c.isFinished(); });
    }
    bool isActive() const {
        return shown([](const auto& c) { return c.isActive(); });
    }
    bool isChanged() const {
        return shown([](const auto& c) { return c.isChanged(); });
    }
    void clearChanged() {
        each([](auto& c) { c.clearChanged(); });
    }
    int sessionNumber() const {
        return shown([](const auto& c) { return c.sessionNumber(); });
    }

  private:
    CallerConnections connection;
};
