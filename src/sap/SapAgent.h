#pragma once

#include <cstdint>
#include <vector>

#include "core/Clock.h"
#include "core/GuardedFlag.h"
#include "core/Mutex.h"
#include "core/NoteLimit.h"
#include "core/Wakeup.h"
#include "ipxnet/IpxAddress.h"
#include "sap/SapPacket.h"
#include "sap/SapReport.h"
#include "sap/SapServerTable.h"

class Log;
class SapEndpoint;
class Thread;

// The process's SAP participant (contract for the lifecycle and the Gateway;
// the private state is the agent's business).
//
// One worker thread pumps the SAP socket, handles one item per pass and, at
// the turn of a second, ages the table of servers heard, (re)announces the
// own services and sends the queries asked for; between passes it waits for
// a datagram, for the main thread, or for the turn of the second. The main thread adds and
// withdraws advertisements and queries and looks servers up by name. Times are whole seconds of the
// program's clock.
class SapAgent {
  public:
    SapAgent(Log& log, SapReport report);
    ~SapAgent();
    SapAgent(const SapAgent&) = delete;
    SapAgent& operator=(const SapAgent&) = delete;

    int init();
    void addAdvertisement(const char* name, uint16_t serviceType);
    void withdrawAdvertisement(const char* name, uint16_t serviceType);
    void addQuery(uint16_t serviceType);
    void shutdown();
    // The oldest record of that name (at most 48 characters compared) that
    // has not been set aside.
    bool findServer(const char* name, IpxAddress* address);
    // The name the gateway looks for: never dropped to make room for another.
    // With `pinned`, only announcements of it at that network and node count.
    void watchServer(const char* name, const IpxAddress* pinned);
    // The pin as a reload finds it (nullptr: none); the watched name's
    // records at other addresses are dropped, and the drop is logged.
    void repinServer(const IpxAddress* pinned);
    // A connection request to that address went unanswered: its record is
    // set aside until the server is heard again, so that callers go to the
    // other record of the name (a host restarted at a new address).
    void connectFailed(const IpxAddress& address);

    static constexpr int kMaxServers = static_cast<int>(SapServerTable::kMaxServers);
    // Seconds between two notes of one kind (a full table, a refused change).
    static constexpr uint32_t kTableFullNoteInterval = 60;

  private:
    // One record of the two lists of our own. In advertisements the
    // address's socket field holds the service type; in queries only that
    // field is used.
    struct SapServerRecord {
        uint8_t name[kSapNameSize] = {};
        IpxAddress address;
        uint32_t time = 0;
    };

    static uint32_t workerEntry(void* agent);
    void workerLoop();
    void waitForWork(Clock::time_point now);
    static uint32_t secondOf(Clock::time_point at);
    static Clock::time_point startOfSecond(uint32_t second);
    void handlePacket();
    void handleQuery(const SapPacket& item);
    void handleResponse(const SapPacket& item);
    void serverHeard(const SapPacket& item, const char* shownName);
    void noteOutcome(const SapServerTable::Outcome& outcome, const SapPacket& item,
                     const char* shownName);
    void noteRefused(const SapServerTable::Record& standing, const SapPacket& item,
                     const char* shownName);
    void periodic(uint32_t now);
    bool ageServers(uint32_t now);
    void announceAll(uint32_t now);
    void sendQueries();
    static uint64_t networkChanges();
    void speakUpAtOnce();
    bool refreshOwnAddress(SapServerRecord& ad);
    void announce(const SapServerRecord& ad, uint16_t operation, uint16_t hops);
    bool outputPending();
    int serverCount();
    void publishServers();
    void stopWorker();

    Log& log;
    SapReport report;
    SapEndpoint* endpoint = nullptr;
    // The worker waits on it; whoever changes the lists or stops the worker
    // signals it.
    Wakeup wakeup;
    // The second of the worker's current pass.
    uint32_t passSecond = 0;
    Mutex workerLock;
    GuardedFlag stopFlag;
    Thread* worker = nullptr;
    uint32_t lastRun = 0;
    Mutex tableLock;
    SapServerTable servers;
    std::vector<SapServerRecord> advertisements;
    std::vector<SapServerRecord> queries;
    // Every type a query was asked for, sent again when the network changes.
    std::vector<SapServerRecord> wanted;
    // The network's memberChanges() as last seen; only the worker touches it
    // after init.
    uint64_t seenChanges = 0;
    // Whether an advertisement of ours has gone out since the last Server
    // Down; only the worker touches it.
    bool announced = false;
    // One of each kind of warning a hostile node could otherwise repeat
    // once a datagram; under tableLock.
    NoteLimit tableFullNote{kTableFullNoteInterval};
    NoteLimit evictedNote{kTableFullNoteInterval};
    NoteLimit refusedNote{kTableFullNoteInterval};
    NoteLimit conflictNote{kTableFullNoteInterval};
    NoteLimit pinnedNote{kTableFullNoteInterval};
};
