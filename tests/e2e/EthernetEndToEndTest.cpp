// vant as a station of a real (veth) Ethernet, the host emulator another
// station: a whole call in each framing, and in auto against a host that
// speaks each one; tshark decodes every frame vant sent. Then broken frames
// from the LAN, and a bridging hub that joins a DOSBox tunnel client to the
// LAN. These need root for the namespaces, and are skipped without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/CircuitRun.h"
#include "e2e/EthernetRun.h"
#include "support/Net.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/VantConfig.h"

using namespace std::chrono_literals;

namespace {

#define SKIP_WITHOUT_LAN(run)                               \
    if (!(run).missing().empty()) {                         \
        GTEST_SKIP() << "no test LAN: " << (run).missing(); \
    }

// A caller on vant's namespace through to a host line: both ways, 0xFF
// bytes included, then hung up by the host.
void fullCall(EthernetRun& run) {
    TcpClient caller;
    ASSERT_TRUE(run.lan.within(0, [&] { caller.connect(EthernetRun::kTelnetPort, 10s); }));
    ASSERT_TRUE(caller.isOpen());
    std::string head = caller.readUntil("echoed.\r\n", 20s);
    ASSERT_NE(head.find("Connected to ZELB line 1\r\n"), std::string::npos)
        << head << run.vant->stdoutText();

    expectBothWays(caller, 32 * 1024, 8 * 1024);

    expectByeHangsUp(caller);
}

struct CallCase {
    const char* name;
    const char* vantFraming;
    const char* hostFraming;
};

void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.name;
}

class EthernetCallTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(EthernetCallTest, AWholeCallAndEveryFrameVantSendsDecodes) {
    const CallCase& c = GetParam();
    EthernetRun run;
    SKIP_WITHOUT_LAN(run);
    ASSERT_TRUE(run.startCapture()) << run.capture->stderrText();
    // vant first: an auto station learns a framing from what it hears, so
    // the host's first announcement must find it listening.
    run.startVant(run.ethernetElement(c.vantFraming));
    ASSERT_TRUE(run.vant->waitForOutput("IPX: On Ethernet " + run.lan.interface(0), 10s))
        << run.vant->stdoutText() << run.vant->stderrText();
    run.startHost({"--framing", c.hostFraming});
    ASSERT_TRUE(run.vant->waitForOutput("SAP: Added Server to List", 20s))
        << run.vant->stdoutText() << run.host->stdoutText();
    fullCall(run);
    ASSERT_TRUE(run.markCapture());

    int sent = 0;
    int toHost = 0;
    for (const CapturedFrame& frame : run.captured()) {
        if (frame.source != VethLan::mac(0)) {
            continue;
        }
        ++sent;
        std::string what = frame.protocols + " to " + frame.destination;
        EXPECT_TRUE(frame.decodedAsIpx()) << what;
        EXPECT_FALSE(frame.malformed()) << what << " expert " << frame.expert;
        // What vant sends the host is in the host's framing; in a fixed
        // framing everything is.
        if (frame.destination == VethLan::mac(1)) {
            ++toHost;
            EXPECT_EQ(frame.framing(), c.hostFraming) << what;
        } else if (std::string(c.vantFraming) != "auto") {
            EXPECT_EQ(frame.framing(), c.vantFraming) << what;
        }
    }
    EXPECT_GT(sent, 20);
    EXPECT_GT(toHost, 10);
}

INSTANTIATE_TEST_SUITE_P(Framings, EthernetCallTest,
                         ::testing::Values(CallCase{"EthernetII", "EthernetII", "EthernetII"},
                                           CallCase{"Raw8023", "802.3", "802.3"},
                                           CallCase{"Llc8022", "802.2", "802.2"},
                                           CallCase{"Snap", "SNAP", "SNAP"},
                                           CallCase{"AutoWithEthernetII", "auto", "EthernetII"},
                                           CallCase{"AutoWith8023", "auto", "802.3"},
                                           CallCase{"AutoWith8022", "auto", "802.2"},
                                           CallCase{"AutoWithSnap", "auto", "SNAP"}),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             return std::string(info.param.name);
                         });

// A broadcast from station 1 with this type field and payload, `size`
// bytes in all (zero-filled).
std::vector<uint8_t> broken(const std::vector<uint8_t>& typeAndPayload, size_t size) {
    static const uint8_t macs[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x02, 0x16, 0x00, 0x00, 0x00, 0x02};
    std::vector<uint8_t> frame(size, 0);
    std::memcpy(frame.data(), macs, sizeof macs);
    std::memcpy(frame.data() + sizeof macs, typeAndPayload.data(), typeAndPayload.size());
    return frame;
}

TEST(EthernetEndToEndTest, BrokenFramesFromTheLanAreDroppedAndCountedAndCallsStillWork) {
    EthernetRun run;
    SKIP_WITHOUT_LAN(run);
    run.startVant(run.ethernetElement("auto"));
    ASSERT_TRUE(run.vant->waitForOutput("IPX: On Ethernet", 10s)) << run.vant->stderrText();
    FrameSender& sender = run.sender();
    struct Kind {
        const char* what;
        std::vector<uint8_t> frame;
    } kinds[] = {
        {"a runt", broken({0x81, 0x37, 0xFF, 0xFF, 0x00, 0x1E}, 24)},
        {"too short for its IPX header", broken({0x00, 0x10, 0xFF, 0xFF, 0x00, 0x1E}, 60)},
        {"a length that does not fit the frame", broken({0x03, 0xE8, 0xFF, 0xFF, 0x00, 0x1E}, 60)},
        {"a length that does not fit the frame", broken({0x81, 0x37, 0xFF, 0xFF, 0x03, 0xE8}, 60)},
        {"a wrong LLC header", broken({0x00, 0x30, 0xE0, 0xF0, 0x03, 0xFF, 0xFF, 0x00, 0x1E}, 64)},
    };
    for (int round = 0; round < 10; ++round) {
        for (const Kind& kind : kinds) {
            ASSERT_TRUE(sender.send(kind.frame)) << kind.what << ": " << std::strerror(errno);
        }
    }
    std::string from =
        "IPX: Dropped an Ethernet frame from 02:16:00:00:00:02 on " + run.lan.interface(0) + ": ";
    for (const Kind& kind : kinds) {
        EXPECT_TRUE(run.vant->waitForOutput(from + kind.what + " (1 so far)", 10s))
            << run.vant->stdoutText();
    }
    EXPECT_TRUE(run.vant->waitForOutput(from + "a runt (10 so far)", 10s));
    EXPECT_TRUE(run.vant->waitForOutput(from + "a wrong LLC header (10 so far)", 10s));
    EXPECT_TRUE(
        run.vant->waitForOutput(from + "a length that does not fit the frame (10 so far)", 10s));
    EXPECT_EQ(run.vant->stdoutText().find("(20 so far)"), std::string::npos)
        << "only the 1st, 10th, 100th... of a kind are reported";

    // Nothing that was working is lost: the host joins, a call goes through.
    run.startHost({"--framing", "SNAP"});
    ASSERT_TRUE(run.vant->waitForOutput("SAP: Added Server to List", 20s))
        << run.vant->stdoutText();
    fullCall(run);
    EXPECT_TRUE(run.vant->running());
}

// An interface that cannot be opened ends the start-up with a line that
// says why (here, as root: no such device; without CAP_NET_RAW: that), as
// a hub port that cannot be bound does. Needs no namespace.
TEST(EthernetEndToEndTest, AnInterfaceThatCannotBeOpenedEndsTheRunNamingIt) {
    TempDir dir;
    dir.write("vant.conf.xml",
              vantConfig(freeTcpPort(), "<Ipx Mode=\"Ethernet\" Interface=\"vnt-none0\"/>"));
    Process vant(Process::binary("vant"), {"-d"}, dir.path());
    EXPECT_EQ(vant.waitExit(20s), 255) << "exit status -1";
    std::string out = vant.stdoutText();
    std::string why = ::geteuid() == 0 ? "No such device" : "(it needs CAP_NET_RAW)";
    EXPECT_NE(out.find("ERROR: IPX: Unable to open Ethernet interface vnt-none0: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(why), std::string::npos) << out;
    EXPECT_NE(out.find("vvv VANT Shutdown"), std::string::npos) << "the full shut-down ran";
}

}  // namespace
