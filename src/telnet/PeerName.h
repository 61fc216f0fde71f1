#pragma once

#include <sys/socket.h>

#include <cstddef>

// Reverse lookup of a caller's address (IPv4 or IPv6): true and a zero-terminated
// name in name[0..size) when one was found. Injected into each connection
// so that a test can stand in a slow or hostile resolver.
using PeerLookup = bool (*)(const sockaddr_storage& address, char* name, size_t size);

namespace PeerName {

// The system resolver (getnameinfo, safe to call from several threads).
bool lookup(const sockaddr_storage& address, char* name, size_t size);

// A reverse zone can answer anything, terminal escapes included, and the
// name ends up on the operator's screen: every byte outside printable
// ASCII becomes '?'. Ordinary host names pass unchanged.
void makePrintable(char* text);

}  // namespace PeerName
