#pragma once

#include <chrono>
#include <cstdint>

class Process;

// The UDP port a hub started on port 0 took, as it says on standard output
// ("IPX: Tunnel hub on UDP 127.0.0.1:PORT", both vant and zelbhost): 0 when
// the line did not come within the timeout. Binding port 0 leaves no moment
// in which another test could take the port.
uint16_t reportedHubPort(Process& process,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
