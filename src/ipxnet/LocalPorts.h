#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ipxnet/IpxPort.h"
#include "ipxnet/TunnelFrame.h"

// The sockets open on this node, by socket number. Dynamic numbers come
// from 0x4000-0x7FFF and are never shared; a fixed number may be shared
// (address reuse), and then each holder gets its own copy of a datagram.
class LocalPorts {
  public:
    static constexpr uint16_t kFirstDynamic = 0x4000;
    static constexpr uint16_t kLastDynamic = 0x7FFF;

    // nullptr when `number` is 0 and every dynamic number is taken.
    std::shared_ptr<IpxPort> open(uint16_t number);
    void close(const std::shared_ptr<IpxPort>& port);
    // Queues an arrived frame on every socket it is for.
    void deliver(const IpxHeader& header, const uint8_t* frame, size_t size);

  private:
    bool inUse(uint16_t number) const;

    std::mutex lock;
    std::vector<std::shared_ptr<IpxPort>> ports;
    uint16_t nextDynamic = kFirstDynamic;
};
