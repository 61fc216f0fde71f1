#pragma once

#include <memory>
#include <tuple>
#include <variant>

#include "telnet/CallerDoor.h"
#include "telnet/SshDoor.h"
#include "telnet/TelnetDoor.h"
#include "web/WebDoor.h"

// Every door callers come in by, in the order the tick serves them. A new
// kind of caller is one door class (with its connection class) added here;
// the Gateway, the sessions and the records know only the shape.
using CallerDoors = std::tuple<TelnetDoor, SshDoor, WebDoor>;

namespace CallerDoorList {

template <typename Tuple>
struct Connections;

template <CallerDoor... Doors>
struct Connections<std::tuple<Doors...>> {
    using Type = std::variant<std::unique_ptr<typename Doors::Connection>...>;
};

}  // namespace CallerDoorList

// One caller's connection, of whichever door's kind.
using CallerConnections = CallerDoorList::Connections<CallerDoors>::Type;
