// DOSBox's own IPX tunnel server between vant (in Client mode) and the host
// emulator, as users run them: the registration, the relaying of SAP and of
// circuits, checked against the emulator users have rather than our hub.
// DOSBox runs headless; the test is skipped where it is not installed
// (scripts/deps.sh --test installs it).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "e2e/CircuitRun.h"
#include "support/Net.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/VantConfig.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kDosbox = "/usr/bin/dosbox";

// A DOSBox whose start-up runs its tunnel server on `port` and nothing else.
std::string dosboxConfig(uint16_t port) {
    return "[sdl]\noutput=surface\n"
           "[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\n"
           "[ipx]\nipx=true\n"
           "[autoexec]\nipxnet startserver " +
           std::to_string(port) + "\n";
}

TEST(DosboxEndToEndTest, CallerReachesTheHostThroughDosboxsTunnelServer) {
    if (access(kDosbox, X_OK) != 0) {
        GTEST_SKIP() << "dosbox is not installed";
    }
    TempDir dir;
    uint16_t serverPort = freeUdpPort();
    uint16_t telnetPort = freeTcpPort();
    dir.write("dosbox.conf", dosboxConfig(serverPort));
    dir.write("vant.conf.xml", vantConfig(telnetPort, clientElement(serverPort)));
    Process dosbox(kDosbox, {"-conf", dir.file("dosbox.conf"), "-noconsole"}, dir.path(), "dosbox",
                   {"HOME=" + dir.path(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    std::string server = "127.0.0.1:" + std::to_string(serverPort);
    Process host(Process::binary("zelbhost"), {"--hub", server}, dir.path());
    ASSERT_TRUE(host.waitForOutput("IPX: Registered with tunnel server", 30s))
        << dosbox.stderrText() << host.stdoutText();
    Process vant(Process::binary("vant"), {"-d"}, dir.path());
    ASSERT_TRUE(vant.waitForOutput("IPX: Registered with tunnel server", 30s));
    ASSERT_TRUE(vant.waitForOutput("SAP: Added Server to List", 30s)) << vant.stdoutText();

    TcpClient caller;
    ASSERT_TRUE(caller.connect(telnetPort, 10s));
    std::string head = caller.readUntil("echoed.\r\n", 10s);
    EXPECT_NE(head.find("Connected to ZELB line 1\r\n"), std::string::npos) << head;

    // Both ways, 0xFF bytes included.
    constexpr size_t kSize = 256 * 1024;
    caller.send("send " + std::to_string(kSize) + "\r\n");
    caller.readUntil("[send " + std::to_string(kSize) + "]\r\n", 10s);
    std::string wire = telnetEscaped(hostPattern(kSize));
    std::string got = caller.readBytes(wire.size(), 60s);
    ASSERT_EQ(got.size(), wire.size());
    EXPECT_EQ(crc32Of(got), crc32Of(wire));
    EXPECT_EQ(caller.readUntil("[done]\r\n", 10s), "\r\n[done]\r\n");

    std::string upload(64 * 1024, '\xFF');
    for (size_t i = 0; i < upload.size(); i += 3) {
        upload[i] = static_cast<char>(i & 0xFF);
    }
    caller.send("sink " + std::to_string(upload.size()) + "\r\n");
    caller.readUntil("]\r\n", 10s);
    ASSERT_TRUE(caller.send(telnetEscaped(upload)));
    char expected[64];
    std::snprintf(expected, sizeof expected, "\r\n[sink %zu bytes crc32 %08X]\r\n", upload.size(),
                  static_cast<unsigned>(crc32Of(upload)));
    EXPECT_EQ(caller.readUntil("]\r\n", 60s), expected);

    caller.send("bye\r\n");
    caller.readUntilClosed(10s);
    EXPECT_TRUE(caller.closedByPeer());

    vant.signal(SIGTERM);
    EXPECT_EQ(vant.waitExit(20s), 0) << vant.stderrText();
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitExit(20s), 0) << host.stderrText();
}

}  // namespace
