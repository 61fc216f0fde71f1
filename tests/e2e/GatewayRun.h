#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/Net.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/VantConfig.h"

inline const std::string kOffers(
    "\xff\xfb\x03\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00\xff\xfe\x01\xff\xfb\x01\xff\xfe\x07\xff\xfc"
    "\x07",
    24);
inline const std::string kGreeting = "VANT v0.2.8a Connected.\r\n";
inline const std::string kDown = "\r\nZELB is currently down.  Please try back later.\r\n";

// The gateway binary in debug mode (no full-screen display), listening on
// a loopback port of its own, in its own directory.
class VantRun {
  public:
    VantRun(const TempDir& dir, uint16_t listenPort) : port(listenPort) {
        dir.write("vant.conf.xml", vantConfig(port));
        process = std::make_unique<Process>(Process::binary("vant"), std::vector<std::string>{"-d"},
                                            dir.path());
    }
    // Asks it to stop as a console control event would; its exit status.
    int stop() {
        process->signal(SIGTERM);
        return process->waitExit(std::chrono::seconds(20));
    }

    uint16_t port;
    std::unique_ptr<Process> process;
};

// One call answered by the down notice, checked byte for byte.
inline void callAndExpectDown(uint16_t port) {
    TcpClient client;
    ASSERT_TRUE(client.connect(port, std::chrono::seconds(10)));
    EXPECT_EQ(client.readBytes(kOffers.size(), std::chrono::seconds(5)), kOffers);
    // Whatever the caller types goes nowhere; the gateway still hangs up.
    client.send("hello\r\n");
    EXPECT_EQ(client.readUntilClosed(std::chrono::seconds(5)), kGreeting + kDown);
    EXPECT_TRUE(client.closedByPeer());
}
