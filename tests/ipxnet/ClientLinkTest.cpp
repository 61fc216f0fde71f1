/*
 * Drives a ClientLink by hand, with no socket, thread or real clock: a test passes in the time and
 * the received bytes, then reads the frames, notices and log lines the link leaves in a
 * RouteResult. Time reaches the link through tick(), receive() and serverUnreachable(), so a day
 * passes in a loop. The basic fixture covers single exchanges: joining, address checks, pings and
 * delivery. The derived one plays the server over hours, answering registrations and echoing
 * probes or swallowing them, to show when the link registers again. Joining takes a tick that
 * sends the request and then the server's answer.
 */
#include "ipxnet/ClientLink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const UdpEndpoint kServer{0x7F000001, 213};
const uint8_t kAssigned[6] = {0x7F, 0, 0, 1, 0xC3, 0x50};
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The network number stays as IpxAddress constructs it; a test that needs another sets it
// afterwards.
IpxAddress address(const uint8_t node[6], uint16_t socket) {
    IpxAddress out;
    std::memcpy(out.node, node, 6);
    out.socket = socket;
    return out;
}

// The length field counts the header too: a payload of one byte gives 31. Tests that want a frame
// cut short drop bytes from the result, so that the field then claims more than arrived.
Bytes frame(const IpxAddress& to, const IpxAddress& from, const Bytes& payload = {}) {
    IpxHeader header;
    header.length = static_cast<uint16_t>(30 + payload.size());
    header.destination = to;
    header.source = from;
    Bytes out(30);
    TunnelFrame::encodeHeader(header, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The answer is the same bytes at each call, so delivering it a second time repeats the assignment
// of kAssigned and does not offer a new address.
Bytes registrationAnswer() {
    Bytes out(30);
    const uint8_t hubNode[6] = {0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF};  // as some tunnel servers put it
    TunnelFrame::makeRegistrationAnswer(kAssigned, hubNode, out.data());
    return out;
}

class ClientLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { link.setServer(kServer); }

    // A new RouteResult for each call keeps what this tick produced apart from anything before it,
    // which lets a test take an empty list as "nothing sent now".
    RouteResult tick(TunnelTime at) {
        RouteResult result;
        link.tick(at, result);
        return result;
    }
    // The sender defaults to the server; a test names another endpoint to show that the link looks
    // at where a datagram came from.
    RouteResult deliver(const Bytes& bytes, TunnelTime at, const UdpEndpoint& from = kServer) {
        RouteResult result;
        link.receive(from, bytes.data(), bytes.size(), at, result);
        return result;
    }
    // Both halves matter: the link must accept the packet, and must name the server as the sole
    // place to send it, even for a broadcast.
    bool canSend() {
        IpxHeader header;
        header.destination = address(kBroadcast, 0x452);
        RouteResult result;
        return link.sendOwn(header, result) && result.relayTo == std::vector<UdpEndpoint>{kServer};
    }

    // An hour past the clock's zero, so that a time the link recorded can't be mistaken for
    // TunnelTime{}, its value before the first change of state.
    TunnelTime t0 = TunnelTime{} + 1h;
    ClientLink link{"127.0.0.1:213"};
};

TEST_F(ClientLinkTest, RetriesRegistrationEverySecondAndSaysSoAfterFiveTries) {
    Bytes request(30);
    TunnelFrame::makeRegistrationRequest(request.data());
    int sent = 0;
    std::vector<std::string> notices;
    // Four ticks a second for 8 seconds make 32 ticks, but requests are due at 0, 1, ... 7 s,
    // which gives 8. Ticking faster than the retry period is what shows that the link holds back
    // in between.
    for (auto at = t0; at < t0 + 8s; at += 250ms) {
        RouteResult result = tick(at);
        for (const TunnelReply& reply : result.replies) {
            EXPECT_EQ(reply.to, kServer);
            EXPECT_EQ(Bytes(reply.frame, reply.frame + 30), request);
            ++sent;
        }
        // The requests of this result were counted just above, so the fifth try, at t0 + 4s, is
        // already included when its notice is seen.
        if (!result.notices.empty() && notices.empty()) {
            EXPECT_EQ(sent, 5) << "the outage is told at the fifth unanswered try";
        }
        notices.insert(notices.end(), result.notices.begin(), result.notices.end());
    }
    EXPECT_EQ(sent, 8);
    ASSERT_EQ(notices.size(), 1u) << "told once, not at every retry";
    EXPECT_EQ(notices[0],
              "IPX: No tunnel server answers at 127.0.0.1:213; the IPX network is unavailable "
              "until one does");
    EXPECT_FALSE(link.isRegistered());
    EXPECT_FALSE(canSend());
}

// The status shows since when the link is joined or lost: the time of the
// change, not of every answer or loss after it.
TEST_F(ClientLinkTest, TheStateKeepsTheTimeItLastChanged) {
    EXPECT_EQ(link.state(), ClientLink::State::Joining);
    EXPECT_EQ(link.stateSince(), TunnelTime{}) << "not changed since the link was made";
    tick(t0 + 2s);
    deliver(registrationAnswer(), t0 + 2s);
    EXPECT_EQ(link.state(), ClientLink::State::Joined);
    EXPECT_EQ(link.stateSince(), t0 + 2s);
    deliver(registrationAnswer(), t0 + 9s);
    EXPECT_EQ(link.stateSince(), t0 + 2s) << "a second answer changes nothing";
    RouteResult lost;
    link.serverUnreachable(t0 + 30s, lost);
    EXPECT_EQ(link.state(), ClientLink::State::Rejoining);
    EXPECT_EQ(link.stateSince(), t0 + 30s);
    RouteResult again;
    link.serverUnreachable(t0 + 31s, again);
    EXPECT_EQ(link.stateSince(), t0 + 30s) << "still the same outage";
    // No tick is needed before this answer: the report at t0 + 30s already made the link send a
    // new registration.
    deliver(registrationAnswer(), t0 + 40s);
    EXPECT_EQ(link.state(), ClientLink::State::Joined);
    EXPECT_EQ(link.stateSince(), t0 + 40s);
}

TEST_F(ClientLinkTest, TakesTheAssignedAddressOnlyFromItsServer) {
    tick(t0);
    // The address matches and the port differs by one, so the link has to compare the whole
    // endpoint.
    EXPECT_FALSE(deliver(registrationAnswer(), t0, UdpEndpoint{0x7F000001, 214}).deliverLocal);
    EXPECT_FALSE(link.isRegistered()) << "an answer from anyone but the server is ignored";

    RouteResult result = deliver(registrationAnswer(), t0 + 100ms);
    ASSERT_TRUE(link.isRegistered());
    EXPECT_EQ(Bytes(link.ownNode(), link.ownNode() + 6), Bytes(kAssigned, kAssigned + 6));
    EXPECT_EQ(Bytes(link.ownNetwork(), link.ownNetwork() + 4), Bytes(4, 0));
    ASSERT_EQ(result.notices.size(), 1u);
    EXPECT_EQ(result.notices[0],
              "IPX: Registered with tunnel server 127.0.0.1:213 as 00000000:7F000001C350");
    EXPECT_TRUE(canSend());
    EXPECT_EQ(link.state(), ClientLink::State::Joined);
    // The answer came at t0 + 100ms, so the server has been silent for less than kProbeIdle here:
    // neither a registration nor a probe may go out.
    EXPECT_TRUE(tick(t0 + ClientLink::kProbeIdle - 1s).replies.empty())
        << "no registration once answered";
}

// Another client can have the server relay it a frame shaped like an
// address answer, addressed to us: it must not move us to an address of its
// choosing, which would cut us off until the next registration.
TEST_F(ClientLinkTest, KeepsItsAddressAgainstAnswersItDidNotAskFor) {
    tick(t0);
    deliver(registrationAnswer(), t0);
    ASSERT_TRUE(link.isRegistered());
    const uint8_t other[6] = {0x7F, 0, 0, 1, 0x11, 0x11};
    // The destination node is our own, so a link that took the forgery would keep its node and
    // show the change in its network, as DEAD0000 in place of zero. The last byte of the source
    // network is what separates the forgery that looks relayed from the one that looks like the
    // server's.
    auto forged = [&](uint8_t sourceNetworkLast) {
        IpxAddress to = address(kAssigned, 2);
        to.network[0] = 0xDE;
        to.network[1] = 0xAD;
        IpxAddress from = address(other, 2);
        from.network[3] = sourceNetworkLast;
        return frame(to, from);
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool requestFirst;
    } cases[] = {
        {"relayed from another client", forged(0), false},
        {"shaped as the server's, unasked", forged(1), false},
        {"relayed from another client while we ask", forged(0), true},
    };
    TunnelTime at = t0 + 30s;
    for (const Case& c : cases) {
        // The report puts a request in flight, so this forgery can't be refused merely for being
        // unasked. The case stands last because it leaves the link rejoining, while the others
        // need it joined.
        if (c.requestFirst) {
            RouteResult unreachable;
            link.serverUnreachable(at, unreachable);
            ASSERT_EQ(unreachable.replies.size(), 1u) << "registering again";
        }
        EXPECT_TRUE(deliver(c.bytes, at).notices.empty()) << c.what;
        EXPECT_EQ(Bytes(link.ownNetwork(), link.ownNetwork() + 4), Bytes(4, 0)) << c.what;
        EXPECT_EQ(Bytes(link.ownNode(), link.ownNode() + 6), Bytes(kAssigned, kAssigned + 6))
            << c.what;
    }
}

TEST_F(ClientLinkTest, AnswersPingsAndDeliversOnlyWhatIsForThisNode) {
    tick(t0);
    deliver(registrationAnswer(), t0);
    const uint8_t other[6] = {0x7F, 0, 0, 1, 0x11, 0x11};

    Bytes ping(30);
    TunnelFrame::makePing(ping.data());
    RouteResult pinged = deliver(ping, t0);
    ASSERT_EQ(pinged.replies.size(), 1u);
    EXPECT_EQ(pinged.replies[0].to, kServer);
    // In header order: checksum FFFF, length 001E (30), hop count and type zero, destination
    // network 0, node 02FFFFFF0000, socket 2; then source network 0, our assigned node and socket
    // 0. The source is how the server learns which client answered.
    EXPECT_EQ(Bytes(pinged.replies[0].frame, pinged.replies[0].frame + 30),
              (Bytes{0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x02, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                     0x00, 0x00, 0x7F, 0x00, 0x00, 0x01, 0xC3, 0x50, 0x00, 0x00}));
    EXPECT_FALSE(pinged.deliverLocal);

    // The one payload byte makes the length 31. The truncated case below drops it, which leaves a
    // whole 30-byte header whose length field no longer fits the datagram.
    Bytes toUs = frame(address(kAssigned, 0x452), address(other, 0x452), {9});
    struct Case {
        const char* what;
        Bytes bytes;
        UdpEndpoint from;
        bool local;
    } cases[] = {
        {"to this node", toUs, kServer, true},
        {"broadcast", frame(address(kBroadcast, 0x452), address(other, 0x452)), kServer, true},
        {"to another node", frame(address(other, 0x452), address(other, 0x452)), kServer, false},
        {"own broadcast echoed back", frame(address(kBroadcast, 0x452), address(kAssigned, 0x452)),
         kServer, false},
        {"tunnel control", frame(address(kAssigned, 2), address(other, 2)), kServer, false},
        {"not from the server", toUs, UdpEndpoint{0x7F000001, 0x1111}, false},
        {"truncated", Bytes(toUs.begin(), toUs.end() - 1), kServer, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deliver(c.bytes, t0, c.from).deliverLocal, c.local) << c.what;
    }
}

TEST(ClientLinkUnregistered, DeliversNothingAndAnswersNoPings) {
    ClientLink link("server");
    link.setServer(kServer);
    Bytes ping(30);
    TunnelFrame::makePing(ping.data());
    RouteResult result;
    // No tick has run, so the link has neither an address nor a request in flight. It has no node
    // to put in a ping's answer, and even a broadcast from its server has no one to go to.
    link.receive(kServer, ping.data(), ping.size(), TunnelTime{}, result);
    EXPECT_TRUE(result.replies.empty());
    Bytes broadcast = frame(address(kBroadcast, 0x452), address(kAssigned, 0x452), {1});
    link.receive(kServer, broadcast.data(), broadcast.size(), TunnelTime{}, result);
    EXPECT_FALSE(result.deliverLocal);
}

// The server as the client sees it over a long run: it answers
// registrations, relays what the client sends to its own address back (as a
// server that holds the client does), and can forget the client or go away.
class ClientLinkOverTime : public ClientLinkTest {
  protected:
    struct Counts {
        int registrations = 0;
        int probes = 0;
        std::vector<std::string> notices;
        std::vector<std::string> logged;  // warnings, then news, as they came
    };

    // Ticks once a second from `from` for `length`; `holdsUs` says whether
    // the server still relays our frames back at each moment.
    Counts run(TunnelTime from, std::chrono::seconds length, bool holdsUs) {
        Counts counts;
        // The end is excluded: 24h from t0 + 1s makes 86400 ticks, the last at t0 + 24h. The
        // server's answers arrive at the same moment as the tick that caused them.
        for (auto at = from; at < from + length; at += 1s) {
            RouteResult result = tick(at);
            take(result, counts);
            for (const TunnelReply& reply : result.replies) {
                IpxHeader header;
                EXPECT_TRUE(TunnelFrame::decodeHeader(reply.frame, 30, header));
                // Registrations are answered even when holdsUs is false, so a forgotten link joins
                // again within the same run; holdsUs decides about the echo of probes alone.
                // Whatever isn't a registration request counts as a probe.
                if (TunnelFrame::isRegistrationRequest(header)) {
                    ++counts.registrations;
                    take(deliver(registrationAnswer(), at), counts);
                } else {
                    ++counts.probes;
                    if (holdsUs) {
                        take(deliver(Bytes(reply.frame, reply.frame + 30), at), counts);
                    }
                }
            }
        }
        return counts;
    }
    // Appending result by result keeps the order in which things happened, so a loss stands before
    // the registration that follows it. Within one result the warnings go first.
    void take(const RouteResult& result, Counts& counts) {
        counts.notices.insert(counts.notices.end(), result.notices.begin(), result.notices.end());
        counts.logged.insert(counts.logged.end(), result.warnings.begin(), result.warnings.end());
        counts.logged.insert(counts.logged.end(), result.news.begin(), result.news.end());
    }
    // Returns nothing because ASSERT_EQ can only be used in a void function. The answer arrives at
    // t0, so the silence that leads to the first probe is counted from there.
    void join() {
        tick(t0);
        deliver(registrationAnswer(), t0);
        ASSERT_EQ(link.state(), ClientLink::State::Joined);
    }
};

TEST_F(ClientLinkOverTime, RegistersOnceAndOnlyProbesAQuietServerThatStillHoldsIt) {
    join();
    Counts quiet = run(t0 + 1s, 24h, true);
    EXPECT_EQ(quiet.registrations, 0) << "a server that holds us is never asked again";
    EXPECT_TRUE(quiet.notices.empty());
    // One probe per kProbeIdle of silence (the answer counts as hearing
    // from it).
    const int periods = static_cast<int>(24h / ClientLink::kProbeIdle);
    // The last tick is at t0 + 24h, so a probe exactly every kProbeIdle reaches periods and can't
    // pass it; with a kProbeIdle of one minute that is 1440. The lower bound leaves room for 24
    // fewer.
    EXPECT_GE(quiet.probes, periods - 24);
    EXPECT_LE(quiet.probes, periods);

    // Anything relayed by the server shows it holds us: no probe needed.
    const uint8_t other[6] = {0x7F, 0, 0, 1, 0x11, 0x11};
    Bytes announcement = frame(address(kBroadcast, 0x452), address(other, 0x452), {0, 2});
    TunnelTime from = t0 + 25h;
    int probes = 0;
    for (auto at = from; at < from + 1h; at += 1s) {
        // Delivered before the tick, since the link has heard nothing for about an hour when this
        // loop starts and would otherwise probe at its first tick. Afterwards the silence never
        // grows past half of kProbeIdle.
        if ((at - from) % (ClientLink::kProbeIdle / 2) == 0s) {
            deliver(announcement, at);
        }
        probes += static_cast<int>(tick(at).replies.size());
    }
    EXPECT_EQ(probes, 0);
}

TEST_F(ClientLinkOverTime, AProbeIsAHeaderToItsOwnAddressOnSocketZero) {
    join();
    RouteResult result = tick(t0 + ClientLink::kProbeIdle);
    ASSERT_EQ(result.replies.size(), 1u);
    EXPECT_EQ(result.replies[0].to, kServer);
    // Destination and source are both the assigned node on socket 0, so a server that still holds
    // the client relays the frame straight back, and one that forgot it has nowhere to send it.
    EXPECT_EQ(Bytes(result.replies[0].frame, result.replies[0].frame + 30),
              (Bytes{0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x7F, 0x00, 0x00, 0x01, 0xC3, 0x50, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x7F, 0x00, 0x00, 0x01, 0xC3, 0x50, 0x00, 0x00}));
    RouteResult back = deliver(Bytes(result.replies[0].frame, result.replies[0].frame + 30),
                               t0 + ClientLink::kProbeIdle + 1ms);
    EXPECT_FALSE(back.deliverLocal) << "our own probe is for no socket of ours";
    EXPECT_TRUE(back.replies.empty());
}

// The two kinds of evidence that the server lost us; each leads to one new
// registration, a notice when it was lost and one when it was joined again.
TEST_F(ClientLinkOverTime, RegistersAgainOnlyOnEvidenceThatTheServerLostIt) {
    struct Case {
        const char* what;
        bool unreachable;  // else: the server forgot us silently
        std::string lostNotice;
        std::string lostWarning;
        std::chrono::seconds within;
    } cases[] = {
        {"restarted, told by ICMP", true,
         "IPX: Lost tunnel server 127.0.0.1:213 (unreachable); registering again",
         "IPX: Lost the tunnel server 127.0.0.1:213 (unreachable)", 1s},
        {"restarted while we were silent", false,
         "IPX: Lost tunnel server 127.0.0.1:213 (no answer to 3 probes); registering again",
         "IPX: Lost the tunnel server 127.0.0.1:213 (no answer to 3 probes)",
         ClientLink::kProbeIdle + ClientLink::kProbesBeforeLost * ClientLink::kProbeWait + 1s},
    };
    for (const Case& c : cases) {
        ClientLink fresh{"127.0.0.1:213"};
        // Each case starts from a link that has never joined, which lets it use the times from t0
        // again. SetUp gave the server to the link replaced here, so it has to be set once more.
        link = std::move(fresh);
        link.setServer(kServer);
        join();
        Counts before = run(t0 + 1s, 10min, true);
        ASSERT_EQ(before.registrations, 0) << c.what;

        TunnelTime restart = t0 + 10min + 1s;
        Counts after;
        if (c.unreachable) {
            RouteResult result;
            link.serverUnreachable(restart, result);
            take(result, after);
            ASSERT_EQ(result.replies.size(), 1u) << c.what << ": registers at once";
            // Counted by hand: this registration came out of serverUnreachable() and not out of a
            // tick that run() would have counted.
            ++after.registrations;
            take(deliver(registrationAnswer(), restart), after);
        } else {
            // Probes go out and come back no more until it has registered.
            Counts forgotten = run(restart, c.within, false);
            after = forgotten;
        }
        EXPECT_EQ(after.registrations, 1) << c.what;
        ASSERT_EQ(after.notices.size(), 2u) << c.what;
        EXPECT_EQ(after.notices[0], c.lostNotice) << c.what;
        EXPECT_EQ(after.notices[1],
                  "IPX: Registered with tunnel server 127.0.0.1:213 as 00000000:7F000001C350")
            << c.what;
        // The log hears of both, also with the trace off.
        EXPECT_EQ(
            after.logged,
            (std::vector<std::string>{
                c.lostWarning,
                "IPX: Joined the tunnel server 127.0.0.1:213 again, as 00000000:7F000001C350"}))
            << c.what;
        EXPECT_EQ(link.state(), ClientLink::State::Joined) << c.what;
        // Goes on where the case left off, with the server echoing again: an hour without another
        // registration shows that one loss leads to one registration.
        EXPECT_EQ(run(restart + c.within, 1h, true).registrations, 0) << c.what << ": once";
    }
}

// A server that stays away: retried every second, told once, and joined
// again when it comes back; more ICMP meanwhile changes nothing.
TEST_F(ClientLinkOverTime, RetriesALostServerEverySecondUntilItAnswers) {
    join();
    TunnelTime at = t0 + 10s;
    RouteResult first;
    link.serverUnreachable(at, first);
    ASSERT_EQ(first.replies.size(), 1u);
    std::vector<std::string> notices = first.notices;
    int requests = 1;
    for (int i = 1; i <= 10; ++i) {
        RouteResult result;
        // Half a second before the next retry. If the report restarted the retry period, the tick
        // that follows would come too early to send and the count of requests would fall short.
        link.serverUnreachable(at + i * 1s - 500ms, result);
        EXPECT_TRUE(result.replies.empty() && result.notices.empty()) << "already rejoining";
        result = tick(at + i * 1s);
        requests += static_cast<int>(result.replies.size());
        notices.insert(notices.end(), result.notices.begin(), result.notices.end());
    }
    // One request sent at once by the first report, then one at each of the ten ticks.
    EXPECT_EQ(requests, 11);
    EXPECT_TRUE(canSend()) << "our sockets keep their address meanwhile";
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1], "IPX: No tunnel server answers at 127.0.0.1:213; still trying");
    RouteResult back = deliver(registrationAnswer(), at + 10s + 100ms);
    ASSERT_EQ(back.notices.size(), 1u);
    EXPECT_EQ(back.notices[0],
              "IPX: Registered with tunnel server 127.0.0.1:213 as 00000000:7F000001C350");
}

TEST_F(ClientLinkOverTime, UnreachableBeforeTheFirstAnswerChangesNothing) {
    tick(t0);
    RouteResult result;
    link.serverUnreachable(t0 + 100ms, result);
    EXPECT_TRUE(result.replies.empty());
    EXPECT_TRUE(result.notices.empty());
    // The period runs from the request at t0, not from the report at t0 + 100ms; counted from the
    // report, the tick at t0 + 1s would still be too early and send nothing.
    EXPECT_EQ(tick(t0 + 500ms).replies.size(), 0u) << "still once a second";
    EXPECT_EQ(tick(t0 + 1s).replies.size(), 1u);
    EXPECT_EQ(link.state(), ClientLink::State::Joining);
}

}  // namespace

namespace {

// The network thread sleeps until nextDue(): nothing may be due a moment
// before it, and at it the registration or the probe goes out.
TEST_F(ClientLinkOverTime, NextDueIsWhenTickNextSendsSomething) {
    EXPECT_LE(link.nextDue(), t0) << "a new client registers at once";
    join();
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        TunnelTime due = link.nextDue();
        ASSERT_GT(due, t0);
        EXPECT_TRUE(tick(due - 1ms).replies.empty()) << "nothing before its time";
        RouteResult result = tick(due);
        ASSERT_EQ(result.replies.size(), 1u) << "a probe of a quiet server, when due";
        // The echo at the same moment ends the wait for this probe, so the next round again
        // measures a full quiet period. Without it nextDue() would follow the unanswered probe,
        // and the link would in time take the server for lost.
        deliver(Bytes(result.replies[0].frame, result.replies[0].frame + 30), due);
    }
    ClientLink unknown("nowhere");
    EXPECT_EQ(unknown.nextDue(), Clock::kNever) << "no server, nothing to do";
}

}  // namespace
