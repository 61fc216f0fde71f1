// A hub that bridges its tunnel clients onto a LAN: DOSBox, a tunnel
// client of vant's hub, pings and is answered by the host emulator on the
// LAN side, and vant's own calls cross to that host as well; a gateway on
// the LAN calls a host on the tunnel. Needs root for the namespaces and
// DOSBox; skipped without them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/CircuitRun.h"
#include "e2e/EthernetRun.h"
#include "support/Eventually.h"
#include "support/Net.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TunnelPeer.h"
#include "support/VantConfig.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kDosbox = "/usr/bin/dosbox";

// What the bridge put on the LAN: every frame decodes as IPX with no mark,
// and those for the LAN's station (only those sent to its address, or all
// but broadcasts) are in the 802.2 framing it speaks. Returns how many
// there were for the station.
int framesToTheStation(EthernetRun& run, bool addressedOnly) {
    int relayed = 0;
    for (const CapturedFrame& frame : run.captured()) {
        if (frame.source != VethLan::mac(0)) {
            continue;
        }
        EXPECT_TRUE(frame.decodedAsIpx()) << frame.protocols;
        EXPECT_FALSE(frame.malformed()) << frame.protocols << " expert " << frame.expert;
        bool forStation = addressedOnly ? frame.destination == VethLan::mac(1)
                                        : frame.destination != "ff:ff:ff:ff:ff:ff";
        if (forStation) {
            EXPECT_EQ(frame.framing(), "802.2") << frame.protocols << " to " << frame.destination;
            ++relayed;
        }
    }
    return relayed;
}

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

    run.dir.write("dosbox.conf", dosboxConfig(run.dir.path(),
                                              "ipxnet connect 127.0.0.1 213\n"
                                              "ipxnet ping > PING.TXT\n"));
    auto dosbox =
        run.inside(0, kDosbox, {"-conf", run.dir.file("dosbox.conf"), "-noconsole"}, "dosbox");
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
    expectByeHangsUp(caller);

    ASSERT_TRUE(run.markCapture());
    // Broadcasts before the LAN was heard go in Ethernet II.
    EXPECT_GT(framesToTheStation(run, false), 5);
}

// The other way across the bridge: a gateway that is a station of the LAN
// calls a host that is a tunnel client of the bridging hub, so every
// frame of the call is relayed between the tunnel and the LAN, in the
// framing the LAN's station speaks.
TEST(EthernetBridgeEndToEndTest, AGatewayOnTheLanCallsAHostOnTheTunnel) {
    EthernetRun run;
    if (!run.missing().empty()) {
        GTEST_SKIP() << "no test LAN: " << run.missing();
    }
    ASSERT_TRUE(run.startCapture()) << run.capture->stderrText();
    run.startVant("<Ipx Mode=\"Hub\" IP=\"127.0.0.1\" Port=\"213\" Bridge=\"" +
                  run.lan.interface(0) + "\" Framing=\"auto\"/>");
    ASSERT_TRUE(run.vant->waitForOutput("IPX: Bridging the tunnel hub onto Ethernet", 10s))
        << run.vant->stdoutText() << run.vant->stderrText();
    run.host = run.inside(0, Process::binary("zelbhost"), {"--hub", "127.0.0.1:213"}, "zelbhost");

    TempDir lanDir;
    lanDir.write("vant.conf.xml", vantConfig(EthernetRun::kTelnetPort,
                                             "<Ipx Mode=\"Ethernet\" Interface=\"" +
                                                 run.lan.interface(1) + "\" Framing=\"802.2\"/>"));
    Process lanVant(EthernetRun::kIp,
                    run.lan.inside(1, Process::binary("vant"), std::vector<std::string>{"-d"}),
                    lanDir.path(), "vant-lan", {}, run.dir.path());
    // The host's announcement crosses the bridge before the gateway on the
    // LAN can find it.
    ASSERT_TRUE(eventually(
        [&] {
            std::string out = lanVant.stdoutText();
            size_t zelb = out.find("SAP: Server: ZELB");
            return zelb != std::string::npos &&
                   out.find("SAP: Added Server to List", zelb) != std::string::npos;
        },
        20s))
        << lanVant.stdoutText() << run.vant->stdoutText();

    TcpClient caller;
    ASSERT_TRUE(run.lan.within(1, [&] { caller.connect(EthernetRun::kTelnetPort, 10s); }));
    ASSERT_TRUE(caller.isOpen());
    std::string head = caller.readUntil("echoed.\r\n", 20s);
    ASSERT_NE(head.find("Connected to ZELB line 1\r\n"), std::string::npos)
        << head << lanVant.stdoutText() << run.vant->stdoutText();
    expectBothWays(caller, 32 * 1024, 8 * 1024);
    expectByeHangsUp(caller);
    lanVant.signal(SIGTERM);
    EXPECT_EQ(lanVant.waitExit(20s), 0) << lanVant.stderrText();

    ASSERT_TRUE(run.markCapture());
    EXPECT_GT(framesToTheStation(run, true), 10)
        << "the host's side of the call, relayed onto the LAN";
}

// An Ethernet II frame from station 1 carrying `packet`.
std::vector<uint8_t> onTheLan(const TunnelPacket& packet) {
    std::vector<uint8_t> ipx = packet.encode();
    std::vector<uint8_t> frame(std::max<size_t>(60, 14 + ipx.size()), 0);
    std::memcpy(frame.data(), packet.destination.node, 6);
    const uint8_t station[6] = {0x02, 0x16, 0x00, 0x00, 0x00, 0x02};
    std::memcpy(frame.data() + 6, station, 6);
    frame[12] = 0x81;
    frame[13] = 0x37;
    std::memcpy(frame.data() + 14, ipx.data(), ipx.size());
    return frame;
}

// On the tunnel side the UDP address vouches for a node; on the LAN
// nothing does, so a LAN frame in a client's name (or the hub's) is
// dropped, while the LAN's own frames for that client reach it.
TEST(EthernetBridgeEndToEndTest, FramesFromTheLanInAClientsNameAreDropped) {
    EthernetRun run;
    if (!run.missing().empty()) {
        GTEST_SKIP() << "no test LAN: " << run.missing();
    }
    run.startVant("<Ipx Mode=\"Hub\" IP=\"127.0.0.1\" Port=\"213\" Bridge=\"" +
                  run.lan.interface(0) + "\"/>");
    ASSERT_TRUE(run.vant->waitForOutput("IPX: Bridging the tunnel hub onto Ethernet", 10s))
        << run.vant->stdoutText() << run.vant->stderrText();
    std::unique_ptr<TunnelPeer> peer;
    ASSERT_TRUE(run.lan.within(0, [&] { peer = std::make_unique<TunnelPeer>(213); }));
    ASSERT_TRUE(peer->registerWithHub(10s));

    TunnelPacket packet;
    packet.destination = peer->address(0x5000);
    packet.source.socket = 0x5001;
    const uint8_t station[6] = {0x02, 0x16, 0x00, 0x00, 0x00, 0x02};
    const uint8_t hub[6] = {0x7F, 0x00, 0x00, 0x01, 0x00, 0x00};
    struct Claim {
        const char* who;
        const uint8_t* node;
    } claims[] = {{"the client itself", packet.destination.node}, {"the hub", hub}};
    for (const Claim& claim : claims) {
        TunnelPacket spoofed = packet;
        std::memcpy(spoofed.source.node, claim.node, 6);
        spoofed.payload = {'s', 'p', 'o', 'o', 'f'};
        TunnelPacket honest = packet;
        std::memcpy(honest.source.node, station, 6);
        honest.payload = {'l', 'a', 'n'};
        ASSERT_TRUE(run.sender().send(onTheLan(spoofed)));
        ASSERT_TRUE(run.sender().send(onTheLan(honest)));
        // Frames keep their order across the bridge: the first to arrive
        // shows whether the spoofed one was let through.
        auto got = peer->receiveFor(0x5000, 10s);
        ASSERT_TRUE(got) << claim.who << "\n" << run.vant->stdoutText();
        EXPECT_EQ(got->payload, honest.payload) << "a LAN frame claiming " << claim.who;
        EXPECT_EQ(std::vector<uint8_t>(got->source.node, got->source.node + 6),
                  std::vector<uint8_t>(station, station + 6));
    }
}

}  // namespace
