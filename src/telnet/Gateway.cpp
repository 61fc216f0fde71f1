#include "telnet/Gateway.h"

#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/ConsoleScreen.h"
#include "console/StatusBoard.h"
#include "console/StatusHistory.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "core/Trace.h"
#include "core/Version.h"
#include "core/WaitSet.h"
#include "sap/SapAgent.h"
#include "telnet/CircuitBoardReport.h"
#include "telnet/HostToCaller.h"
#include "telnet/TelnetCodec.h"

namespace {

// Callers accepted in one tick at most, so that a burst cannot hold up the
// sessions already bridged; the rest are taken in the next tick, which
// follows at once.
constexpr int kAcceptsPerTick = 64;
// The main loop looks at least this often even when nobody has signalled
// it: a safety net only, every source of work wakes it itself.
constexpr auto kIdleWait = std::chrono::seconds(1);
// Shut-down waits this long for callers' last bytes: the connection's own
// flush bound plus a margin.
constexpr auto kShutdownWait = std::chrono::seconds(6);

bool monotonicNanos(uint64_t* nanos) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return false;
    }
    *nanos = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    return true;
}

// Milliseconds that never go back, for how long a call lasted.
uint64_t monotonicMillis() {
    uint64_t nanos = 0;
    return monotonicNanos(&nanos) ? nanos / 1000000u : 0;
}

}  // namespace

Gateway::Gateway(StatusBoard& statusBoard, SapAgent& sapAgent, ConsoleScreen& console,
                 std::string stateFile, PeerLookup peerLookup)
    : board(statusBoard),
      sap(sapAgent),
      screen(console),
      lookup(peerLookup),
      totalConnections(std::move(stateFile)) {
    std::get<TelnetDoor>(doors).setLookup(lookup);
}

Gateway::~Gateway() {
    // A session whose worker still runs (a reverse lookup that never ends)
    // is left to the process's end rather than freed under its worker.
    for (SessionList* list : {&sessions, &retiring}) {
        for (auto& session : *list) {
            if (!session->isFinished()) {
                (void)session.release();
            }
        }
    }
    for (Caller& caller : refused) {
        if (!caller.isFinished()) {
            new Caller(std::move(caller));
        }
    }
}

bool Gateway::configureDoors(Config& config) {
    return std::apply([&](auto&... door) { return (door.configure(config, log) && ...); }, doors);
}

int Gateway::init(const char* address, int port) {
    loadState();
    board.setTotalConnections(totalConnections.value());
    board.setNextSession(static_cast<uint16_t>(sessionCounter + 1));
    filteredInput = std::make_unique<ByteQueue>(1024, 128, 256);
    TelnetDoor& telnet = std::get<TelnetDoor>(doors);
    if (telnet.listen(address, port, log) != 0) {
        return -1;
    }
    if (!std::apply([&](auto&... door) { return ((door.start(mainWakeup) == 0) && ...); }, doors)) {
        return -1;
    }
    std::memcpy(serverName, kHostName, sizeof serverName);
    return 0;
}

// A tick takes each call a step along its road. The callers each door has
// ready (a telnet caller once accepted, an SSH caller once its shell was
// asked for) are counted, greeted and paired with a circuit towards the
// host SAP knows, or told it is down. Then, for each session, newest
// first, the caller's bytes (a telnet caller's without its telnet
// commands) go to the circuit, and the host's bytes go to the caller
// (0xFF doubled for telnet). A side that has ended winds the other down
// through the phases of SessionCourse (Bridging, HostGone, CallerGone,
// Closing), so that the host's last words reach the caller before it is
// closed and a caller's hang-up is told to the host; a session whose sides
// have both ended leaves the walk and is freed once its workers are done.
// The lines' states go to the status board and the console redraws.
// Before the next pass the loop waits for the doors, the console's keys, a
// worker's signal or the earliest deadline the pass left (a disconnect
// control, the redraw), so an idle gateway sleeps and a busy one never
// polls.
void Gateway::tick() {
    if (passed) {
        waitForWork();
    }
    pass(Clock::now());
    passed = true;
}

void Gateway::pass(Clock::time_point now) {
    uint64_t start = 0;
    bool timed = monotonicNanos(&start);
    std::apply([&](auto&... door) { (acceptCallers(door), ...); }, doors);
    nextDue = now + kIdleWait;
    bool everyone = now >= nextFullWalk;
    if (everyone) {
        nextFullWalk = now + kIdleWait;
    }
    for (auto at = sessions.begin(); at != sessions.end();) {
        auto next = std::next(at);
        if (needsLook(**at, now, everyone) && handleSession(**at, now)) {
            retire(at);
        }
        at = next;
    }
    freeFinished();
    board.setThreadCount(threadCount.load());
    board.setSessionCount(static_cast<int32_t>(sessions.size()));
    showSessionKinds();
    sampleHistory(now);
    screen.poll();
    nextDue = std::min(nextDue, screen.nextRedraw(now));
    uint64_t end = 0;
    if (timed && monotonicNanos(&end)) {
        board.setLoopTime(end - start);
    }
    Trace::process().flush();
}

// A caller left waiting by the accept bound ends the wait at once, as the
// listener stays readable.
void Gateway::waitForWork() {
    WaitSet waits;
    waits.addWakeup(mainWakeup.handle());
    std::apply([&](auto&... door) { (waits.add(door.descriptor(), WaitSet::kIn), ...); }, doors);
    int keys = waits.add(consoleGone ? -1 : screen.inputHandle(), WaitSet::kIn);
    waits.wait(nextDue, Clock::now());
    mainWakeup.clear();
    // A terminal that hung up would be reported ready on every wait from
    // now on; its keys are then read at the redraws only.
    if ((waits.ready(keys) & WaitSet::kGone) != 0) {
        consoleGone = true;
    }
}

template <CallerDoor Door>
void Gateway::acceptCallers(Door& door) {
    for (int i = 0; i < kAcceptsPerTick; ++i) {
        std::unique_ptr<typename Door::Connection> ready = door.accept();
        if (!ready) {
            return;
        }
        acceptCaller(Caller(std::move(ready)));
    }
}

void Gateway::acceptCaller(Caller caller) {
    std::optional<CallerAddress> address =
        CallerAddress::of(reinterpret_cast<const sockaddr*>(&caller.callerAddress()));
    CallerPolicy::Load load = callers.limitsCalls() ? callsFrom(address) : CallerPolicy::Load{};
    CallerPolicy::Verdict verdict =
        callers.judge(address ? &*address : nullptr, load.fromAddress, load.fromNetwork);
    if (verdict == CallerPolicy::Verdict::Denied) {
        refuseDenied(caller, address);
        return;
    }
    totalConnections.add();
    sessionCounter++;
    board.setTotalConnections(totalConnections.value());
    board.setNextSession(static_cast<uint16_t>(sessionCounter + 1));
    auto attention = std::make_unique<Attention>(mainWakeup);
    caller.setOwner(attention.get());
    caller.begin(sessionCounter);
    char greeting[64];
    std::snprintf(greeting, sizeof greeting, "VANT v%s Connected.\r\n", kVantVersion);
    caller.say(greeting);
    IpxAddress host;
    std::unique_ptr<Circuit> circuit;
    // A drain turns away who the lists admit; the denied stay denied.
    bool drained = draining && verdict == CallerPolicy::Verdict::Admit;
    if (verdict == CallerPolicy::Verdict::Busy || drained) {
        refuseAsBusy(caller, address, load, drained);
    } else {
        circuit = connectHost(caller, *attention, host);
    }
    std::string addressText = caller.peerAddressText();
    const char* kind = caller.kind();
    auto session =
        std::make_unique<Session>(std::move(attention), std::move(caller), std::move(circuit));
    session->hostAddress = host;
    session->address = address;
    session->record = CallRecord(sessionCounter, addressText, monotonicMillis(), kind);
    session->since = std::time(nullptr);
    if (!session->circuit) {
        CallRecord::Outcome outcome = drained ? CallRecord::Outcome::Draining
                                      : verdict == CallerPolicy::Verdict::Busy
                                          ? CallRecord::Outcome::Refused
                                          : CallRecord::Outcome::NoHost;
        logLine(session->record.start(outcome));
    }
    sessionsOfKind[session->caller->kindIndex()]++;
    sessions.push_front(std::move(session));
    // The call's first lines before its circuit's worker can trace the answer.
    Trace::process().flush();
}

// As a host with no free line answers; the session ends as a down call
// does, its notice delivered before the connection closes.
void Gateway::refuseAsBusy(Caller& caller, const std::optional<CallerAddress>& address,
                           const CallerPolicy::Load& load, bool drain) {
    caller.say("ZELB is currently busy, please call back again later.\r\n");
    std::string who = address ? address->text() : std::string("(unknown)");
    std::string why = drain || !address ? "VANT is draining" : callers.busyReason(*address, load);
    noteRefused(busyNote, busyHeldBack,
                std::string(caller.logName()) + ": Refused caller " + who + " as busy: " + why);
}

// Closed at once: no offers, no greeting, not counted among the
// connections and no session, so a denied address costs next to nothing
// however often it calls. A connection whose door had started a worker
// for it is kept until that worker is done.
void Gateway::refuseDenied(Caller& caller, const std::optional<CallerAddress>& address) {
    callsDenied++;
    caller.refuse();
    noteRefused(deniedNote, deniedHeldBack,
                std::string(caller.logName()) + ": Refused caller " +
                    (address ? address->text() : std::string("(unknown)")) +
                    ": not allowed by the Callers lists");
    if (!caller.isFinished()) {
        refused.push_back(std::move(caller));
    }
}

// Sessions still in the walk whose caller calls from that address, by any
// door, and from its network.
CallerPolicy::Load Gateway::callsFrom(const std::optional<CallerAddress>& address) const {
    CallerPolicy::Load load;
    for (const auto& session : sessions) {
        if (address && session->address) {
            callers.count(*address, *session->address, load);
        }
    }
    return load;
}

void Gateway::noteRefused(NoteLimit& limit, int& heldBack, const std::string& line) {
    if (log == nullptr) {
        return;
    }
    uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    if (!limit.due(now)) {
        heldBack++;
        return;
    }
    if (heldBack > 0) {
        log->write(4, "%s (and %d more like it in the last minute)", line.c_str(), heldBack);
    } else {
        log->write(4, "%s", line.c_str());
    }
    heldBack = 0;
}

std::unique_ptr<Circuit> Gateway::connectHost(Caller& caller, Attention& attention,
                                              IpxAddress& host) {
    if (sap.findServer(serverName, &host)) {
        auto circuit =
            std::make_unique<Circuit>(circuitBoardReport(board), connectTimeout, hostSilence);
        circuit->setOwner(&attention);
        circuit->open(host);
        circuit->sendConnectRequest(serverName);
        return circuit;
    }
    countLostDown();
    caller.say("\r\nZELB is currently down.  Please try back later.\r\n");
    return nullptr;
}

// A session is looked at when one of its workers asked, when its hang-up
// control is due, and once a second in any case: a session nobody asked
// for has nothing that changed, and with many sessions a wake-up for one
// must not cost a look at all of them.
bool Gateway::needsLook(Session& session, Clock::time_point now, bool everyone) {
    bool asked = session.attention->take();
    const SessionCourse& course = session.course;
    if (course.controlTimerArmed()) {
        if (now >= course.nextControlAt()) {
            return true;
        }
        nextDue = std::min(nextDue, course.nextControlAt());
    }
    return asked || everyone;
}

// True when the session is to leave the walk. The caller's bytes go to the
// host before the host's side is looked at, so that a circuit ending
// meanwhile still gets its last words delivered in this pass.
bool Gateway::handleSession(Session& session, Clock::time_point now) {
    Caller& caller = *session.caller;
    Circuit* circuit = session.circuit.get();
    recordCall(session);
    bool callerOn = caller.isActive();
    if (callerOn) {
        forwardCallerInput(session);
    }
    SessionCourse::Phase phase = SessionCourse::phaseOf(callerOn, circuit && circuit->isActive());
    bool remove = false;
    switch (session.course.step(phase, now)) {
        case SessionCourse::Step::Bridge:
            forwardHostOutput(session);
            break;
        case SessionCourse::Step::CloseCaller:
            if (circuit) {
                forwardHostOutput(session, true);
            }
            // The host's side went first, even when the worker ended it
            // only after this pass's record looked.
            session.record.ended(hostEnding(circuit));
            caller.close();
            // Its end follows in the next pass.
            session.attention->raise();
            break;
        case SessionCourse::Step::WaitToControl:
            break;
        case SessionCourse::Step::SendControl:
            circuit->sendControl(0, 0);
            break;
        case SessionCourse::Step::CloseCircuit:
            circuit->close();
            // Its end follows in the next pass.
            session.attention->raise();
            break;
        case SessionCourse::Step::Remove:
            if (circuit) {
                circuit->closeIfOpen();
            }
            caller.closeIfOpen();
            remove = true;
            break;
    }
    if (session.course.controlTimerArmed() && !remove) {
        nextDue = std::min(nextDue, session.course.nextControlAt());
    }
    if (circuit) {
        updateLine(session);
        countLostCall(session);
    }
    return remove;
}

// Without a circuit the caller's bytes are dropped and not counted.
void Gateway::forwardCallerInput(Session& session) {
    // Only what the circuit has room for moves: a door's input never makes
    // bytes more, so the circuit's data queue stays within its bound. While the
    // host is behind, the rest stays in the connection, whose I/O thread
    // then stops reading: TCP slows the caller down.
    int room = session.circuit ? session.circuit->roomForHost() : ByteQueue::kUnbounded;
    if (room <= 0) {
        return;
    }
    session.caller->takeInput(*filteredInput, room);
    int n = filteredInput->size();
    if (n > 0 && session.circuit) {
        session.circuit->queueForHost(filteredInput->readPtr(), n);
        board.addBytesIn(static_cast<uint32_t>(n), session.shownLine);
        session.record.addIn(static_cast<uint32_t>(n));
        bytesInTotal += static_cast<uint64_t>(n);
    }
    filteredInput->consume(n);
}

// `everything` for the host's last words before the caller is closed;
// otherwise only what the connection has room for moves.
void Gateway::forwardHostOutput(Session& session, bool everything) {
    int n = HostToCaller::move(*session.circuit, *session.caller, everything);
    if (n > 0) {
        board.addBytesOut(static_cast<uint32_t>(n), session.shownLine);
        session.record.addOut(static_cast<uint32_t>(n));
        bytesOutTotal += static_cast<uint64_t>(n);
    }
}

// Refreshed when either side says it changed, and also whenever the line
// shown differs from the session's real state: a circuit that fails raises
// no change, one that ends may raise it just before it goes inactive, and
// an accept raises it before the host's line number is stored, so the
// change flags alone could leave a line shown wrongly for a whole call.
void Gateway::updateLine(Session& session) {
    Caller& caller = *session.caller;
    Circuit& circuit = *session.circuit;
    bool bridging = caller.isActive() && circuit.isActive();
    uint8_t wanted = bridging ? circuit.line() : 0;
    if (!caller.isChanged() && !circuit.isChanged() && wanted == session.shownLine) {
        return;
    }
    caller.clearChanged();
    circuit.clearChanged();
    uint8_t line = circuit.line();
    if (bridging) {
        if (session.shownLine != line) {
            // A host that accepted the call again on another line.
            clearShownLine(session, session.shownLine);
            board.setLineCaller(line, caller.peerAddressText(), std::time(nullptr), caller.kind(),
                                session.record.bytesInSoFar(), session.record.bytesOutSoFar());
        }
        board.setLinePeer(line, caller.peerText());
        board.setLineActive(line, 1);
        session.shownLine = line;
        lines.show(line, session.id);
        return;
    }
    clearShownLine(session, line);
    if (session.shownLine != line) {
        clearShownLine(session, session.shownLine);
    }
    session.shownLine = 0;
}

// Unless another session has taken the line since.
void Gateway::clearShownLine(const Session& session, uint8_t line) {
    if (lines.release(line, session.id)) {
        board.setLineActive(line, 0);
    }
}

// A call the host turned away busy, or one whose request it never answered
// (the caller was told it is down, as when no host is known at all). A host
// that never answered is most likely gone, perhaps restarted elsewhere: the
// SAP agent sets its record aside, so that only this one caller waited.
void Gateway::countLostCall(Session& session) {
    if (session.countedLost) {
        return;
    }
    if (session.circuit->wasRefusedBusy()) {
        session.countedLost = true;
        callsLostBusy++;
        board.setCallsLostBusy(callsLostBusy);
    } else if (session.circuit->gaveUpConnecting()) {
        session.countedLost = true;
        countLostDown();
        sap.connectFailed(session.hostAddress);
    }
}

void Gateway::countLostDown() {
    callsLostDown++;
    board.setCallsLostDown(callsLostDown);
}

// Who hung up is the side that went first; the start line is written once
// the host has given a line or turned the call away, with the caller's
// name if its lookup is done by then.
void Gateway::recordCall(Session& session) {
    Caller& caller = *session.caller;
    Circuit* circuit = session.circuit.get();
    session.record.setName(caller.resolvedName());
    if (!caller.isActive()) {
        session.record.ended(CallRecord::Ending::Caller);
    } else if (!circuit || !circuit->isActive()) {
        session.record.ended(hostEnding(circuit));
    }
    recordOutcome(session);
}

// How the host's side ended: a host that went silent did not hang up.
CallRecord::Ending Gateway::hostEnding(const Circuit* circuit) {
    return circuit && circuit->hostStoppedAnswering() ? CallRecord::Ending::HostSilent
                                                      : CallRecord::Ending::Host;
}

// The start line, once the host has answered the call (or given up on it).
void Gateway::recordOutcome(Session& session) {
    Circuit* circuit = session.circuit.get();
    if (session.record.startWritten() || !circuit) {
        return;
    }
    if (circuit->line() != 0) {
        logLine(session.record.start(CallRecord::Outcome::Line, circuit->line()));
    } else if (circuit->wasRefusedBusy()) {
        logLine(session.record.start(CallRecord::Outcome::Busy));
    } else if (circuit->gaveUpConnecting()) {
        logLine(session.record.start(CallRecord::Outcome::Down));
    }
}

// A call that ended before the host answered gets its start line now. The
// host may have answered since the session's last turn in the walk.
void Gateway::recordEnd(Session& session) {
    CallRecord& record = session.record;
    record.setName(session.caller->resolvedName());
    recordOutcome(session);
    if (!record.startWritten()) {
        CallRecord::Outcome outcome = CallRecord::Outcome::Down;
        if (record.ending() == CallRecord::Ending::Caller) {
            outcome = CallRecord::Outcome::Abandoned;
        } else if (record.ending() == CallRecord::Ending::Shutdown) {
            outcome = CallRecord::Outcome::Connecting;
        }
        logLine(record.start(outcome));
    }
    uint64_t endedAt = monotonicMillis();
    logLine(record.end(endedAt));
    if (history) {
        history->calls.add(record.summary(endedAt, std::time(nullptr)));
    }
}

// The program clock's second in wall-clock time: the samples are a second
// apart as the program clock has it, whatever part of a second each was
// taken in, so that no two share a time. A wall clock that was set anew
// moves the offset; the seconds between are lost or written twice.
int64_t Gateway::sampleTime(Clock::time_point now) {
    int64_t second =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    int64_t offset = static_cast<int64_t>(std::time(nullptr)) - second;
    if (!wallOffsetKnown || offset > wallOffset + 1 || offset < wallOffset - 1) {
        wallOffset = offset;
        wallOffsetKnown = true;
    }
    return second + wallOffset;
}

// Once a second of the program clock: a few counts the pass has at hand,
// and whether SAP knows the host, which is the one lock taken (the SAP
// table's, for a lookup, as every caller's accept takes it).
void Gateway::sampleHistory(Clock::time_point now) {
    if (!history) {
        return;
    }
    HistoryRing& ring = history->samples;
    if (ring.due(now)) {
        HistorySample sample;
        sample.time = sampleTime(now);
        sample.linesInUse = lines.linesHeld();
        sample.callers = static_cast<int32_t>(sessions.size());
        sample.bytesIn = bytesInTotal;
        sample.bytesOut = bytesOutTotal;
        double span = std::chrono::duration<double>(now - sampledAt).count();
        if (sampledAt != Clock::time_point{} && span > 0) {
            sample.bytesInPerSecond =
                static_cast<uint64_t>(static_cast<double>(bytesInTotal - sampledIn) / span);
            sample.bytesOutPerSecond =
                static_cast<uint64_t>(static_cast<double>(bytesOutTotal - sampledOut) / span);
        }
        IpxAddress host;
        sample.hostUp = sap.findServer(serverName, &host);
        history->host.note(sample.hostUp, sample.time);
        ring.record(now, sample);
        sampledIn = bytesInTotal;
        sampledOut = bytesOutTotal;
        sampledAt = now;
    }
    nextDue = std::min(nextDue, ring.nextDue(now));
}

void Gateway::logLine(const std::string& text) {
    if (log) {
        log->write(4, "%s", text.c_str());
    }
}

void Gateway::retire(SessionList::iterator at) {
    recordEnd(**at);
    lines.forget((*at)->shownLine, (*at)->id);
    sessionsOfKind[(*at)->caller->kindIndex()]--;
    board.setLastSession(static_cast<uint16_t>((*at)->caller->sessionNumber()));
    retiring.splice(retiring.end(), sessions, at);
}

// Every door's kind, none left out while it has no sessions, so that the
// metrics show each kind from the start.
void Gateway::showSessionKinds() {
    std::size_t k = 0;
    std::apply(
        [&](auto&... door) {
            ((board.setKindSessions(std::decay_t<decltype(door)>::Connection::kKind,
                                    sessionsOfKind[k++])),
             ...);
        },
        doors);
}

std::vector<Gateway::CallView> Gateway::calls() const {
    std::vector<CallView> out;
    for (auto at = sessions.rbegin(); at != sessions.rend(); ++at) {
        const Session& s = **at;
        if (!s.circuit) {
            continue;
        }
        CallView view;
        view.line = s.shownLine;
        view.session = s.record.sessionNumber();
        view.kind = s.caller->kind();
        view.address = s.caller->peerAddressText();
        const char* name = s.caller->resolvedName();
        view.name = name != nullptr && name[0] != '[' ? name : "";
        view.since = s.since;
        view.bytesIn = s.record.bytesFromCaller();
        view.bytesOut = s.record.bytesToCaller();
        out.push_back(std::move(view));
    }
    return out;
}

bool Gateway::hangUpLine(int line) {
    for (auto& session : sessions) {
        if (line > 0 && session->shownLine == line && session->caller->isActive()) {
            session->record.ended(CallRecord::Ending::Sysop);
            session->caller->close();
            session->attention->raise();
            return true;
        }
    }
    return false;
}

int Gateway::callsInProgress() const {
    int n = 0;
    for (const auto& session : sessions) {
        n += session->circuit ? 1 : 0;
    }
    return n;
}

void Gateway::freeFinished() {
    retiring.remove_if([](const std::unique_ptr<Session>& s) { return s->isFinished(); });
    refused.remove_if([](const Caller& c) { return c.isFinished(); });
}

void Gateway::shutdown() {
    if (totalConnections.isLoaded()) {
        saveState();
    }
    for (auto& session : sessions) {
        session->record.ended(CallRecord::Ending::Shutdown);
        recordEnd(*session);
        if (session->circuit) {
            session->circuit->closeIfOpen();
        }
        session->caller->closeIfOpen();
    }
    std::apply([](auto&... door) { (door.shutdown(), ...); }, doors);
    filteredInput.reset();
    // The callers' last bytes are still being delivered; give them their
    // bounded time before the process ends under them.
    retiring.splice(retiring.end(), sessions);
    Clock::time_point deadline = Clock::now() + kShutdownWait;
    for (Clock::time_point now = Clock::now();; now = Clock::now()) {
        freeFinished();
        if ((retiring.empty() && refused.empty()) || now >= deadline) {
            break;
        }
        // Each worker signals as it ends.
        WaitSet waits;
        waits.addWakeup(mainWakeup.handle());
        waits.wait(deadline, now);
        mainWakeup.clear();
    }
}

void Gateway::loadState() {
    totalConnections.load();
}

// Also written at every accept; this covers a run whose listener failed.
void Gateway::saveState() {
    totalConnections.save();
}
