/*
 * Checks two bounded histories and the fixed-size call record that fills one of them. Calls enter
 * through add and come back newest first, while a tally by end reason goes on counting calls the
 * list has dropped. The host history works on changes: note stores an entry just when the state
 * flips from the one last heard. A final check holds the object size of StatusHistory to 1 MiB.
 */
#include "console/RecentCalls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/HostChanges.h"
#include "console/StatusHistory.h"

namespace {

// n goes into line unchanged, so a test can tell which calls were kept; the address repeats every
// 250 calls, which keeps its last number below 250.
CallSummary callNumber(int n, CallEnd end = CallEnd::CallerHungUp) {
    CallSummary call;
    call.setAddress(("192.0.2." + std::to_string(n % 250)).c_str());
    call.line = n;
    call.end = end;
    return call;
}

TEST(RecentCallsTest, NewestFirstAndOnlyTheLastHundred) {
    RecentCalls calls;
    EXPECT_TRUE(calls.newestFirst().empty());
    // Numbers 1 to 30 must fall out, which leaves kKept + 30 in front and 31 at the back.
    for (int n = 1; n <= RecentCalls::kKept + 30; ++n) {
        calls.add(callNumber(n));
    }
    std::vector<CallSummary> kept = calls.newestFirst();
    ASSERT_EQ(kept.size(), static_cast<size_t>(RecentCalls::kKept));
    EXPECT_EQ(kept.front().line, RecentCalls::kKept + 30);
    EXPECT_EQ(kept.back().line, 31);
}

// The counts cover every call since start, also those the list has let go.
TEST(RecentCallsTest, CountsByEndCoverEveryCall) {
    RecentCalls calls;
    // Of the numbers 0 to 249, 50 are multiples of 5 and end as Busy, the other 200 as HostHungUp.
    for (int n = 0; n < 250; ++n) {
        calls.add(callNumber(n, n % 5 == 0 ? CallEnd::Busy : CallEnd::HostHungUp));
    }
    calls.add(callNumber(0, CallEnd::HostStoppedAnswering));
    auto counts = calls.countsByEnd();
    EXPECT_EQ(counts[callEndIndex(CallEnd::Busy)], 50u);
    EXPECT_EQ(counts[callEndIndex(CallEnd::HostHungUp)], 200u);
    EXPECT_EQ(counts[callEndIndex(CallEnd::HostStoppedAnswering)], 1u);
    EXPECT_EQ(counts[callEndIndex(CallEnd::Refused)], 0u);
}

TEST(RecentCallsTest, TextsAreCutToFitAndTerminated) {
    CallSummary call;
    std::string longName(1000, 'n');
    call.setName(longName.c_str());
    call.setAddress(nullptr);
    // The kind keeps seven characters and a terminator, so this text ends up as "a-door-".
    call.setKind("a-door-kind-too-long");
    EXPECT_EQ(std::strlen(call.name), static_cast<size_t>(CallSummary::kNameSize - 1));
    EXPECT_STREQ(call.address, "");
    EXPECT_STREQ(call.kind, "a-door-");
    EXPECT_STREQ(CallSummary{}.kind, "telnet");
}

TEST(RecentCallsTest, EveryEndHasItsTextAndAMetricsLabel) {
    for (const CallEndName& end : kCallEnds) {
        std::string label = end.label;
        EXPECT_FALSE(std::string(end.text).empty());
        EXPECT_EQ(label.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos)
            << label;
    }
    EXPECT_STREQ(callEndName(CallEnd::HostStoppedAnswering).text, "host stopped answering");
}

// Not yet heard at start is no change; from the first up on, each change.
TEST(HostChangesTest, KeepsOnlyChangesNewestFirst) {
    HostChanges host;
    EXPECT_EQ(host.current(), -1);
    host.note(false, 100);
    host.note(false, 101);
    EXPECT_TRUE(host.newestFirst().empty());
    EXPECT_EQ(host.current(), 0);
    host.note(true, 150);
    host.note(true, 151);
    host.note(false, 200);
    host.note(false, 201);
    auto changes = host.newestFirst();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].up);
    EXPECT_EQ(changes[0].at, 200);
    EXPECT_TRUE(changes[1].up);
    EXPECT_EQ(changes[1].at, 150);
    // The state is down here, so i = 0 is already a change and each later step flips it again; the
    // newest entry therefore has i = 3 * kKept - 1.
    for (int i = 0; i < 3 * HostChanges::kKept; ++i) {
        host.note(i % 2 == 0, 300 + i);
    }
    changes = host.newestFirst();
    ASSERT_EQ(changes.size(), static_cast<size_t>(HostChanges::kKept));
    EXPECT_EQ(changes.front().at, 300 + 3 * HostChanges::kKept - 1);
}

TEST(StatusHistoryTest, AllOfItFitsTheMemoryBudget) {
    EXPECT_LE(sizeof(StatusHistory), 1024u * 1024u) << sizeof(StatusHistory);
}

}  // namespace
