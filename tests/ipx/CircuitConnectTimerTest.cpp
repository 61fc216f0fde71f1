// The one timer of a circuit: a connection request that no accept answers
// ends the circuit with the down notice, so a caller of a dead host is told
// instead of waiting in silence.
#include <gtest/gtest.h>

#include "ipx/CircuitFixture.h"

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
        MutexLock hold(quick.inputLock());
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

    Circuit quick{board, milliseconds(300)};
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

// Once the host has answered, in any of its ways, the timer has no say.
TEST_F(CircuitConnectTimerTest, AnyAnswerStopsTheTimer) {
    struct Case {
        const char* what;
        FakeHost::Bytes answer;
        bool staysActive;
        std::string text;
    };
    const Case cases[] = {
        {"accept", FakeHost::accept(1, 4, 1), true, "Connected to ZELB line 4\r\n"},
        {"busy", FakeHost::accept(1, 0, 1), false,
         "ZELB is currently busy, please call back again later.\r\n"},
        {"disconnect", FakeHost::control(1, 0, 0x00, 0), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request();
        host->send(c.answer);
        // The answer's acknowledgement shows that the worker has taken it.
        ASSERT_TRUE(host->nextPacket());
        std::string text;
        ASSERT_TRUE(waitUntil([&] {
            text += takeQuick();
            return text.size() >= c.text.size();
        }));
        // Long past the timeout: only the answer's own outcome shows.
        std::this_thread::sleep_for(milliseconds(600));
        EXPECT_EQ(quick.isActive(), c.staysActive);
        EXPECT_FALSE(quick.gaveUpConnecting());
        EXPECT_EQ(text + takeQuick(), c.text);
        quick.close();
        while (host->nextPacket(milliseconds(50))) {
        }
    }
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
