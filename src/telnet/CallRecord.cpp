/*
 * Holds the facts of one call and words them as a start line, an end line and a summary. start()
 * stores the outcome and line number that end(), how() and summary() read, so it comes before
 * them. ended() adds who broke the call off, and a name given to setName() appears in whatever is
 * produced after it.
 */
#include "telnet/CallRecord.h"

#include <cinttypes>
#include <cstdio>

CallRecord::CallRecord(int sessionNumber, std::string callerAddress, uint64_t start,
                       std::string kind)
    : session(sessionNumber),
      address(std::move(callerAddress)),
      callerKind(std::move(kind)),
      startMillis(start) {}

void CallRecord::setName(const char* resolved) {
    // The first usable name stays. Null, empty and anything beginning with a bracket are passed
    // over, so a later call can still supply one.
    if (!name.empty() || resolved == nullptr || resolved[0] == '\0' || resolved[0] == '[') {
        return;
    }
    name = resolved;
}

void CallRecord::ended(Ending by) {
    // The first cause wins: a call ended by the host and then caught by a shutdown still counts as
    // ended by the host.
    if (endedBy == Ending::None) {
        endedBy = by;
    }
}

std::string CallRecord::who() const {
    return (name.empty() ? address : address + " (" + name + ")") + " by " + callerKind;
}

std::string CallRecord::start(Outcome fate, int lineNumber) {
    started = true;
    outcome = fate;
    line = lineNumber;
    char text[64];
    // A new Outcome needs a case here, because text has no initial value and is read after the
    // switch.
    switch (fate) {
        case Outcome::Line:
            std::snprintf(text, sizeof text, " on line %d", lineNumber);
            break;
        case Outcome::Busy:
            std::snprintf(text, sizeof text, ": ZELB busy");
            break;
        case Outcome::Down:
        case Outcome::NoHost:
            std::snprintf(text, sizeof text, ": ZELB down");
            break;
        case Outcome::Abandoned:
            std::snprintf(text, sizeof text, ": hung up before ZELB answered");
            break;
        case Outcome::Connecting:
            std::snprintf(text, sizeof text, ": ZELB had not answered yet");
            break;
        case Outcome::Refused:
            std::snprintf(text, sizeof text, ": refused, too many calls from this address");
            break;
        case Outcome::Draining:
            std::snprintf(text, sizeof text, ": refused, VANT is draining");
            break;
    }
    return "[" + std::to_string(session) + "] Call from " + who() + text;
}

std::string CallRecord::end(uint64_t nowMillis) const {
    // The times are unsigned, so without the test a clock reading before the start would wrap to a
    // huge duration; it counts as 0 instead.
    uint64_t seconds = nowMillis > startMillis ? (nowMillis - startMillis) / 1000 : 0;
    const char* by = "caller hung up";
    // These three outcomes are tested before endedBy, so a refused call is reported as refused
    // even if a shutdown was noted too.
    if (outcome == Outcome::Refused) {
        by = "refused: too many calls from this address";
    } else if (outcome == Outcome::NoHost) {
        by = "no host known";
    } else if (outcome == Outcome::Draining) {
        by = "refused: VANT is draining";
    } else if (endedBy == Ending::Sysop) {
        by = "hung up by the sysop";
    } else if (endedBy == Ending::Host) {
        by = outcome == Outcome::Line ? "host hung up" : "host did not take the call";
    } else if (endedBy == Ending::HostSilent) {
        by = "host stopped answering";
    } else if (endedBy == Ending::Shutdown) {
        by = "VANT shut down";
    }
    std::string where = outcome == Outcome::Line ? ", line " + std::to_string(line) : "";
    char text[160];
    // Hours are not wrapped into days: 3725 seconds print as 1:02:05 and 90000 as 25:00:00.
    std::snprintf(text, sizeof text,
                  "%s, %" PRIu64 ":%02u:%02u, %" PRIu64 " bytes in, %" PRIu64 " bytes out, %s",
                  where.c_str(), seconds / 3600, static_cast<unsigned>(seconds / 60 % 60),
                  static_cast<unsigned>(seconds % 60), bytesIn, bytesOut, by);
    return "[" + std::to_string(session) + "] Call ended: " + who() + text;
}

CallEnd CallRecord::how() const {
    // The outcome settles refused, down and busy calls whatever endedBy says; the remaining three
    // go on to the tests below. end() differs here: a busy call the sysop ended is Busy in the
    // summary, but its end line names the sysop.
    switch (outcome) {
        case Outcome::Refused:
        case Outcome::Draining:
            return CallEnd::Refused;
        case Outcome::NoHost:
        case Outcome::Down:
            return CallEnd::Down;
        case Outcome::Busy:
            return CallEnd::Busy;
        case Outcome::Connecting:
        case Outcome::Line:
        case Outcome::Abandoned:
            break;
    }
    if (endedBy == Ending::Sysop) {
        return CallEnd::SysopHungUp;
    }
    if (endedBy == Ending::Shutdown) {
        return CallEnd::ShutDown;
    }
    if (endedBy == Ending::HostSilent) {
        return CallEnd::HostStoppedAnswering;
    }
    // A host that never took the call was down to the caller, as the
    // start line says.
    if (endedBy == Ending::Host) {
        return outcome == Outcome::Line ? CallEnd::HostHungUp : CallEnd::Down;
    }
    // Also reached while endedBy is still None, matching the default wording in end().
    return CallEnd::CallerHungUp;
}

CallSummary CallRecord::summary(uint64_t nowMillis, int64_t wallNow) const {
    CallSummary call;
    call.setKind(callerKind.c_str());
    call.setAddress(address.c_str());
    call.setName(name.c_str());
    // A number stored for a call that got no line is not passed on; 0 stands for none.
    call.line = outcome == Outcome::Line ? line : 0;
    call.durationMs = nowMillis > startMillis ? nowMillis - startMillis : 0;
    // Worked back from the present in whole seconds, so durationMs must be set first: 2500 ms at
    // wallNow 1000 gives 998.
    call.startedAt = wallNow - static_cast<int64_t>(call.durationMs / 1000);
    call.bytesIn = bytesIn;
    call.bytesOut = bytesOut;
    call.end = how();
    return call;
}
