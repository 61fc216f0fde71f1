/*
 * Starts the process network on port 0, then reads back the port its endpoint got.
 */
#include "support/TestHub.h"

#include "ipxnet/NetworkSettings.h"
#include "ipxnet/ProcessNetwork.h"

uint16_t startTestHub(std::string& error) {
    NetworkSettings settings;
    settings.port = 0;
    if (ProcessNetwork::start(settings, error) != 0) {
        return 0;
    }
    return ProcessNetwork::current()->localEndpoint().port;
}
