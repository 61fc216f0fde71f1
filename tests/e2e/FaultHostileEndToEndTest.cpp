// A hostile network and hostile callers against the real binaries: a node
// that tries to take over the host's callers, floods of registrations, SAP
// names and broadcasts followed by a host restart or with a call going on,
// and callers that try to hold every line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CircuitRun.h"
#include "e2e/GatewayRun.h"
#include "e2e/SoakCaller.h"
#include "support/FakeHost.h"
#include "support/SoakScale.h"
#include "support/TunnelPeer.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSapSocket = 0x452;
const IpxAddress kEveryoneSap = ipxAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kSapSocket);

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// One General Service Response entry, service 0x9191.
Bytes sapEntry(const std::string& name, const IpxAddress& at, uint16_t hops) {
    Bytes e;
    put16(e, 0x9191);
    Bytes padded(48, 0);
    std::memcpy(padded.data(), name.data(), std::min<size_t>(name.size(), 47));
    e.insert(e.end(), padded.begin(), padded.end());
    e.insert(e.end(), at.network, at.network + 4);
    e.insert(e.end(), at.node, at.node + 6);
    put16(e, at.socket);
    put16(e, hops);
    return e;
}

Bytes sapResponse(const std::vector<Bytes>& entries) {
    Bytes r{0x00, 0x02};
    for (const Bytes& e : entries) {
        r.insert(r.end(), e.begin(), e.end());
    }
    return r;
}

// Calls until one gets a host line, for at most `limit`; "" on success.
std::string callThrough(CircuitRun& run, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        SoakCaller caller;
        caller.timeout = 10s;
        last = caller.connect(run);
        if (last.empty()) {
            return "";
        }
        std::this_thread::sleep_for(250ms);
    }
    return last;
}

// After restartHost: true once vant has taken the new host's announcement
// into its table (the host's node from its own "Registered ... as" line).
bool vantKnowsRestartedHost(CircuitRun& run) {
    const std::string registered = "IPX: Registered with tunnel server ";
    if (!run.host->waitForOutput(registered, 20s)) {
        return false;
    }
    std::string trace = run.host->stdoutText();
    size_t as = trace.find(" as ", trace.find(registered));
    std::string node = trace.substr(as + 4 + 9, 12);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out = run.vant->stdoutText();
        size_t from = out.find("SAP: GSR From: " + node);
        if (from != std::string::npos &&
            out.find("SAP: Added Server to List", from) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A registration request from a new UDP port of `ip`, never heard again.
void registerOnce(uint32_t ip, uint16_t hubPort) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(ip);
    sockaddr_in hub{};
    hub.sin_family = AF_INET;
    hub.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    hub.sin_port = htons(hubPort);
    Bytes request(30, 0);
    request[0] = request[1] = 0xFF;
    request[3] = 30;
    request[17] = request[29] = 2;  // socket 2, both ends
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&hub),
                 sizeof hub);
    }
    ::close(fd);
}

// The hijack: a node on the network says the host is down, from its own
// node, and announces the name at its own address. The next callers still
// reach the real host, and the impostor never sees a connection request.
TEST(FaultHostileEndToEndTest, AForgedWithdrawalAndAnImpostorDoNotTakeTheCallers) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    FakeHost impostor(run.hubPort);
    ASSERT_TRUE(impostor.join());
    IpxAddress host = hostSapAddress(impostor.peer());
    ASSERT_NE(host.socket, 0) << "the host answers the query";
    impostor.peer().sendTo(kEveryoneSap, kSapSocket, sapResponse({sapEntry("ZELB", host, 16)}));
    impostor.advertise("ZELB");
    ASSERT_TRUE(run.vant->waitForOutput("SAP: Conflict: ZELB also announced at", 10s));
    EXPECT_TRUE(run.vant->waitForOutput("WARNING: SAP: Ignored Server Down for ZELB", 1s));
    for (int i = 0; i < 3; i++) {
        SoakCaller caller;
        ASSERT_EQ(caller.connect(run), "") << "call " << i;
        EXPECT_EQ(caller.ffFromHost(100), "");
    }
    EXPECT_TRUE(impostor.quietFor(300ms)) << "no caller was sent to the impostor";
}

// 10,000 registrations from ever-new UDP ports, of loopback and of many
// other loopback addresses: the hub's table is full, and the host, stopped
// and started again on a new port, still joins and takes calls.
TEST(FaultHostileEndToEndTest, ARegistrationFloodThenAHostRestartStillTakesCalls) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    int registrations = SoakScale::pick(10000, 50000);
    for (int i = 0; i < registrations; i++) {
        uint32_t ip = i % 4 == 0 ? INADDR_LOOPBACK : 0x7F000002 + static_cast<uint32_t>(i % 200);
        registerOnce(ip, run.hubPort);
    }
    ASSERT_TRUE(run.vant->waitForOutput("silent tunnel clients to make room", 20s));
    EXPECT_NE(run.dir.read("vant.log").find("WARNING: IPX: Dropped "), std::string::npos)
        << "the sysop hears of it also where the trace is off";
    ASSERT_EQ(callThrough(run, 20s), "") << "the running host outlived the flood";
    run.restartHost();
    ASSERT_TRUE(vantKnowsRestartedHost(run)) << "the restarted host joined the full hub";
    SoakCaller caller;
    EXPECT_EQ(caller.connect(run), "") << "and took the next call";
    std::printf("soak figures: registration flood of %d, then a host restart: calls through\n",
                registrations);
}

// Thousands of SAP names fill the server table; the host, restarted at a
// new address, is found at once all the same.
TEST(FaultHostileEndToEndTest, ASapFloodThenAHostRestartIsFoundAtOnce) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    TunnelPeer flooder(run.hubPort);
    ASSERT_TRUE(flooder.registerWithHub());
    int names = SoakScale::pick(5000, 50000);
    for (int named = 0; named < names;) {
        std::vector<Bytes> entries;
        for (int e = 0; e < 7; e++, named++) {
            entries.push_back(
                sapEntry("FLOOD" + std::to_string(named), flooder.address(0x9191), 1));
        }
        flooder.sendTo(kEveryoneSap, kSapSocket, sapResponse(entries));
        if (named % 700 == 0) {
            std::this_thread::sleep_for(10ms);  // keeps within the hub's broadcast burst
        }
    }
    ASSERT_TRUE(run.vant->waitForOutput("SAP: Server table full (1024 records), dropped", 30s));
    run.restartHost();
    auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(vantKnowsRestartedHost(run)) << "the restarted host is in the full table";
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - restarted);
    SoakCaller caller;
    EXPECT_EQ(caller.connect(run), "") << "and takes the next call";
    EXPECT_EQ(run.vant->stdoutText().find("dropped ZELB"), std::string::npos);
    std::printf("soak figures: SAP flood of %d names, restarted host in the table after %lld ms\n",
                names, static_cast<long long>(took.count()));
}

// One client broadcasts SAP names to every node as fast as it can while
// callers work with the host. The calls go through, VANT still answers a
// query for its own service, and the other nodes get no more than the
// hub's rate allows, not one copy of every datagram.
TEST(FaultHostileEndToEndTest, ABroadcastFloodIsHeldBackWhileCallsAndSapGoOn) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    TunnelPeer flooder(run.hubPort);
    TunnelPeer bystander(run.hubPort);
    ASSERT_TRUE(flooder.registerWithHub());
    ASSERT_TRUE(bystander.registerWithHub());
    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    std::atomic<long> heard{0};
    std::atomic<bool> vantAnswered{false};
    auto started = std::chrono::steady_clock::now();
    std::thread flood([&] {
        while (flooding) {
            std::string name = "FLOOD" + std::to_string(sent.load() % 100000);
            flooder.sendTo(kEveryoneSap, kSapSocket,
                           sapResponse({sapEntry(name, flooder.address(0x9191), 1)}));
            sent++;
        }
    });
    // The bystander counts the flood as it arrives and, a second in, asks
    // who serves 0x9191: VANT must answer through the flood.
    std::thread listen([&] {
        bool asked = false;
        while (flooding) {
            if (!asked && std::chrono::steady_clock::now() - started > 1s) {
                bystander.sendTo(kEveryoneSap, kSapSocket, Bytes{0x00, 0x01, 0x91, 0x91});
                asked = true;
            }
            auto packet = bystander.receiveFor(kSapSocket, 100ms);
            if (!packet || packet->payload.size() < 66) {
                continue;
            }
            const Bytes& p = packet->payload;
            if (std::memcmp(&p[4], "FLOOD", 5) == 0) {
                heard++;
            } else if (asked && p[1] == 0x02 && std::memcmp(&p[4], "VANT", 5) == 0) {
                vantAnswered = true;
            }
        }
    });
    auto floodFor = SoakScale::duration(3s);
    std::string failure;
    int calls = 0;
    do {
        SoakCaller caller;
        failure = caller.connect(run);
        if (failure.empty()) {
            failure = caller.ffFromHost(2000);
        }
        if (failure.empty()) {
            failure = caller.sinkToHost(SoakCaller::ffRichData(3000, static_cast<unsigned>(calls)));
        }
        calls++;
    } while (failure.empty() && std::chrono::steady_clock::now() - started < floodFor);
    // Until the query has had its answer, or long enough to be sure it won't.
    for (int i = 0; i < 100 && !vantAnswered; i++) {
        std::this_thread::sleep_for(50ms);
    }
    flooding = false;
    flood.join();
    listen.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(failure, "") << "call " << calls << " during the flood";
    EXPECT_TRUE(vantAnswered) << "VANT's own SAP went on";
    // The default bucket: a burst of 1,000 and 500 a second.
    EXPECT_LE(heard.load(), static_cast<long>(1000 + 500 * (seconds + 1)))
        << sent.load() << " sent";
    EXPECT_GT(sent.load(), heard.load());
    EXPECT_TRUE(run.vant->waitForOutput("IPX: Dropped", 5s));
    EXPECT_NE(run.dir.read("vant.log").find("WARNING: IPX: Dropped "), std::string::npos)
        << "the sysop hears of it also where the trace is off";
    EXPECT_EQ(run.vant->stdoutText().find("dropped ZELB"), std::string::npos);
    std::printf(
        "soak figures: broadcast flood %.1f s, %ld sent, %ld relayed to a bystander, "
        "%d calls during it\n",
        seconds, sent.load(), heard.load(), calls);
}

// Silent callers from one address may hold at most MaxPerAddress lines; the
// next one is told the host is busy, and a line freed is taken again.
TEST(FaultHostileEndToEndTest, OneAddressHoldsNoMoreLinesThanItsLimit) {
    CircuitRun run({}, 0, "\n  <Callers MaxPerAddress=\"2\"/>");
    ASSERT_TRUE(run.hostKnown());
    SoakCaller first, second;
    ASSERT_EQ(first.connect(run), "");
    ASSERT_EQ(second.connect(run), "");
    int refused = SoakScale::pick(5, 200);
    for (int i = 0; i < refused; i++) {
        TcpClient third;
        ASSERT_TRUE(third.connect(run.telnetPort, 10s));
        EXPECT_EQ(third.readUntilClosed(10s), kOffers + kGreeting + std::string(SoakCaller::kBusy));
        EXPECT_TRUE(third.closedByPeer());
    }
    EXPECT_TRUE(run.vant->waitForOutput(
        "Telnet: Refused caller 127.0.0.1 as busy: 2 calls from that address already", 5s));
    // The two lines still work, and one freed is free for the address again.
    EXPECT_EQ(second.ffFromHost(100), "");
    first.hangUp();
    EXPECT_EQ(callThrough(run, 20s), "");
    std::printf("hostile callers: %d over the limit of 2 told busy\n", refused);
}

// Callers from many addresses of one network may hold at most
// MaxPerNetwork lines between them, each address under its own limit; the
// next one from that network is told busy, a caller from another network
// is not, and a line freed is taken again.
TEST(FaultHostileEndToEndTest, OneNetworkHoldsNoMoreLinesThanItsLimit) {
    CircuitRun run({}, 0, "\n  <Callers MaxPerAddress=\"4\" MaxPerNetwork=\"2\" Prefix4=\"24\"/>");
    ASSERT_TRUE(run.hostKnown());
    SoakCaller first, second;
    first.client.setSource("127.0.0.1");
    second.client.setSource("127.0.0.2");
    ASSERT_EQ(first.connect(run), "");
    ASSERT_EQ(second.connect(run), "");
    for (const char* source : {"127.0.0.3", "127.0.0.200", "127.0.0.1"}) {
        TcpClient third;
        third.setSource(source);
        ASSERT_TRUE(third.connect(run.telnetPort, 10s)) << source;
        EXPECT_EQ(third.readUntilClosed(10s), kOffers + kGreeting + std::string(SoakCaller::kBusy))
            << source;
        EXPECT_TRUE(third.closedByPeer());
    }
    EXPECT_TRUE(run.vant->waitForOutput(
        "Telnet: Refused caller 127.0.0.3 as busy: 2 calls from its network 127.0.0.0/24 already",
        5s));
    SoakCaller elsewhere;
    elsewhere.client.setSource("127.0.1.1");
    EXPECT_EQ(elsewhere.connect(run), "") << "another network has lines of its own";
    EXPECT_EQ(second.ffFromHost(100), "");
    first.hangUp();
    SoakCaller again;
    again.client.setSource("127.0.0.9");
    for (int i = 0; i < 40 && !again.connect(run).empty(); i++) {
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(again.ffFromHost(10), "") << "the freed line is the network's again";
}

// A Deny list that takes in the caller: closed at once, no byte sent, the
// call not counted; an Allow list that leaves it out does the same.
TEST(FaultHostileEndToEndTest, DeniedCallersAreClosedAtOnceAndNotCounted) {
    const char* lists[] = {"Deny=\"10.0.0.0/8 127.0.0.0/8 ::1\"",
                           "Allow=\"192.0.2.0/24, 2001:db8::/32\""};
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        TempDir dir;
        uint16_t port = freeTcpPort();
        dir.write("vant.conf.xml", vantConfig(port, hubElement() + "\n  <Callers " + list + "/>"));
        Process vant(Process::binary("vant"), {"-d"}, dir.path());
        for (int i = 0; i < 3; i++) {
            TcpClient caller;
            ASSERT_TRUE(caller.connect(port, 10s));
            EXPECT_EQ(caller.readUntilClosed(10s), "");
            EXPECT_TRUE(caller.closedByPeer());
        }
        EXPECT_TRUE(vant.waitForOutput(
            "Telnet: Refused caller 127.0.0.1: not allowed by the Callers lists", 5s));
        vant.signal(SIGTERM);
        EXPECT_EQ(vant.waitExit(20s), 0);
        EXPECT_EQ(dir.read("vant.dat"), std::string("\x00\x00", 2));
    }
}

// A sysop who asked for a pinned host or a list gets no gateway that
// ignores a typo in it.
TEST(FaultHostileEndToEndTest, AMalformedPinOrCallersListEndsTheStart) {
    struct Case {
        const char* element;
        const char* logged;
    };
    const Case cases[] = {
        {"<Host Node=\"7F00000\"/>", "SAP: Host Node \"7F00000\" is not the 12 hex digits"},
        {"<Host Network=\"zz000000\" Node=\"7F0000011F90\"/>",
         "SAP: Host Network \"zz000000\" is not 8 hex digits"},
        {"<Callers Deny=\"10.0.0.0/33\"/>",
         "Telnet: Callers Deny range \"10.0.0.0/33\" is not an IPv4 or IPv6 range"},
        {"<Callers MaxPerAddress=\"two\"/>", "Telnet: Callers MaxPerAddress \"two\""},
        {"<Callers MaxPerNetwork=\"8\" Prefix4=\"33\"/>",
         "Telnet: Callers Prefix4 \"33\" is not a number from 0 to 32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        TempDir dir;
        dir.write("vant.conf.xml", vantConfig(freeTcpPort(), hubElement() + "\n  " + c.element));
        Process vant(Process::binary("vant"), {"-d"}, dir.path());
        EXPECT_EQ(vant.waitExit(20s), 255);
        EXPECT_NE(vant.stdoutText().find(std::string("ERROR: ") + c.logged), std::string::npos)
            << vant.stdoutText();
    }
}

}  // namespace
