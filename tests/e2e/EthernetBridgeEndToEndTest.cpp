// A hub that bridges its tunnel clients onto a LAN: DOSBox, a tunnel
// client of vant's hub, pings and is answered by the host emulator on the
// LAN side, and vant's own calls cross to that host as well. Needs root for
// the namespaces and DOSBox; skipped without them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/EthernetRun.h"
#include "support/Net.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kDosbox = "/usr/bin/dosbox";

// DOSBox with IPX, headless, running `commands` on a C: drive in `dir`.
std::string dosboxConfig(const std::string& drive, const std::string& commands) {
    return "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
           "[ipx]\nipx=true\n[autoexec]\nmount c " +
           drive + "\nc:\n" + commands + "exit\n";
}

// What a DOS program wrote to a file of that name, whatever case DOSBox
// gave it.
std::string dosFile(const TempDir& dir, const std::string& upper, const std::string& lower) {
    return dir.exists(upper) ? dir.read(upper) : dir.exists(lower) ? dir.read(lower) : "";
}

TEST(EthernetBridgeEndToEndTest, DosboxOnTheTunnelPingsAHostOnTheLanAndCallsCrossTheBridge) {
    EthernetRun run;
    if (!run.missing().empty() || ::access(kDosbox, X_OK) != 0) {
        GTEST_SKIP() << "no test LAN or no DOSBox: "
                     << (run.missing().empty() ? "dosbox is not installed" : run.missing());
    }
    ASSERT_TRUE(run.startCapture()) << run.capture->stderrText();
    run.startVant("<Ipx Mode=\"Hub\" IP=\"127.0.0.1\" Port=\"213\" Bridge=\"" +
                  run.lan.interface(0) + "\" Framing=\"auto\"/>");
    ASSERT_TRUE(run.vant->waitForOutput("IPX: Bridging the tunnel hub onto Ethernet", 10s))
        << run.vant->stdoutText() << run.vant->stderrText();
    // 802.2 on the LAN: what vant relays there must be in it.
    run.startHost({"--framing", "802.2"});
    ASSERT_TRUE(run.vant->waitForOutput("SAP: Added Server to List", 20s))
        << run.vant->stdoutText() << run.host->stdoutText();

    run.dir.write("dosbox.conf",
                  dosboxConfig(run.dir.path(), "ipxnet connect 127.0.0.1 213\n"
                                               "ipxnet ping > PING.TXT\n"));
    auto dosbox = run.inside(0, kDosbox, {"-conf", run.dir.file("dosbox.conf"), "-noconsole"},
                             "dosbox");
    // The Process runs it with the test's environment; DOSBox needs no
    // display or sound for this.
    ASSERT_EQ(dosbox->waitExit(60s), 0) << dosbox->stderrText();
    std::string ping = dosFile(run.dir, "PING.TXT", "ping.txt");
    // The host's node 02:16:00:00:00:02 as DOSBox prints a node: the first
    // four bytes as an IPv4 address, the last two as a port.
    EXPECT_NE(ping.find("Response from 2.22.0.0, port 2 "), std::string::npos)
        << ping << run.vant->stdoutText();

    // vant's own call goes out of the hub onto the LAN and back.
    TcpClient caller;
    ASSERT_TRUE(run.lan.within(0, [&] { caller.connect(EthernetRun::kTelnetPort, 10s); }));
    std::string head = caller.readUntil("echoed.\r\n", 20s);
    EXPECT_NE(head.find("Connected to ZELB line 1\r\n"), std::string::npos) << head;
    caller.send("bye\r\n");
    caller.readUntilClosed(10s);
    EXPECT_TRUE(caller.closedByPeer());

    ASSERT_TRUE(run.markCapture());
    int relayed = 0;
    for (const CapturedFrame& frame : run.captured()) {
        if (frame.source != VethLan::mac(0)) {
            continue;
        }
        EXPECT_TRUE(frame.decodedAsIpx()) << frame.protocols;
        EXPECT_FALSE(frame.malformed()) << frame.protocols << " expert " << frame.expert;
        // Broadcasts before the LAN was heard go in Ethernet II; everything
        // for the host is in the framing it speaks.
        if (frame.destination != "ff:ff:ff:ff:ff:ff") {
            EXPECT_EQ(frame.framing(), "802.2") << frame.protocols << " to " << frame.destination;
            ++relayed;
        }
    }
    EXPECT_GT(relayed, 5);
}

}  // namespace
