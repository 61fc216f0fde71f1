#pragma once

#include <sys/socket.h>

#include <concepts>
#include <cstdint>
#include <memory>

#include "core/Attention.h"
#include "core/ByteQueue.h"
#include "core/Wakeup.h"

class Config;
class Log;

// What the Gateway asks of one kind of caller's connection, whatever door
// it came in by. The connection runs its own I/O thread (and whatever
// handshake its door needs there); the Gateway's tick only queues and takes
// bytes and reads flags, so no door's handshake can hold it up.
template <typename C>
concept CallerConnection = requires(C connection, const C& shown, Attention* attention,
                                    const uint8_t* data, int length, ByteQueue& target,
                                    const char* text) {
    // The kind in records, the status JSON and metrics ("telnet"), and
    // the prefix of its log lines ("Telnet").
    { C::kKind } -> std::convertible_to<const char*>;
    { C::kLogName } -> std::convertible_to<const char*>;
    connection.setOwner(attention);
    // Where the caller is, before the call begins: the Callers policy
    // judges it.
    { shown.callerAddress() } -> std::same_as<const sockaddr_storage&>;
    // Closed at once, silently: a caller the Callers lists keep out.
    connection.refuse();
    // The call begins with this session number; the door's own opening
    // bytes (telnet's option offers) go first.
    connection.begin(length);
    // Text of the Gateway's own (greeting, notices), as it is.
    connection.say(text);
    // The host's bytes, in the door's encoding; true when the I/O thread
    // must be woken by wakeForOutput, after the caller's lock is let go.
    { connection.queueOutput(data, length) } -> std::same_as<bool>;
    connection.wakeForOutput();
    { connection.outputRoom() } -> std::same_as<int>;
    // The caller's data bytes, at most `length`, into target: 0 when one
    // moved, -1 when none.
    { connection.takeInput(target, length) } -> std::same_as<int>;
    { shown.peerText() } -> std::convertible_to<const char*>;
    { shown.peerAddressText() } -> std::convertible_to<const char*>;
    { shown.resolvedName() } -> std::convertible_to<const char*>;
    connection.close();
    connection.closeIfOpen();
    { shown.isFinished() } -> std::same_as<bool>;
    { shown.isActive() } -> std::same_as<bool>;
    { shown.isChanged() } -> std::same_as<bool>;
    connection.clearChanged();
    { shown.sessionNumber() } -> std::same_as<int>;
};

// One door callers come in by: its listener and whatever its callers go
// through before a call can begin. The Gateway's tick asks it for callers
// ready for a call; the door never blocks that tick.
template <typename D>
concept CallerDoor = CallerConnection<typename D::Connection> &&
    requires(D door, const D& shown, Config& config, Log* log, Wakeup& wakeup) {
    // Reads the door's settings; false when they are
    // wrong enough to end the run.
    { door.configure(config, log) } -> std::same_as<bool>;
    // Opens the listener when configured: 0 when
    // listening or off, -1 when the run cannot go on.
    // The door signals `wakeup` when a caller became
    // ready without its listener being readable.
    { door.start(wakeup) } -> std::same_as<int>;
    // What the tick's wait watches beside the others;
    // -1 for none.
    { shown.descriptor() } -> std::same_as<int>;
    // The next caller ready for a call, or none.
    { door.accept() } -> std::same_as<std::unique_ptr<typename D::Connection>>;
    // Closes the listener and everyone still in the
    // door; waits (bounded) for their threads.
    door.shutdown();
};
