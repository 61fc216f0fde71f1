#pragma once

#include "console/TunnelStatus.h"

// The process's network start and stop around the run. There is no socket
// library to start on this platform; the IPX network gets its start here.
// 0, or -1 when the network can't be started.
int startNetwork();
void stopNetwork();

// The running network's side of the status; mode None when none runs.
TunnelStatus tunnelStatus();
