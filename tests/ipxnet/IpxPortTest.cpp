// The port's arrival handle: the owner of a socket sleeps on it while the
// queue is empty, and the network's thread wakes it with the first
// datagram into that empty queue only.
#include "ipxnet/IpxPort.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/WaitSet.h"
#include "ipxnet/TunnelFrame.h"

namespace {

bool arrivalShown(IpxPort& port) {
    WaitSet waits;
    int index = waits.add(port.arrived().handle(), WaitSet::kIn);
    Clock::time_point now = Clock::now();
    waits.wait(now, now);
    return (waits.ready(index) & WaitSet::kIn) != 0;
}

TEST(IpxPortTest, FirstDatagramIntoTheEmptyQueueWakesTheOwner) {
    IpxPort port(0x4000);
    std::vector<uint8_t> frame(TunnelFrame::kHeaderSize + 4, 0);
    EXPECT_FALSE(arrivalShown(port));

    ASSERT_TRUE(port.offer(frame.data(), frame.size()));
    EXPECT_TRUE(arrivalShown(port));
    port.arrived().clear();

    // The owner has not emptied the queue: it runs its passes without
    // waiting, so more datagrams need no signal of their own.
    ASSERT_TRUE(port.offer(frame.data(), frame.size()));
    EXPECT_FALSE(arrivalShown(port));

    uint8_t buffer[64];
    IpxAddress sender;
    while (port.take(buffer, sizeof buffer, &sender) > 0) {
    }
    EXPECT_FALSE(port.hasDatagram());
    ASSERT_TRUE(port.offer(frame.data(), frame.size()));
    EXPECT_TRUE(arrivalShown(port)) << "the queue was empty again";
}

TEST(IpxPortTest, FullQueueRefusesAndDoesNotSignal) {
    IpxPort port(0x4000);
    std::vector<uint8_t> frame(TunnelFrame::kHeaderSize, 0);
    for (size_t i = 0; i < IpxPort::kQueueDepth; i++) {
        ASSERT_TRUE(port.offer(frame.data(), frame.size()));
    }
    port.arrived().clear();
    EXPECT_FALSE(port.offer(frame.data(), frame.size()));
    EXPECT_FALSE(arrivalShown(port));
}

}  // namespace
