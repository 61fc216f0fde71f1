// The one timer of a circuit: a connection request that no accept answers
// ends the circuit with the down notice, so a caller of a dead host is told
// instead of waiting in silence.
#include <gtest/gtest.h>

#include "ipx/CircuitFixture.h"
#include "support/SetClock.h"

namespace {

using std::chrono::milliseconds;

const std::string kDownNotice = "\r\nZELB is currently down.  Please try back later.\r\n";

class CircuitConnectTimerTest : public CircuitFixture {
  protected:
    void TearDown() override {
        quick.closeIfOpen();
        CircuitFixture::TearDown();
    }

    // The short-timed circuit's input, emptied as the Gateway empties it.
    std::string takeQuick() {
        std::lock_guard hold(quick.inputLock());
        ByteQueue& q = quick.input();
        std::string text(reinterpret_cast<const char*>(q.readPtr()), static_cast<size_t>(q.size()));
        q.clear();
        return text;
    }

    // Opens the short-timed circuit and reads its request at the host.
    void request() {
        quick.open(host->address());
        quick.sendConnectRequest("ZELB");
        auto packet = host->nextPacket();
        ASSERT_TRUE(packet);
        ASSERT_EQ(packet->type, 0);
    }

    Circuit quick{circuitBoardReport(board), milliseconds(300)};
};

TEST_F(CircuitConnectTimerTest, UnansweredRequestFailsWithTheDownNotice) {
    request();
    ASSERT_TRUE(waitUntil([&] { return !quick.isActive(); }, milliseconds(5000)));
    EXPECT_EQ(takeQuick(), kDownNotice);
    EXPECT_TRUE(quick.gaveUpConnecting());
    EXPECT_FALSE(quick.wasRefusedBusy());
    // Failed, not Ended: no line was given and nothing is sent to the host.
    EXPECT_EQ(quick.line(), 0);
    EXPECT_TRUE(host->quietFor(milliseconds(100)));
    // The notice is given once, however long the circuit stays open.
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(takeQuick(), "");
}

// The full thirty seconds, on the program's clock held by the test: not a
// moment before, and at once when they are up, with no pass counted.
TEST_F(CircuitConnectTimerTest, RequestWaitsThirtySecondsOnTheProgramClock) {
    SetClock clock(1000);
    Circuit full{circuitBoardReport(board)};
    full.open(host->address());
    full.sendConnectRequest("ZELB");
    ASSERT_TRUE(host->nextPacket());
    clock += 29;
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(full.isActive()) << "gave up before thirty seconds";
    clock += 1;
    ASSERT_TRUE(waitUntil([&] { return !full.isActive(); }));
    EXPECT_TRUE(full.gaveUpConnecting());
    std::lock_guard hold(full.inputLock());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(full.input().readPtr()),
                          static_cast<size_t>(full.input().size())),
              kDownNotice);
}

// A circuit opened again starts without the old request's deadline.
TEST_F(CircuitConnectTimerTest, ReopenedCircuitWaitsForItsOwnRequest) {
    request();
    quick.close();
    quick.open(host->address());
    std::this_thread::sleep_for(milliseconds(600));
    EXPECT_TRUE(quick.isActive()) << "no request was made on this opening";
    EXPECT_FALSE(quick.gaveUpConnecting());
    EXPECT_EQ(takeQuick(), "");
}

}  // namespace
