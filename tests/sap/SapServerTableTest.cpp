#include "sap/SapServerTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sap/SapBytes.h"

namespace {

using sapbytes::address;
using Result = SapServerTable::Result;

// The real host's node and two others: a router that relays it, and an
// attacker that has joined the same network.
const IpxAddress kHost = address(0x01, 0x9191);
const IpxAddress kRouter = address(0x02, 0);
const IpxAddress kAttacker = address(0x66, 0x9191);
const IpxAddress kRestarted = address(0x03, 0x9191);

SapPacket entryFor(const IpxAddress& at, uint16_t hops, const char* name = "ZELB") {
    SapPacket item;
    item.operation = kSapGeneralResponse;
    item.serviceType = 0x9191;
    item.setServerName(name);
    item.serverAddress = at;
    item.hops = hops;
    return item;
}

struct Heard {
    const IpxAddress& at;
    uint16_t hops;
    const IpxAddress& from;
    Result result;
};

class SapServerTableTest : public ::testing::Test {
  protected:
    SapServerTableTest() { table.watch("ZELB"); }

    // Feeds each entry in turn, checking what the table made of it.
    void play(const std::vector<Heard>& steps) {
        int n = 0;
        for (const Heard& step : steps) {
            auto outcome = table.heard(entryFor(step.at, step.hops), step.from, now);
            EXPECT_EQ(static_cast<int>(outcome.result), static_cast<int>(step.result))
                << "step " << n;
            ++n;
        }
    }
    // Where the next caller goes; a zero node when nowhere.
    IpxAddress found(const char* name = "ZELB") {
        IpxAddress a;
        table.find(name, &a);
        return a;
    }

    SapServerTable table;
    uint32_t now = 1000;
};

// The hijack: an attacker says the host is down, then announces the name
// at its own address. Neither takes: callers still reach the host.
TEST_F(SapServerTableTest, ANodeCannotWithdrawOrReplaceAServerItWasNotHeardFrom) {
    play({
        {kHost, 1, kHost, Result::Added},
        {kHost, 16, kAttacker, Result::RefusedOtherNode},
        {kHost, 1, kAttacker, Result::RefusedOtherNode},
        {kAttacker, 1, kAttacker, Result::AddedConflict},
    });
    EXPECT_EQ(found(), kHost);
    EXPECT_EQ(table.size(), 2u);
}

TEST_F(SapServerTableTest, TheNodeItWasHeardFromOrTheServerItselfMayChangeIt) {
    struct Case {
        const char* name;
        std::vector<Heard> steps;
        size_t left;
    };
    const Case cases[] = {
        {"the host withdraws itself",
         {{kHost, 1, kHost, Result::Added}, {kHost, 16, kHost, Result::Removed}},
         0},
        {"the relaying router withdraws it",
         {{kHost, 1, kRouter, Result::Added}, {kHost, 16, kRouter, Result::Removed}},
         0},
        {"heard through a router, withdrawn by the host itself",
         {{kHost, 1, kRouter, Result::Added}, {kHost, 16, kHost, Result::Removed}},
         0},
        {"once the host spoke, the router's word no longer counts",
         {{kHost, 1, kRouter, Result::Added},
          {kHost, 1, kHost, Result::Updated},
          {kHost, 16, kRouter, Result::RefusedOtherNode}},
         1},
        {"a withdrawal of what is not known", {{kHost, 16, kAttacker, Result::NotInList}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table = SapServerTable();
        table.watch("ZELB");
        play(c.steps);
        EXPECT_EQ(table.size(), c.left);
    }
}

// A refresh from elsewhere does not keep a dead host's record alive.
TEST_F(SapServerTableTest, ARefreshFromAnotherNodeLeavesTheRecordToAgeOut) {
    play({{kHost, 1, kHost, Result::Added}});
    now += SapServerTable::kServerTimeout;
    play({{kHost, 1, kAttacker, Result::RefusedOtherNode}});
    now += 1;
    std::vector<std::string> gone;
    EXPECT_TRUE(table.age(now, [&](const SapServerTable::Record& r) {
        gone.push_back(reinterpret_cast<const char*>(r.name));
    }));
    EXPECT_EQ(gone, std::vector<std::string>{"ZELB"});
}

// The host restarted at a new address without withdrawing: the one caller
// whose request went unanswered sets the old record aside, and the next
// one reaches the host where it is now.
TEST_F(SapServerTableTest, ARecordWhoseHostDoesNotAnswerIsSetAsideForTheOther) {
    play({
        {kHost, 1, kHost, Result::Added},
        {kRestarted, 1, kRestarted, Result::AddedConflict},
    });
    EXPECT_EQ(found(), kHost);
    EXPECT_TRUE(table.setAside(kHost));
    EXPECT_EQ(found(), kRestarted);
    EXPECT_FALSE(table.setAside(kAttacker)) << "nothing there";
    // Heard again from itself: usable again, and first again.
    play({{kHost, 1, kHost, Result::Updated}});
    EXPECT_EQ(found(), kHost);
    // Set aside with no other record: nobody waits for it.
    table.setAside(kHost);
    table.setAside(kRestarted);
    IpxAddress none;
    EXPECT_FALSE(table.find("ZELB", &none));
}

TEST_F(SapServerTableTest, APinnedHostIgnoresTheNameAnywhereElse) {
    table.pin(kHost);
    play({
        {kAttacker, 1, kAttacker, Result::IgnoredNotPinned},
        {kHost, 1, kRouter, Result::Added},
        {kRestarted, 1, kRestarted, Result::IgnoredNotPinned},
    });
    EXPECT_EQ(found(), kHost);
    EXPECT_EQ(table.size(), 1u);
    // Other names are not pinned.
    auto other = table.heard(entryFor(kAttacker, 1, "GAME"), kAttacker, now);
    EXPECT_EQ(static_cast<int>(other.result), static_cast<int>(Result::Added));
}

// A pin set while running drops the watched name's records elsewhere at
// once (the first of them was the one in use), keeps other names, and a
// pin removed lets any address count again.
TEST_F(SapServerTableTest, ARepinDropsTheHostsRecordsElsewhereAndAnUnpinFreesThem) {
    play({
        {kAttacker, 1, kAttacker, Result::Added},
        {kHost, 1, kRouter, Result::AddedConflict},
    });
    table.heard(entryFor(kAttacker, 1, "GAME"), kAttacker, now);
    ASSERT_EQ(found(), kAttacker);
    EXPECT_EQ(table.repin(kHost), 1u);
    EXPECT_EQ(found(), kHost);
    EXPECT_EQ(table.size(), 2u);
    play({{kRestarted, 1, kRestarted, Result::IgnoredNotPinned}});
    EXPECT_EQ(table.repin(std::nullopt), 0u);
    play({{kRestarted, 1, kRestarted, Result::AddedConflict}});
    EXPECT_EQ(found(), kHost);
}

// 1,024 names from a flood, then the host: it gets in, and no flood of
// other names ever pushes it out.
TEST_F(SapServerTableTest, AFullTableTakesTheWatchedNameAndNeverDropsItForAnother) {
    for (size_t i = 0; i < SapServerTable::kMaxServers; ++i, ++now) {
        std::string name = "FLOOD" + std::to_string(i);
        table.heard(entryFor(kAttacker, 1, name.c_str()), kAttacker, now);
    }
    auto host = table.heard(entryFor(kHost, 1), kHost, now++);
    EXPECT_EQ(static_cast<int>(host.result), static_cast<int>(Result::Added));
    ASSERT_TRUE(host.evicted);
    EXPECT_STREQ(reinterpret_cast<const char*>(host.evicted->name), "FLOOD0");
    for (int i = 0; i < 5000; ++i, ++now) {
        std::string name = "MORE" + std::to_string(i);
        table.heard(entryFor(kAttacker, 1, name.c_str()), kAttacker, now);
    }
    EXPECT_EQ(table.size(), SapServerTable::kMaxServers);
    EXPECT_EQ(found(), kHost);
    // A table full of the watched name alone still takes a newcomer of
    // it, dropping the longest silent of them but not the one in use.
    SapServerTable full;
    full.watch("ZELB");
    for (size_t i = 0; i < SapServerTable::kMaxServers; ++i) {
        IpxAddress at = address(static_cast<uint8_t>(i), static_cast<uint16_t>(i));
        full.heard(entryFor(at, 1), at, static_cast<uint32_t>(i + 10));
    }
    auto late = full.heard(entryFor(kRestarted, 1), kRestarted, 5000);
    EXPECT_EQ(static_cast<int>(late.result), static_cast<int>(Result::AddedConflict));
    ASSERT_TRUE(late.evicted);
    EXPECT_EQ(late.evicted->address.socket, 1) << "the second oldest; the first is in use";
    // Another name finds nothing it may drop.
    auto other = full.heard(entryFor(kAttacker, 1, "GAME"), kAttacker, 5001);
    EXPECT_EQ(static_cast<int>(other.result), static_cast<int>(Result::Full));
}

}  // namespace
