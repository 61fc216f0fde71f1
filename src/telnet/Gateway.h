#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteQueue.h"
#include "core/Clock.h"
#include "core/NoteLimit.h"
#include "core/Wakeup.h"
#include "telnet/CallerDoors.h"
#include "telnet/CallerPolicy.h"
#include "telnet/ConnectionCount.h"
#include "telnet/LineDisplay.h"
#include "telnet/PeerName.h"
#include "telnet/Session.h"

class Config;
class ConsoleScreen;
class Log;
class SapAgent;
class StatusBoard;
struct StatusHistory;

// Owns the doors callers come in by (CallerDoors: telnet and the others)
// and the sessions. The main loop runs tick() for as long as the program
// runs: it takes the callers each door has ready, pairs each
// with a circuit to the host found through SAP, moves bytes both ways,
// drives the end of every session, and keeps the status board current;
// then it waits until there is work again or a deadline is due. It never
// waits on the network, on DNS or on one slow caller.
class Gateway {
  public:
    // The SAP name of the host every caller is put through to.
    static constexpr const char* kHostName = "ZELB";

    Gateway(StatusBoard& board, SapAgent& sap, ConsoleScreen& screen,
            std::string statePath = "vant.dat", PeerLookup lookup = &PeerName::lookup);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // Where a record of every call, and why the listener could not be set
    // up, are written (at levels 4 and 2). None: not written.
    void setLog(Log* callLog) { log = callLog; }
    // Where a sample a second and every ended call are kept for the web
    // status. None: not kept.
    void setHistory(StatusHistory* kept) { history = kept; }
    // Who may call and how many calls one address may hold; before init.
    void setCallerPolicy(const CallerPolicy& policy) { callers = policy; }
    // How long a circuit waits for the host to accept (tests shorten it).
    void setConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout = timeout; }
    // How long a circuit lets the host say nothing while it waits on it
    // before it gives the call up (tests shorten it).
    void setHostSilence(std::chrono::milliseconds silence) { hostSilence = silence; }
    // Each door reads its own element; false when one is wrong enough to
    // end the run. Before init; a Gateway never configured has the telnet
    // door alone.
    bool configureDoors(Config& config);
    // The telnet listener's address: an IPv4 or IPv6 address text ("::"
    // for every IPv6 and IPv4 address), or nullptr for every local IPv4
    // interface. -1 when it can't listen; the other doors start after it,
    // and one that can't is logged and stays off.
    int init(const char* address, int port);
    // Waits for work or a deadline (not before the first), then runs one
    // pass.
    void tick();
    // Whoever has work for the main loop signals it: the sessions' workers,
    // the shutdown signals.
    Wakeup& wakeup() { return mainWakeup; }
    void shutdown();
    void loadState();
    void saveState();

    int listenerPort() const { return std::get<TelnetDoor>(doors).port(); }
    template <CallerDoor Door>
    Door& door() {
        return std::get<Door>(doors);
    }
    // Sessions in the walk, and those removed but not yet freed.
    int sessionCount() const { return static_cast<int>(sessions.size()); }
    int retiringCount() const { return static_cast<int>(retiring.size()); }
    // Callers closed at once by the Allow and Deny lists since init.
    int deniedCount() const { return callsDenied; }

    // One call as vantctl's who shows it: line 0 while the host has not
    // given one yet.
    struct CallView {
        int line = 0;
        int session = 0;
        std::string kind;
        std::string address;
        std::string name;  // empty until the reverse lookup gave one
        std::time_t since = 0;
        uint64_t bytesIn = 0;
        uint64_t bytesOut = 0;
    };
    // Every call with a circuit, in the order they came.
    std::vector<CallView> calls() const;
    // The caller on that host line is hung up, as if it had gone itself,
    // and its record says the sysop did it. False when nobody is on it.
    bool hangUpLine(int line);
    // While draining, callers are told the host is busy; calls on stay.
    void setDraining(bool on) { draining = on; }
    bool isDraining() const { return draining; }
    // Calls with a circuit to the host still in the walk: a drain ends when
    // none is left.
    int callsInProgress() const;

  private:
    using SessionList = std::list<std::unique_ptr<Session>>;

    void pass(Clock::time_point now);
    void waitForWork();
    template <CallerDoor Door>
    void acceptCallers(Door& door);
    void acceptCaller(Caller caller);
    void refuseDenied(Caller& caller, const std::optional<CallerAddress>& address);
    CallerPolicy::Load callsFrom(const std::optional<CallerAddress>& caller) const;
    void refuseAsBusy(Caller& caller, const std::optional<CallerAddress>& address,
                      const CallerPolicy::Load& load, bool drain);
    void noteRefused(NoteLimit& limit, int& heldBack, const std::string& line);
    std::unique_ptr<Circuit> connectHost(Caller& caller, Attention& attention, IpxAddress& host);
    bool needsLook(Session& session, Clock::time_point now, bool everyone);
    bool handleSession(Session& session, Clock::time_point now);
    void forwardCallerInput(Session& session);
    void forwardHostOutput(Session& session, bool everything = false);
    void updateLine(Session& session);
    void clearShownLine(const Session& session, uint8_t line);
    void countLostCall(Session& session);
    void countLostDown();
    void recordCall(Session& session);
    void recordOutcome(Session& session);
    static CallRecord::Ending hostEnding(const Circuit* circuit);
    void recordEnd(Session& session);
    void sampleHistory(Clock::time_point now);
    int64_t sampleTime(Clock::time_point now);
    void logLine(const std::string& text);
    void retire(SessionList::iterator at);
    void showSessionKinds();
    void freeFinished();

    StatusBoard& board;
    SapAgent& sap;
    ConsoleScreen& screen;
    PeerLookup lookup;
    Log* log = nullptr;
    CallerDoors doors;
    // Refused callers whose connection still has a worker to end.
    std::list<Caller> refused;
    StatusHistory* history = nullptr;
    // The totals the last sample was taken at, for its rates.
    uint64_t bytesInTotal = 0;
    uint64_t bytesOutTotal = 0;
    uint64_t sampledIn = 0;
    uint64_t sampledOut = 0;
    Clock::time_point sampledAt{};
    int64_t wallOffset = 0;
    bool wallOffsetKnown = false;
    std::unique_ptr<ByteQueue> filteredInput;
    // Newest at the front.
    SessionList sessions;
    // Removed from the walk; freed once their workers have finished.
    SessionList retiring;
    // The session the board shows on each line.
    LineDisplay lines;
    ConnectionCount totalConnections;
    uint16_t sessionCounter = 0;
    // Sessions in the walk by the door their caller came in by.
    std::array<int32_t, std::tuple_size_v<CallerDoors>> sessionsOfKind{};
    uint16_t callsLostDown = 0;
    uint16_t callsLostBusy = 0;
    Wakeup mainWakeup;
    // The earliest deadline the last pass left: a disconnect control due,
    // the console's redraw, or the idle bound.
    Clock::time_point nextDue = Clock::kNever;
    bool passed = false;
    // The console's key input reported a hang-up: no longer waited on.
    bool consoleGone = false;
    // When the pass looks at every session again, asked or not.
    Clock::time_point nextFullWalk{};
    char serverName[5] = {};
    std::chrono::milliseconds connectTimeout = Circuit::kConnectTimeout;
    std::chrono::milliseconds hostSilence = CirxLink::kHostSilence;
    CallerPolicy callers;
    int callsDenied = 0;
    bool draining = false;
    // A flood of refused connections costs a log line a minute, not one
    // each; the lines held back are counted in the next one.
    NoteLimit deniedNote;
    int deniedHeldBack = 0;
    NoteLimit busyNote;
    int busyHeldBack = 0;
};
