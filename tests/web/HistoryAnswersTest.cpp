/*
 * Checks the JSON built from history samples and call summaries, and the per-line byte rates
 * worked out from successive snapshots. The JSON tests parse the answer and compare values, so
 * spacing and key order do not matter. The rate tests feed one LineRates object growing counters
 * with rising times, and each result depends on the updates before it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "console/StatusSnapshot.h"
#include "web/HistoryJson.h"
#include "web/LineRates.h"

namespace {

using nlohmann::json;

// Expected times are offsets from this fixed clock: it prints as 08:00:00Z, and kNow - 65 as
// 07:58:55Z.
constexpr int64_t kNow = 1800000000;

TEST(HistoryAnswersTest, SamplesAsColumnsOldestFirst) {
    std::vector<HistorySample> samples(2);
    // Values follow the struct's field order; they differ between the numeric fields, so a swapped
    // column fails the comparison.
    samples[0] = {kNow - 1, 2, 3, 100, 2000, 10, 200, true};
    samples[1] = {kNow, 3, 4, 150, 5000, 50, 3000, false};
    json j = json::parse(historyJson(samples, kNow));
    EXPECT_EQ(j, json::parse(R"({"now":1800000000,"interval_seconds":1,
        "time":[1799999999,1800000000],"lines_in_use":[2,3],"callers":[3,4],
        "bytes_in":[100,150],"bytes_out":[2000,5000],"in_per_second":[10,50],
        "out_per_second":[200,3000],"host_up":[1,0]})"));
    EXPECT_EQ(json::parse(historyJson({}, kNow))["time"], json::array());
}

TEST(HistoryAnswersTest, CallsNewestFirstWithEveryEndCounted) {
    CallSummary named;
    named.setAddress("192.0.2.7");
    named.setName("caller.example");
    named.line = 3;
    named.startedAt = kNow - 65;
    named.durationMs = 65500;
    named.bytesIn = 10;
    named.bytesOut = 2000;
    named.end = CallEnd::HostHungUp;
    // Line and name stay unset here, and the answer must give null for both.
    CallSummary busy;
    busy.setAddress("::1");
    busy.startedAt = kNow;
    busy.end = CallEnd::Busy;
    std::array<uint64_t, kCallEnds.size()> counts{};
    counts[callEndIndex(CallEnd::HostHungUp)] = 1;
    counts[callEndIndex(CallEnd::Busy)] = 1;
    // The entries come out in the order passed in, so the caller of callsJson() puts the newest
    // first.
    json j = json::parse(callsJson({busy, named}, counts));
    EXPECT_EQ(j["calls"][0], json::parse(R"({"kind":"telnet","address":"::1","name":null,
        "line":null,"start":"2027-01-15T08:00:00Z","duration_seconds":0.0,"bytes_in":0,
        "bytes_out":0,"ended":"busy","ended_text":"busy"})"));
    EXPECT_EQ(j["calls"][1], json::parse(R"({"kind":"telnet","address":"192.0.2.7",
        "name":"caller.example","line":3,"start":"2027-01-15T07:58:55Z","duration_seconds":65.5,
        "bytes_in":10,"bytes_out":2000,"ended":"host_hung_up","ended_text":"host hung up"})"));
    EXPECT_EQ(j["by_end"], json::parse(R"({"host_hung_up":1,"caller_hung_up":0,"busy":1,
        "down":0,"refused":0,"host_stopped_answering":0,"shut_down":0,"sysop_hung_up":0})"));
}

// Whatever bytes a reverse name holds, the answer parses.
TEST(HistoryAnswersTest, CallsStayValidJsonWhateverANameHolds) {
    CallSummary odd;
    odd.setName("bad\xff\xfe\"\\\x01name");
    json j = json::parse(callsJson({odd}, {}));
    EXPECT_NE(j["calls"][0]["name"].get<std::string>().find("name"), std::string::npos);
}

// Each test gets its own LineRates, so no baseline carries over from another test.
class LineRatesTest : public ::testing::Test {
  protected:
    StatusSnapshot::Line lines[StatusSnapshot::kLines];
    LineRates rates;
    static constexpr uint64_t kSecond = 1000000000ull;

    void busy(int slot, int64_t since, uint64_t in, uint64_t out) {
        lines[slot].active = 1;
        lines[slot].since = since;
        lines[slot].bytesIn = in;
        lines[slot].bytesOut = out;
    }
};

TEST_F(LineRatesTest, RatesOverTheLatestSecondPerLine) {
    busy(0, 100, 1000, 5000);
    // The first sight of a call has nothing to compare with, so 1000 bytes already counted give
    // rate 0.
    EXPECT_EQ(rates.update(lines, 10 * kSecond)[0].in, 0u);
    busy(0, 100, 1500, 405000);
    // Two seconds have passed: (1500 - 1000) / 2 = 250 in and (405000 - 5000) / 2 = 200000 out.
    LineRates::Rates r = rates.update(lines, 12 * kSecond);
    EXPECT_EQ(r[0].in, 250u);
    EXPECT_EQ(r[0].out, 200000u);
    // Asked again within the second: the same figures.
    busy(0, 100, 999999, 999999);
    EXPECT_EQ(rates.update(lines, 12 * kSecond + kSecond / 2)[0].out, 200000u);
    // Idle lines have no rate.
    EXPECT_EQ(r[1].in, 0u);
}

// A new call on the line counts from its own start, not from the old
// call's totals (which would wrap to a huge rate).
TEST_F(LineRatesTest, ANewCallOnTheLineCountsItsOwnBytes) {
    busy(4, 100, 900000, 900000);
    rates.update(lines, 10 * kSecond);
    // The changed start time, 111 instead of 100, marks a new call although the slot never went
    // idle.
    busy(4, 111, 300, 600);
    LineRates::Rates r = rates.update(lines, 11 * kSecond);
    EXPECT_EQ(r[4].in, 300u);
    EXPECT_EQ(r[4].out, 600u);
    lines[4].active = 0;
    EXPECT_EQ(rates.update(lines, 12 * kSecond)[4].out, 0u);
}

}  // namespace
