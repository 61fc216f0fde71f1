#pragma once

#include <memory>
#include <string>

#include "ipxnet/IpxNetwork.h"
#include "ipxnet/NetworkSettings.h"

// The one IPX network of this process, which every IpxSocket opens on. The
// program starts it at start-up and stops it at shut-down; a test starts
// its own (a hub on 127.0.0.1 port 0, say) and stops it when done.
class ProcessNetwork {
  public:
    // Replaces any running network. 0, or -1 with `error` set.
    static int start(const NetworkSettings& settings, std::string& error);
    // Sockets still open on the stopped network fail from then on.
    static void stop();
    // nullptr when no network runs.
    static std::shared_ptr<IpxNetwork> current();
};
