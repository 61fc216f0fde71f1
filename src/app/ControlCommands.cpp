/*
 * Answers one line of text from the control socket with a text whose first line begins with OK or
 * ERR. answer() parses the line and picks the handler; the handlers ask the Gateway, the status
 * board or ConfigReload and build the reply as a string. Each request is logged with the peer's
 * uid, refused ones included.
 */
#include "app/ControlCommands.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/ConfigReload.h"
#include "console/StatusBoard.h"
#include "core/ControlRequest.h"
#include "core/Log.h"
#include "telnet/Gateway.h"

namespace {

constexpr int kInfo = 4;

// Local time, as the log has it.
std::string timeText(std::time_t when) {
    // localtime_r fills this local buffer, where localtime would share a static one between
    // threads. The result is 19 characters for a four-digit year, the width of the Since column.
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// One line of the table. The widths here and in the heading in who() have to stay the same, or the
// columns no longer line up.
std::string row(const Gateway::CallView& call) {
    char text[512];
    // A call without a line number, 0 or less, shows "-", and so does an empty name below: a
    // reader that splits the row at blanks then still finds something in each column.
    std::string line = call.line > 0 ? std::to_string(call.line) : "-";
    std::snprintf(text, sizeof text, "%-4s %-6s %-39s %-24s %-19s %10" PRIu64 " %10" PRIu64 "\n",
                  line.c_str(), call.kind.c_str(), call.address.c_str(),
                  call.name.empty() ? "-" : call.name.c_str(), timeText(call.since).c_str(),
                  call.bytesIn, call.bytesOut);
    return text;
}

}  // namespace

std::string ControlCommands::answer(const std::string& line, const ControlServer::Peer& peer) {
    ControlRequest request = ControlRequest::parse(line);
    unsigned uid = static_cast<unsigned>(peer.uid);
    // There is no default, so that a compiler can warn about a command added to the enum but not
    // handled here. Such a command would end in the ERR reply below, as Invalid does.
    switch (request.command) {
        case ControlRequest::Command::Who:
            return who(uid);
        case ControlRequest::Command::Hangup:
            return hangup(request.line, uid);
        case ControlRequest::Command::Drain:
            return drain(true, uid);
        case ControlRequest::Command::DrainCancel:
            return drain(false, uid);
        case ControlRequest::Command::Reload:
            return reloadNow(uid);
        case ControlRequest::Command::Status:
            return status(uid);
        case ControlRequest::Command::Invalid:
            break;
    }
    log.write(kInfo, "Control: uid %u: %s", uid, request.error.c_str());
    return "ERR " + request.error + "\n";
}

std::string ControlCommands::who(unsigned uid) {
    std::vector<Gateway::CallView> calls = gateway.calls();
    log.write(kInfo, "Control: who by uid %u: %zu call(s)", uid, calls.size());
    // The heading takes 119 characters with its newline: 107 for the seven columns' widths and
    // blanks up to In, then 12 for Out.
    char head[160];
    std::snprintf(head, sizeof head, "%-4s %-6s %-39s %-24s %-19s %10s %10s\n", "Line", "Kind",
                  "Address", "Name", "Since", "In", "Out");
    std::string out = std::string("OK\n") + head;
    for (const Gateway::CallView& call : calls) {
        out += row(call);
    }
    return out;
}

std::string ControlCommands::hangup(int line, unsigned uid) {
    // The Gateway decides whether the line is taken; false means that there was nobody to hang up,
    // and the reply is ERR.
    if (!gateway.hangUpLine(line)) {
        log.write(kInfo, "Control: hangup %d by uid %u: nobody is on that line", line, uid);
        return "ERR nobody is on line " + std::to_string(line) + "\n";
    }
    log.write(kInfo, "Control: hangup %d by uid %u: the caller is hung up", line, uid);
    return "OK\nline " + std::to_string(line) + " hung up\n";
}

std::string ControlCommands::drain(bool on, unsigned uid) {
    gateway.setDraining(on);
    int calls = gateway.callsInProgress();
    // Cancelling needs no count, so the number of calls is used only in the reply below. With none
    // on, that reply reads "draining: 0 call(s) on".
    if (!on) {
        log.write(kInfo, "Control: drain --cancel by uid %u: calls are taken again", uid);
        return "OK\ncalls are taken again\n";
    }
    log.write(kInfo,
              "Control: drain by uid %u: no new calls; VANT stops when the last of %d call(s) "
              "has ended",
              uid, calls);
    return "OK\ndraining: " + std::to_string(calls) +
           " call(s) on; VANT stops when the last one has ended\n";
}

// As SIGUSR1: the log is reopened first, so that a rotation and a reload
// can be asked for together.
std::string ControlCommands::reloadNow(unsigned uid) {
    // Logged before the reopen, so the request stands ahead of whatever the reload itself writes.
    log.write(kInfo, "Control: reload by uid %u", uid);
    log.reopen();
    // OK means that the reload was run, not that it changed something: a file that does not parse
    // is reported in the lines that follow.
    std::string out = "OK\n";
    for (const std::string& said : reload.run()) {
        out += said + "\n";
    }
    return out;
}

// The counts of the status page, one "name: value" a line.
std::string ControlCommands::status(unsigned uid) {
    // One copy serves all the board's figures. The calls in progress, the denied callers and the
    // draining state are asked of the Gateway separately.
    StatusSnapshot b = board.snapshot();
    int linesInUse = 0;
    for (const StatusSnapshot::Line& l : b.lines) {
        linesInUse += l.active != 0 ? 1 : 0;
    }
    log.write(kInfo, "Control: status by uid %u", uid);
    char text[1024];
    // Labels and arguments match by position only, 16 of each, so a new count goes into both lists
    // at the same place. Connections since start is one less than the next session number, so 8
    // gives 7; the test keeps a 0 from going below zero.
    std::snprintf(text, sizeof text,
                  "OK\n"
                  "connections total: %u\n"
                  "connections since start: %d\n"
                  "sessions: %d\n"
                  "calls in progress: %d\n"
                  "lines in use: %d\n"
                  "last session: %u\n"
                  "next session: %u\n"
                  "calls lost busy: %u\n"
                  "calls lost down: %u\n"
                  "callers denied: %d\n"
                  "threads: %d\n"
                  "bytes in: %" PRIu64
                  "\n"
                  "bytes out: %" PRIu64
                  "\n"
                  "sap registered: %s\n"
                  "sap servers: %d\n"
                  "draining: %s\n",
                  b.totalConnections, b.nextSession > 0 ? b.nextSession - 1 : 0, b.sessions,
                  gateway.callsInProgress(), linesInUse, b.lastSession, b.nextSession,
                  b.callsLostBusy, b.callsLostDown, gateway.deniedCount(), b.threadsUsed,
                  b.bytesInTotal, b.bytesOutTotal, b.sapRegistered ? "yes" : "no", b.sapServerCount,
                  gateway.isDraining() ? "yes" : "no");
    return text;
}
