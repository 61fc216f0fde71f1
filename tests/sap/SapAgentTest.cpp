#include "sap/SapAgent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app/BoardReport.h"
#include "console/StatusBoard.h"
#include "core/Log.h"
#include "sap/SapBytes.h"
#include "sap/SapTestNet.h"
#include "support/SetClock.h"
#include "support/TempDir.h"
#include "support/TunnelPeer.h"

namespace {

using namespace sapbytes;
using std::chrono::milliseconds;

// The two hosts differ only in the last node byte, so telling them apart takes a comparison of the
// whole node.
const IpxAddress kHostA = address(0x0A, 0x9191);
const IpxAddress kHostB = address(0x0B, 0x9191);

// The search resumes one byte after each hit, so overlapping matches count as well.
int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Words are high byte first: 0x0B, 0xAD gives 0x0BAD. The index is not checked, so callers make
// sure of the size.
uint16_t word(const std::vector<uint8_t>& p, size_t at) {
    return static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
}

// The agent on this process's own hub, a tunnel client as every other node,
// a log at the debug level and a clock the test moves.
class SapAgentTest : public ::testing::Test {
  protected:
    SapAgentTest() : agent(log, boardReport(board)) {
        log.open(dir.file("vant.log").c_str());
        log.setLevel(5);
    }
    ~SapAgentTest() override {
        if (!shutDown) {
            // Without the withdrawal shut-down would wait its full ten seconds.
            agent.withdrawAdvertisement("VANT", 0x9191);
            now += 1;
            agent.shutdown();
        }
        log.close();
    }
    void shutdown() {
        agent.shutdown();
        shutDown = true;
    }

    std::string logText() const { return dir.read("vant.log"); }
    // Reads the file afresh on each try and is content with `times` or more hits since the log was
    // opened. A test that needs an exact number calls occurrences itself.
    bool logShows(const std::string& text, int times = 1) {
        return eventually([&] { return occurrences(logText(), text) >= times; });
    }
    int serverCount() {
        board.lockForDrawing();
        int n = board.getSapServerCount();
        board.unlockAfterDrawing();
        return n;
    }
    // The text is copied while the board is locked, so the result stays valid after the unlock.
    std::string lastSap() {
        board.lockForDrawing();
        std::string s = board.getLastSap();
        board.unlockAfterDrawing();
        return s;
    }

    // Starts the agent and waits for its first periodic pass (at the second
    // `now` says), so that what a test adds next waits for the next second.
    void initAndSettle() {
        // The query is added before init so that the first pass has something to send; its arrival
        // is the sign that the pass for second 1000 has run.
        agent.addQuery(0x0BAD);
        ASSERT_EQ(agent.init(), 0);
        auto first = net.nextSap();
        ASSERT_TRUE(first);
        ASSERT_EQ(first->payload, (std::vector<uint8_t>{0x00, 0x03, 0x0B, 0xAD}));
    }
    // Advertises VANT and takes its first announcement off the wire.
    void startAdvertising() {
        initAndSettle();
        agent.addAdvertisement("VANT", 0x9191);
        // The clock goes from 1000 to 1001, so the first announcement is dated 1001. Tests that
        // use this helper count their intervals from there.
        now += 1;
        auto first = net.nextSap();
        ASSERT_TRUE(first);
        ASSERT_EQ(word(first->payload, 0), kSapGeneralResponse);
    }
    // Runs the periodic pass of a new second and returns the first datagram
    // it sent. The pass is over once the marker query it sends last has
    // arrived, so nothing of it is left on the wire for the next call.
    std::optional<TunnelPacket> passAt(uint32_t second) {
        const std::vector<uint8_t> marker{0x00, 0x03, 0x0B, 0xAD};
        // The marker has to be queued before the clock moves, or the pass could run without it and
        // the loop below would find no end.
        agent.addQuery(0x0BAD);
        now = second;
        std::optional<TunnelPacket> first;
        while (auto packet = net.nextSap()) {
            if (!first) {
                first = packet;
            }
            // When the pass sends nothing else, the marker is also the first packet and is what
            // the caller gets. An empty result means the marker never came, even if other packets
            // did.
            if (packet->payload == marker) {
                return first;
            }
        }
        return std::nullopt;
    }
    // Returns as soon as the datagram is sent, so callers wait for the effect. The type is fixed
    // at 0x9191; a hop count of kSapHopsDown reports the server as gone.
    void hear(const IpxAddress& at, uint16_t hops, const std::string& name = "ZELB") {
        net.broadcast(response(kSapGeneralResponse, {entry(0x9191, name, at, hops)}));
    }
    bool known(const char* name, IpxAddress* where = nullptr) {
        IpxAddress a;
        bool found = agent.findServer(name, &a);
        if (where) {
            *where = a;
        }
        return found;
    }

    TempDir dir;
    Log log;
    StatusBoard board;
    // Held before the hub starts: the peer's registration is then heard at
    // 1000 s as well. Registered on the free-running clock, a machine up for
    // less than ten minutes made the move to 1000 s look like ten minutes of
    // silence, and the hub forgot the peer in the middle of a test.
    SetClock now{1000};
    SapTestNet net;
    SapAgent agent;
    bool shutDown = false;
};

TEST_F(SapAgentTest, AnnouncesItselfAndQueriesThenRepeatsAfterSixtySeconds) {
    initAndSettle();
    agent.addAdvertisement("VANT", 0x9191);
    agent.addQuery(0x9191);
    // Both items are in place before the second changes, so one pass sends both, the announcement
    // ahead of the query.
    now = 1001;

    auto gsr = net.nextSap();
    ASSERT_TRUE(gsr);
    const std::vector<uint8_t>& p = gsr->payload;
    // 2 bytes of operation, 2 of type, 48 of name, 4 of network, 6 of node, 2 of socket and 2 of
    // hops make 66. The offsets 52, 56, 62 and 64 below follow from this.
    ASSERT_EQ(p.size(), 66u);
    EXPECT_EQ(word(p, 0), kSapGeneralResponse);
    EXPECT_EQ(word(p, 2), 0x9191);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.data() + 4), "VANT");
    // Its own network and node, the service type as the socket, hops 1.
    EXPECT_EQ(std::memcmp(p.data() + 52, gsr->source.network, 4), 0);
    EXPECT_EQ(std::memcmp(p.data() + 56, gsr->source.node, 6), 0);
    // Two zero nodes would also have compared equal above, so the address must be shown to be a
    // real one.
    EXPECT_NE(std::vector<uint8_t>(p.begin() + 56, p.begin() + 62), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(word(p, 62), 0x9191);
    EXPECT_EQ(word(p, 64), 1);
    EXPECT_EQ(gsr->destination.node[0], 0xFF);
    EXPECT_EQ(gsr->destination.socket, kSapSocket);
    EXPECT_EQ(gsr->source.socket, kSapSocket);

    auto nsq = net.nextSap();
    ASSERT_TRUE(nsq);
    EXPECT_EQ(nsq->payload, (std::vector<uint8_t>{0x00, 0x03, 0x91, 0x91}));

    // The announcement went out at 1001. At 1061 exactly 60 seconds have passed and only a query
    // comes; at 1062 it is 61, and the announcement leads again.
    auto at60 = passAt(1061);
    ASSERT_TRUE(at60);
    EXPECT_EQ(word(at60->payload, 0), kSapNearestQuery) << "announced again after only 60 s";
    auto at61 = passAt(1062);
    ASSERT_TRUE(at61);
    EXPECT_EQ(word(at61->payload, 0), kSapGeneralResponse);
    EXPECT_EQ(word(at61->payload, 64), 1);
    EXPECT_TRUE(logShows("DEBUG: SAP: Sending Server Up for VANT [9191]", 2));
    EXPECT_TRUE(logShows("DEBUG: SAP: Sending Server Query for 0x9191"));
}

// A node the hub takes in (a host starting, or one taken back after the
// hub restarted) has heard none of the last minute's announcements: the
// next pass announces ours and asks again for what we look for, without
// waiting for the minute; once, however many join at a time.
TEST_F(SapAgentTest, ANodeJoiningTheHubHearsUsAndIsAskedAtOnce) {
    startAdvertising();
    agent.addQuery(0x9191);
    const std::vector<uint8_t> marker{0x00, 0x03, 0x0B, 0xAD};
    auto first = passAt(1002);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, (std::vector<uint8_t>{0x00, 0x03, 0x91, 0x91}));
    auto quiet = passAt(1003);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->payload, marker) << "nothing but the marker while nobody joins";

    TunnelPeer host(net.hubPort), another(net.hubPort);
    ASSERT_TRUE(host.registerWithHub());
    ASSERT_TRUE(another.registerWithHub());
    now = 1012;
    // Every type asked for so far, the marker's too, then nothing more.
    std::vector<std::vector<uint8_t>> pass;
    while (auto packet = net.nextSap(milliseconds(500))) {
        pass.push_back(packet->payload);
    }
    ASSERT_EQ(pass.size(), 3u);
    EXPECT_EQ(word(pass[0], 0), kSapGeneralResponse);
    EXPECT_STREQ(reinterpret_cast<const char*>(pass[0].data() + 4), "VANT");
    EXPECT_EQ(pass[1], marker);
    EXPECT_EQ(pass[2], (std::vector<uint8_t>{0x00, 0x03, 0x91, 0x91}));
    auto after = passAt(1013);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->payload, marker) << "and only once";
}

// Items are handled in order, so the answer to the last query of a case
// arrives first when the ones before it get none.
TEST_F(SapAgentTest, AnswersQueriesForItsOwnServiceTypeOnly) {
    startAdvertising();
    struct Case {
        uint16_t operation;
        uint16_t type;
        int answer;  // 0: none
    };
    const Case cases[] = {{kSapGeneralQuery, 0x9191, kSapGeneralResponse},
                          {kSapNearestQuery, 0x9191, kSapNearestResponse},
                          {kSapGeneralQuery, 0xFFFF, 0},
                          {kSapGeneralQuery, 0x0004, 0},
                          {kSapNearestQuery, 0x9192, 0}};
    for (const Case& c : cases) {
        net.broadcast(query(c.operation, c.type));
        // A query that should get no answer is followed by one that does, so the test need not sit
        // out a timeout. If a general query were answered wrongly, its general response would
        // arrive ahead of the nearest response expected here.
        if (c.answer == 0) {
            net.broadcast(query(kSapNearestQuery, 0x9191));
        }
        auto answer = net.nextSap();
        ASSERT_TRUE(answer) << c.type;
        const std::vector<uint8_t>& p = answer->payload;
        ASSERT_EQ(p.size(), 66u);
        EXPECT_EQ(word(p, 0), c.answer ? c.answer : kSapNearestResponse) << c.type;
        EXPECT_EQ(word(p, 64), 1);
        EXPECT_EQ(answer->destination.node[5], 0xFF) << "answers are broadcast";
    }
    EXPECT_TRUE(logShows("DEBUG: SAP: Sending Response for VANT", 4));
    EXPECT_TRUE(logShows("DEBUG: SAP: Service: 0xFFFF"));
    // Queries count as items handled, and leave the last SAP name alone.
    EXPECT_EQ(serverCount(), 0);
    EXPECT_EQ(lastSap(), "");
}

TEST_F(SapAgentTest, ResponsesAddRefreshAndRemoveServers) {
    ASSERT_EQ(agent.init(), 0);
    hear(kHostA, 1);
    ASSERT_TRUE(eventually([&] { return known("ZELB"); }));
    IpxAddress where;
    ASSERT_TRUE(known("ZELB", &where));
    EXPECT_EQ(where, kHostA);
    EXPECT_TRUE(logShows("DEBUG: SAP: Added Server to List"));
    EXPECT_TRUE(eventually([&] { return serverCount() == 1 && lastSap() == "ZELB"; }));

    // Same name and address with another hop count: the record is refreshed, not added twice.
    hear(kHostA, 2);
    EXPECT_TRUE(logShows("DEBUG: SAP: Update Server Record"));
    EXPECT_TRUE(logShows("DEBUG: SAP: Found in Network List"));

    hear(kHostA, kSapHopsDown);
    ASSERT_TRUE(eventually([&] { return !known("ZELB"); }));
    EXPECT_TRUE(logShows("DEBUG: SAP: Removed Server from List"));
    EXPECT_TRUE(eventually([&] { return serverCount() == 0; }));

    // A second report of the same loss finds no record, and the agent only logs it.
    hear(kHostA, kSapHopsDown);
    EXPECT_TRUE(logShows("DEBUG: SAP: Server Not in List"));
    std::string text = logText();
    // The sender of the datagram, not the server it tells of.
    const IpxAddress sender = net.peer->address();
    const uint8_t* n = sender.node;
    // The newline in the pattern makes the node the end of the log line, with nothing after it.
    char from[64];
    std::snprintf(from, sizeof from, "DEBUG: SAP: GSR From: %02X%02X%02X%02X%02X%02X\n", n[0], n[1],
                  n[2], n[3], n[4], n[5]);
    EXPECT_NE(text.find(from), std::string::npos) << from;
    EXPECT_NE(text.find("DEBUG: SAP: Server: ZELB"), std::string::npos);
    EXPECT_NE(text.find("DEBUG: SAP: Hops: 16"), std::string::npos);
}

// What the web status lists: each server with its address, hops and the
// second it was last heard, and whether our own advertisement is out.
TEST_F(SapAgentTest, TheBoardListsTheServersHeardAndOurAdvertisement) {
    auto hosts = [&] { return board.snapshot(); };
    startAdvertising();
    EXPECT_TRUE(eventually([&] { return hosts().sapRegistered; }));
    hear(kHostA, 1);
    ASSERT_TRUE(eventually([&] { return hosts().sapHostCount == 1; }));
    StatusSnapshot s = hosts();
    EXPECT_STREQ(s.sapHosts[0].name, "ZELB");
    EXPECT_EQ(std::memcmp(s.sapHosts[0].node, kHostA.node, 6), 0);
    EXPECT_EQ(s.sapHosts[0].socket, kHostA.socket);
    EXPECT_EQ(s.sapHosts[0].hops, 1);
    // On the calendar clock, which the status page counts ages against.
    auto wallNow = [] { return static_cast<int64_t>(std::time(nullptr)); };
    EXPECT_NEAR(s.sapHosts[0].heardAt, wallNow(), 1);

    now += 5;
    hear(kHostA, 3);
    EXPECT_TRUE(eventually([&] { return hosts().sapHosts[0].hops == 3; }));
    EXPECT_NEAR(hosts().sapHosts[0].heardAt, wallNow(), 1);
    hear(kHostA, kSapHopsDown);
    EXPECT_TRUE(eventually([&] { return hosts().sapHostCount == 0; }));

    agent.withdrawAdvertisement("VANT", 0x9191);
    ASSERT_TRUE(passAt(now + 1));
    EXPECT_TRUE(eventually([&] { return !hosts().sapRegistered; }));
}

TEST_F(SapAgentTest, ServersSilentForMoreThan180SecondsAgeOut) {
    startAdvertising();
    // Heard while the clock stands at 1001. At 1181 the silence is exactly 180 seconds and the
    // record stays; at 1182 it is 181 and the record goes. By the time passAt returns the pass is
    // done, so known can be asked without polling.
    hear(kHostA, 1);
    ASSERT_TRUE(eventually([&] { return known("ZELB"); }));
    ASSERT_TRUE(passAt(1001 + 180));
    EXPECT_TRUE(known("ZELB"));
    ASSERT_TRUE(passAt(1001 + 181));
    EXPECT_FALSE(known("ZELB"));
    EXPECT_TRUE(logShows("DEBUG: SAP: Server ZELB assumed down, removed"));
    EXPECT_TRUE(eventually([&] { return serverCount() == 0; }));
}

// Name and address together make a record, while findServer goes by name alone and returns the one
// added first.
TEST_F(SapAgentTest, OneNameAtTwoAddressesIsTwoRecordsAndTheOlderIsFound) {
    ASSERT_EQ(agent.init(), 0);
    hear(kHostA, 1);
    hear(kHostB, 1);
    ASSERT_TRUE(eventually([&] { return serverCount() == 2; }));
    IpxAddress where;
    ASSERT_TRUE(known("ZELB", &where));
    EXPECT_EQ(where, kHostA);
    // Only the record with this address may go; the other one then becomes the answer for the
    // name.
    hear(kHostA, kSapHopsDown);
    ASSERT_TRUE(eventually([&] { return serverCount() == 1; }));
    ASSERT_TRUE(known("ZELB", &where));
    EXPECT_EQ(where, kHostB);
    // One letter more and one letter less: a lookup matches the whole name, not a prefix.
    EXPECT_FALSE(known("ZELB2"));
    EXPECT_FALSE(known("ZEL"));
}

// With the host pinned, the name announced anywhere else is ignored and
// said so, once a minute; a connection request left unanswered sets the
// record aside, and hearing the host again takes it back.
TEST_F(SapAgentTest, APinnedHostAndAHostThatDoesNotAnswer) {
    agent.watchServer("ZELB", &kHostA);
    ASSERT_EQ(agent.init(), 0);
    for (int i = 0; i < 3; i++) {
        hear(kHostB, 1);
    }
    hear(kHostA, 1);
    ASSERT_TRUE(eventually([&] { return known("ZELB"); }));
    // The board hears of the record just after the table has it.
    EXPECT_TRUE(eventually([&] { return serverCount() == 1; }));
    EXPECT_TRUE(
        logShows("WARNING: SAP: Ignored ZELB at 00000007:02000000000B:9191 from "
                 "00000000:"));
    EXPECT_EQ(occurrences(logText(), "not the pinned host"), 1);
    agent.connectFailed(kHostA);
    EXPECT_TRUE(logShows(
        "WARNING: SAP: No answer from the server at 00000007:02000000000A:9191, set aside"));
    EXPECT_FALSE(known("ZELB")) << "no caller waits for it again";
    now += 1;
    hear(kHostA, 1);
    EXPECT_TRUE(eventually([&] { return known("ZELB"); }));
}

// A name is stored and found byte for byte but shown escaped, so a node
// cannot forge log lines or send the operator's terminal escapes.
TEST_F(SapAgentTest, NamesFromTheNetworkAreShownEscaped) {
    ASSERT_EQ(agent.init(), 0);
    // The raw newline would start a line that looks like the agent's own, and the escape byte
    // would reach a terminal showing the log.
    const std::string evil = "EVIL\x1B[2J\nDEBUG: SAP: Added";
    hear(kHostA, 1, evil);
    ASSERT_TRUE(eventually([&] { return known(evil.c_str()); }));
    // The control bytes appear as four printable characters each, and the closing newline proves
    // that the whole name stayed on one line.
    EXPECT_TRUE(logShows("DEBUG: SAP: Server: EVIL\\x1B[2J\\x0ADEBUG: SAP: Added\n"));
    EXPECT_EQ(logText().find('\x1B'), std::string::npos);
    EXPECT_TRUE(eventually([&] { return lastSap() == "EVIL\\x1B[2J\\x0ADEBUG: SAP: Added"; }));
}

// A full table never keeps a newcomer out: it drops its longest-silent
// record, never the watched name, and says so once a minute rather than
// once a packet.
TEST_F(SapAgentTest, AFullTableDropsItsLongestSilentRecordButNeverTheWatchedName) {
    agent.watchServer("ZELB", nullptr);
    ASSERT_EQ(agent.init(), 0);
    hear(kHostB, 1, "ZELB");
    ASSERT_TRUE(eventually([&] { return known("ZELB"); }));
    int sent = 0;
    // Up to seven entries a datagram, as a server table's answer carries.
    auto sendEntries = [&](int count) {
        while (count > 0) {
            std::vector<uint8_t> r = {0x00, 0x02};
            for (int e = 0; e < 7 && count > 0; ++e, ++sent, --count) {
                std::vector<uint8_t> one = entry(0x0004, "S" + std::to_string(sent), kHostA, 1);
                r.insert(r.end(), one.begin(), one.end());
            }
            net.broadcast(r);
        }
        ASSERT_TRUE(logShows("DEBUG: SAP: Server: S" + std::to_string(sent - 1) + "\n"));
    };
    while (sent + 1 < SapAgent::kMaxServers) {
        sendEntries(std::min(56, SapAgent::kMaxServers - 1 - sent));
        ASSERT_TRUE(eventually([&] { return serverCount() == sent + 1; })) << sent;
    }
    EXPECT_EQ(occurrences(logText(), "SAP: Server table full"), 0);
    // S0 heard again a second later: S1 is now the longest silent, and
    // ZELB, heard before either, older still.
    now += 1;
    hear(kHostA, 1, "S0");
    ASSERT_TRUE(logShows("DEBUG: SAP: Update Server Record", 1));
    int firstNew = sent;
    sendEntries(21);
    EXPECT_EQ(serverCount(), SapAgent::kMaxServers);
    EXPECT_TRUE(known("ZELB"));
    EXPECT_TRUE(known("S0"));
    EXPECT_FALSE(known("S1"));
    EXPECT_TRUE(known(("S" + std::to_string(firstNew)).c_str()));
    EXPECT_TRUE(known(("S" + std::to_string(sent - 1)).c_str()));
    EXPECT_EQ(occurrences(logText(), "SAP: Server table full"), 1);
    EXPECT_TRUE(
        logShows("WARNING: SAP: Server table full (1024 records), dropped S1, the longest silent"));
    now += SapAgent::kTableFullNoteInterval;
    sendEntries(7);
    EXPECT_EQ(occurrences(logText(), "SAP: Server table full"), 2);
    EXPECT_TRUE(known("ZELB"));
}

TEST_F(SapAgentTest, WithdrawnAdvertisementGoesDownBeforeTheSocketCloses) {
    startAdvertising();
    agent.withdrawAdvertisement("VANT", 0x9191);
    // The withdrawal goes out with the pass of a new second, and shutdown waits for that output
    // before it ends.
    now += 1;
    shutdown();
    auto down = net.nextSap();
    ASSERT_TRUE(down);
    ASSERT_EQ(down->payload.size(), 66u);
    EXPECT_EQ(word(down->payload, 0), kSapGeneralResponse);
    EXPECT_STREQ(reinterpret_cast<const char*>(down->payload.data() + 4), "VANT");
    EXPECT_EQ(word(down->payload, 64), kSapHopsDown);
    // The down notice is the last thing sent: no repeat and no late announcement.
    EXPECT_TRUE(net.peer->quietFor(milliseconds(300)));
    std::string text = logText();
    EXPECT_EQ(occurrences(text, "DEBUG: SAP: Sending Server Down for VANT"), 1);
    EXPECT_NE(text.find("SAP: Server shutdown()"), std::string::npos);
    EXPECT_EQ(text.find("DEBUG: SAP: Server shutdown()"), std::string::npos) << "level 4";
    EXPECT_LT(occurrences(text, "SAP: Server waiting for output"), 1000);
    EXPECT_FALSE(known("VANT"));
}

// Takes its full ten seconds: nothing ever empties the advertisement list.
TEST_F(SapAgentTest, WithdrawThatMatchesNothingKeepsTheAdvertisementUp) {
    startAdvertising();
    // A wrong type, a name too short and a name too long: name and type must both match exactly.
    agent.withdrawAdvertisement("VANT", 0x9192);
    agent.withdrawAdvertisement("VAN", 0x9191);
    agent.withdrawAdvertisement("VANTS", 0x9191);
    now += 1;
    shutdown();
    // A thousand lines in ten seconds is one every 10 ms, so this count shows that the wait ran to
    // its limit.
    EXPECT_EQ(occurrences(logText(), "DEBUG: SAP: Server waiting for output"), 1000);
    EXPECT_EQ(occurrences(logText(), "Sending Server Down"), 0);
    EXPECT_TRUE(net.peer->quietFor(milliseconds(100)));
}

TEST(SapAgentInitTest, WithoutANetworkInitFailsAndNothingIsFound) {
    TempDir dir;
    Log log;
    log.open(dir.file("vant.log").c_str());
    log.setLevel(5);
    StatusBoard board;
    SapAgent agent(log, boardReport(board));
    EXPECT_EQ(agent.init(), -1);
    IpxAddress where;
    EXPECT_FALSE(agent.findServer("ZELB", &where));
    agent.shutdown();
    log.close();
    std::string text = dir.read("vant.log");
    EXPECT_NE(text.find("DEBUG: SAP: Server init()"), std::string::npos);
    EXPECT_NE(text.find("ERROR: SAP: unable to intialize"), std::string::npos);
    EXPECT_EQ(text.find("Thread Started"), std::string::npos);
}

}  // namespace
