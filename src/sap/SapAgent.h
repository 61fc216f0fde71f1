#pragma once

#include <cstdint>

#include "ipxnet/IpxAddress.h"

class Log;
class StatusBoard;

// The process's SAP participant (contract for the lifecycle and the Gateway;
// the private state is the agent's business).
class SapAgent {
public:
    SapAgent(Log& log, StatusBoard& board);
    ~SapAgent();
    SapAgent(const SapAgent&) = delete;
    SapAgent& operator=(const SapAgent&) = delete;

    int init();
    void addAdvertisement(const char* name, uint16_t serviceType);
    void withdrawAdvertisement(const char* name, uint16_t serviceType);
    void addQuery(uint16_t serviceType);
    void shutdown();
    // The oldest record of that name (at most 48 characters compared).
    bool findServer(const char* name, IpxAddress* address);
};
