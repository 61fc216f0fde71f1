#pragma once

#include <atomic>
#include <cstdint>

#include "core/ByteQueue.h"
#include "core/Mutex.h"
#include "ipxnet/IpxAddress.h"

class StatusBoard;

// One caller's CIRX circuit to the host: its own IPX socket, worker thread
// and queues. The Gateway feeds caller bytes in with queueForHost and drains
// the host's bytes from input() under inputLock().
//
// Contract for the Gateway; the private state is the circuit's business.
class Circuit {
public:
    explicit Circuit(StatusBoard& board);
    ~Circuit();
    Circuit(const Circuit&) = delete;
    Circuit& operator=(const Circuit&) = delete;

    int open(const IpxAddress& address);
    void sendConnectRequest(const char* name);
    void queueForHost(const uint8_t* data, int length);
    void sendControl(uint8_t control, uint8_t ack);
    void close();
    void closeIfOpen();

    bool isActive() const;
    bool isChanged() const;
    void clearChanged();
    uint8_t line() const;

    // The host's bytes and the circuit's notices for the caller.
    Mutex& inputLock();
    ByteQueue& input();
    // Bytes of the caller not yet packed into DATA (for flow control).
    int pendingForHost();
};
