#pragma once

#include <cstdint>
#include <string>

// Starts this process's IPX network as a hub on a free loopback port, as
// the tests that talk to it over tunnel peers want. The hub's port, or 0
// with `error` set.
uint16_t startTestHub(std::string& error);
