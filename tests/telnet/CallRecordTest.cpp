/*
 * Checks the two log lines and the summary a CallRecord makes of one call. A record is driven in
 * the order a call runs: built with its start time in milliseconds, given names and byte counts,
 * started with an outcome, ended with a reason, then read. Most tests pass the times in as plain
 * numbers; the last takes them from the program clock, held by SetClock. Tables of cases pair each
 * outcome and ending with what must come out.
 */
#include "telnet/CallRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/SetClock.h"

namespace {

using Outcome = CallRecord::Outcome;
using Ending = CallRecord::Ending;

// Every fate a call can meet, with who ended it, as the two log lines read.
TEST(CallRecordTest, StartAndEndLinesForEveryOutcome) {
    // The texts are compared whole, so any change of wording in a log line has to be made here
    // too.
    struct Case {
        Outcome outcome;
        int line;
        Ending ending;
        const char* start;
        const char* end;
    };
    // Only Outcome::Line shows a line number; the others pass 0 and their end lines leave it out.
    // Down and NoHost share a start line and differ at the end. Refused and NoHost each appear
    // with two endings to show that the ending does not change their text.
    const std::vector<Case> cases{
        {Outcome::Line, 4, Ending::Caller, "[7] Call from 192.0.2.7 by telnet on line 4",
         "[7] Call ended: 192.0.2.7 by telnet, line 4, 0:01:05, 10 bytes in, 2000 bytes out, "
         "caller hung up"},
        {Outcome::Line, 16, Ending::Host, "[7] Call from 192.0.2.7 by telnet on line 16",
         "[7] Call ended: 192.0.2.7 by telnet, line 16, 0:01:05, 10 bytes in, 2000 bytes out, host "
         "hung up"},
        {Outcome::Line, 9, Ending::HostSilent, "[7] Call from 192.0.2.7 by telnet on line 9",
         "[7] Call ended: 192.0.2.7 by telnet, line 9, 0:01:05, 10 bytes in, 2000 bytes out, host "
         "stopped answering"},
        {Outcome::Line, 1, Ending::Shutdown, "[7] Call from 192.0.2.7 by telnet on line 1",
         "[7] Call ended: 192.0.2.7 by telnet, line 1, 0:01:05, 10 bytes in, 2000 bytes out, VANT "
         "shut down"},
        {Outcome::Busy, 0, Ending::Host, "[7] Call from 192.0.2.7 by telnet: ZELB busy",
         "[7] Call ended: 192.0.2.7 by telnet, 0:01:05, 10 bytes in, 2000 bytes out, host did not "
         "take the "
         "call"},
        {Outcome::Down, 0, Ending::Host, "[7] Call from 192.0.2.7 by telnet: ZELB down",
         "[7] Call ended: 192.0.2.7 by telnet, 0:01:05, 10 bytes in, 2000 bytes out, host did not "
         "take the "
         "call"},
        {Outcome::Connecting, 0, Ending::Shutdown,
         "[7] Call from 192.0.2.7 by telnet: ZELB had not answered yet",
         "[7] Call ended: 192.0.2.7 by telnet, 0:01:05, 10 bytes in, 2000 bytes out, VANT shut "
         "down"},
        {Outcome::Abandoned, 0, Ending::Caller,
         "[7] Call from 192.0.2.7 by telnet: hung up before ZELB answered",
         "[7] Call ended: 192.0.2.7 by telnet, 0:01:05, 10 bytes in, 2000 bytes out, caller hung "
         "up"},
        {Outcome::Refused, 0, Ending::Host,
         "[7] Call from 192.0.2.7 by telnet: refused, too many calls from this address",
         "[7] Call ended: 192.0.2.7 by telnet, 0:01:05, 10 bytes in, 2000 bytes out, refused: too "
         "many "
         "calls from this address"},
        {Outcome::Refused, 0, Ending::Caller,
         "[7] Call from 192.0.2.7 by telnet: refused, too many calls from this address",
         "[7] Call ended: 192.0.2.7 by telnet, 0:01:05, 10 bytes in, 2000 bytes out, refused: too "
         "many "
         "calls from this address"},
        {Outcome::NoHost, 0, Ending::Host, "[7] Call from 192.0.2.7 by telnet: ZELB down",
         "[7] Call ended: 192.0.2.7 by telnet, 0:01:05, 10 bytes in, 2000 bytes out, no host "
         "known"},
        {Outcome::NoHost, 0, Ending::Shutdown, "[7] Call from 192.0.2.7 by telnet: ZELB down",
         "[7] Call ended: 192.0.2.7 by telnet, 0:01:05, 10 bytes in, 2000 bytes out, no host "
         "known"},
    };
    for (const Case& c : cases) {
        CallRecord record(7, "192.0.2.7", 1000 * 1000);
        // Two additions make the 10 bytes in of the end line, so a count that replaced the former
        // one would fail.
        record.addIn(4);
        record.addIn(6);
        record.addOut(2000);
        EXPECT_FALSE(record.startWritten());
        EXPECT_EQ(record.start(c.outcome, c.line), c.start);
        EXPECT_TRUE(record.startWritten());
        record.ended(c.ending);
        // From 1,000,000 to 1,065,999 ms is 65.999 seconds, which must read 0:01:05: the part of a
        // second is cut, not rounded.
        EXPECT_EQ(record.end(1065 * 1000 + 999), c.end);
    }
}

// The duration on a clock the test sets, in whole seconds: hours are not
// cut at a day, and a clock read before the start (it never goes back, but
// the record must not wrap) gives nought.
TEST(CallRecordTest, DurationIsHoursMinutesSeconds) {
    struct Case {
        uint64_t end;
        const char* shown;
    };
    // The start is 500,000 ms. 499,000 lies before it and 500,999 is still within the first
    // second, so both give nought. The last case is 100 hours and 61 seconds, shown as 100:01:01.
    for (Case c : {Case{500'000, "0:00:00"}, Case{499'000, "0:00:00"}, Case{500'999, "0:00:00"},
                   Case{501'000, "0:00:01"}, Case{559'999, "0:00:59"}, Case{560'000, "0:01:00"},
                   Case{500'000 + 3'599'000, "0:59:59"}, Case{500'000 + 3'600'000, "1:00:00"},
                   Case{500'000 + 100 * 3'600'000 + 61'000, "100:01:01"}}) {
        CallRecord record(1, "10.0.0.1", 500'000);
        record.start(Outcome::Line, 1);
        record.ended(Ending::Caller);
        std::string line = record.end(c.end);
        // The commas around the duration make the match whole: 0:00:00 would otherwise also be
        // found inside 10:00:00.
        EXPECT_NE(line.find(std::string(", ") + c.shown + ", "), std::string::npos) << line;
    }
}

// The name shows beside the address once known; the lookup's "[address]"
// for no name is not one; the first name and the first side to go are kept.
TEST(CallRecordTest, NameAndWhoHungUpAreTheFirstKnown) {
    CallRecord record(3, "2001:db8::1", 0);
    // None of these three may take the place of the first name, or the real one set further down
    // would be ignored.
    record.setName(nullptr);
    record.setName("[2001:db8::1]");
    record.setName("");
    EXPECT_EQ(record.start(Outcome::Line, 2), "[3] Call from 2001:db8::1 by telnet on line 2");
    // This comes after the start line was made, so the name can show only in the end line.
    record.setName("bbs.example.net");
    record.setName("other.example.net");
    record.ended(Ending::Host);
    record.ended(Ending::Caller);
    EXPECT_EQ(record.ending(), Ending::Host);
    EXPECT_EQ(
        record.end(3'500),
        "[3] Call ended: 2001:db8::1 (bbs.example.net) by telnet, line 2, 0:00:03, 0 bytes in, 0 "
        "bytes out, host hung up");
}

// How each fate counts among the ends the status shows: as the end line
// says it, a call that never got a line is the host's busy or down answer
// whoever hung up, and one VANT ended itself keeps its reason.
TEST(CallRecordTest, EachFateEndsOneWay) {
    struct Case {
        Outcome outcome;
        Ending ending;
        CallEnd end;
    };
    // The ending decides for a call that had a line. Connecting depends on it too: ShutDown when
    // VANT stops, Down when the host ends it. NoHost stays Down even at a shutdown, and Draining
    // counts as Refused.
    const std::vector<Case> cases{
        {Outcome::Line, Ending::Caller, CallEnd::CallerHungUp},
        {Outcome::Line, Ending::Host, CallEnd::HostHungUp},
        {Outcome::Line, Ending::Shutdown, CallEnd::ShutDown},
        {Outcome::Line, Ending::HostSilent, CallEnd::HostStoppedAnswering},
        {Outcome::Line, Ending::Sysop, CallEnd::SysopHungUp},
        {Outcome::Draining, Ending::Host, CallEnd::Refused},
        {Outcome::Busy, Ending::Host, CallEnd::Busy},
        {Outcome::Busy, Ending::Caller, CallEnd::Busy},
        {Outcome::Down, Ending::Host, CallEnd::Down},
        {Outcome::NoHost, Ending::Host, CallEnd::Down},
        {Outcome::NoHost, Ending::Shutdown, CallEnd::Down},
        {Outcome::Refused, Ending::Caller, CallEnd::Refused},
        {Outcome::Connecting, Ending::Shutdown, CallEnd::ShutDown},
        {Outcome::Connecting, Ending::Host, CallEnd::Down},
        {Outcome::Abandoned, Ending::Caller, CallEnd::CallerHungUp},
    };
    for (const Case& c : cases) {
        CallRecord record(7, "192.0.2.7", 0);
        // Any line but 0 would do here; the other outcomes never had one.
        record.start(c.outcome, c.outcome == Outcome::Line ? 3 : 0);
        record.ended(c.ending);
        EXPECT_EQ(record.how(), c.end) << callEndName(c.end).text;
        // The summary has to agree with how(), whatever times it is given.
        EXPECT_EQ(record.summary(0, 0).end, c.end);
    }
}

// The record as the recent calls keep it, its times on the program clock.
TEST(CallRecordTest, SummaryOnTheProgramClock) {
    SetClock clock(5000);
    // Reads the clock anew at each call, so it follows every move made through SetClock.
    auto millis = [] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                .count());
    };
    CallRecord record(9, "2001:db8::7", millis());
    record.setName("[2001:db8::7]");
    record.addIn(12);
    record.addOut(3456);
    record.start(Outcome::Line, 5);
    // The whole seconds go first: += sets the clock to a full second and would wipe out a step
    // made before it, leaving 95,000 ms in place of 95,250.
    clock += 95;
    clock.step(std::chrono::milliseconds(250));
    record.ended(Ending::Host);
    // The second argument is the calendar time at the end, in seconds. The start is counted back
    // from it by whole seconds, 95 and not 95.25, which gives 1799999905.
    CallSummary call = record.summary(millis(), 1800000000);
    EXPECT_STREQ(call.kind, "telnet");
    EXPECT_STREQ(call.address, "2001:db8::7");
    // The lookup's fallback is no name.
    EXPECT_STREQ(call.name, "");
    EXPECT_EQ(call.line, 5);
    EXPECT_EQ(call.durationMs, 95250u);
    EXPECT_EQ(call.startedAt, 1800000000 - 95);
    EXPECT_EQ(call.bytesIn, 12u);
    EXPECT_EQ(call.bytesOut, 3456u);
    EXPECT_EQ(call.end, CallEnd::HostHungUp);

    // The fourth argument is the kind, telnet when left out as above. This record is started
    // without a line, which reads as 0, and is summed up without ended() having been called.
    CallRecord busy(10, "192.0.2.1", millis(), "ssh");
    busy.setName("caller.example");
    busy.start(Outcome::Busy);
    CallSummary turned = busy.summary(millis(), 1800000000);
    EXPECT_EQ(turned.line, 0);
    EXPECT_STREQ(turned.name, "caller.example");
    EXPECT_STREQ(turned.kind, "ssh");
}

}  // namespace
