#include "sap/SapAgent.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/Log.h"
#include "core/OperatingSystem.h"
#include "core/Thread.h"
#include "ipx/IpxSocket.h"
#include "ipxnet/ProcessNetwork.h"
#include "sap/SapEndpoint.h"

namespace {

constexpr int kError = 2;
constexpr int kWarning = 3;
constexpr int kInfo = 4;
constexpr int kDebug = 5;

// A withdrawn advertisement's time: its Server Down is still to be sent.
constexpr uint32_t kWithdrawn = 0xFFFFFFFF;
// Re-announce after more than this many seconds (so every 61 s).
constexpr uint32_t kAnnounceEvery = 60;
// Shut-down waits at most 1,000 rounds of 10 ms for the Server Down to leave.
constexpr int kDrainRounds = 1000;
constexpr auto kDrainPause = std::chrono::milliseconds(10);
// Seconds are counted from this far before the clock's own start (the
// machine's boot), so that a new advertisement's time 0 always reads as
// long past and it is announced at once, also just after boot.
constexpr uint32_t kSecondsBefore = 100000;
// A datagram the network refused (no address of ours yet, or no room) is
// tried again this much later: often enough to go out soon after the
// registration, rarely enough to cost nothing while the hub is away.
constexpr auto kSendRetry = std::chrono::milliseconds(10);

// An address as log lines show it: network, node and (for a server) socket
// in hexadecimal, "00000000:7F0000011F90:9191".
struct AddressText {
    explicit AddressText(const IpxAddress& a, bool withSocket = true) {
        const uint8_t* w = a.network;
        const uint8_t* n = a.node;
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X", w[0], w[1],
                      w[2], w[3], n[0], n[1], n[2], n[3], n[4], n[5]);
        if (withSocket) {
            std::snprintf(text + 21, sizeof text - 21, ":%04X", a.socket);
        }
    }
    char text[27];
};

// Network zero means the local network and a node of all ones means every node. Answers to queries
// use this peer too, so they are broadcast rather than sent to the asker.
void setBroadcastPeer(SapPacket* item) {
    std::memset(item->peer.network, 0x00, 4);
    std::memset(item->peer.node, 0xFF, 6);
    item->peer.socket = kSapSocket;
}

}  // namespace

SapAgent::SapAgent(Log& logRef, SapReport reportTo) : log(logRef), report(std::move(reportTo)) {}

uint32_t SapAgent::secondOf(Clock::time_point at) {
    auto since = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch());
    return static_cast<uint32_t>(since.count()) + kSecondsBefore;
}

Clock::time_point SapAgent::startOfSecond(uint32_t second) {
    return Clock::time_point(std::chrono::seconds(second - kSecondsBefore));
}

// The worker uses the endpoint on every pass, so it has to be joined before the delete. After
// shutdown both pointers are null and nothing is left to do here.
SapAgent::~SapAgent() {
    stopWorker();
    delete endpoint;
}

int SapAgent::init() {
    log.write(kDebug, "SAP: Server init()");
    endpoint = new SapEndpoint(isNtFamily());
    if (endpoint->open() != 0) {
        log.write(kError, "SAP: unable to intialize");
        return -1;
    }
    stopFlag.set(false);
    seenChanges = networkChanges();
    worker = Thread::start(workerEntry, this);
    if (worker == nullptr) {
        return -1;
    }
    log.write(kDebug, "SAP: Server Thread Started");
    return 0;
}

uint32_t SapAgent::workerEntry(void* agent) {
    static_cast<SapAgent*>(agent)->workerLoop();
    return 0;
}

void SapAgent::workerLoop() {
    MutexLock hold(workerLock);
    while (!stopFlag.get()) {
        Clock::time_point now = Clock::now();
        passSecond = secondOf(now);
        endpoint->pump();
        handlePacket();
        periodic(passSecond);
        waitForWork(now);
    }
}

// At once while items or datagrams wait; otherwise until a datagram, a
// change from the main thread, or the turn of the second, when the
// periodic work runs. What the main thread adds or withdraws waits for
// that turn too, so that announcements and queries leave only on a
// second's turn, in the one burst a second that peers and the trace see.
void SapAgent::waitForWork(Clock::time_point now) {
    if (endpoint->hasWork()) {
        return;
    }
    Clock::time_point deadline = startOfSecond(passSecond + 1);
    if (endpoint->sendRefused()) {
        deadline = std::min(deadline, now + kSendRetry);
    }
    IpxSocket::waitFor(endpoint->ipxSocket(), wakeup, deadline, now);
}

void SapAgent::handlePacket() {
    SapPacket item;
    if (!endpoint->readPacket(&item)) {
        return;
    }
    const uint8_t* n = item.peer.node;
    log.write(kDebug, "SAP: %s From: %02X%02X%02X%02X%02X%02X", sapOperationName(item.operation),
              n[0], n[1], n[2], n[3], n[4], n[5]);
    log.write(kDebug, "SAP: Service: 0x%04X", item.serviceType);
    if (sapIsQuery(item.operation)) {
        handleQuery(item);
    } else {
        handleResponse(item);
    }
    publishServers();
}

void SapAgent::handleQuery(const SapPacket& item) {
    uint16_t answer =
        item.operation == kSapNearestQuery ? kSapNearestResponse : kSapGeneralResponse;
    MutexLock hold(tableLock);
    for (SapServerRecord& ad : advertisements) {
        // The socket field of an advertisement holds its service type, which must equal the type
        // asked for. Each match gets its own answer, but none is sent while our own node address
        // is still all zeros.
        if (ad.address.socket == item.serviceType && refreshOwnAddress(ad)) {
            log.write(kDebug, "SAP: Sending Response for %s",
                      reinterpret_cast<const char*>(ad.name));
            announce(ad, answer, 1);
        }
    }
}

void SapAgent::handleResponse(const SapPacket& item) {
    char shown[kSapPrintableSize];
    sapPrintableName(item.serverName, shown);
    log.write(kDebug, "SAP: Server: %s", shown);
    log.write(kDebug, "SAP: Hops: %d", item.hops);
    serverHeard(item, shown);
    if (report.lastHeard) {
        report.lastHeard(shown);
    }
}

void SapAgent::serverHeard(const SapPacket& item, const char* shownName) {
    MutexLock hold(tableLock);
    SapServerTable::Outcome outcome = servers.heard(item, item.peer, passSecond);
    if (outcome.found) {
        log.write(kDebug, "SAP: Found in Network List");
    }
    noteOutcome(outcome, item, shownName);
}

void SapAgent::noteOutcome(const SapServerTable::Outcome& outcome, const SapPacket& item,
                           const char* shownName) {
    using Result = SapServerTable::Result;
    switch (outcome.result) {
        case Result::NotInList:
            log.write(kDebug, "SAP: Server Not in List");
            return;
        case Result::Removed:
            log.write(kDebug, "SAP: Removed Server from List");
            return;
        case Result::Updated:
            log.write(kDebug, "SAP: Update Server Record");
            return;
        case Result::RefusedOtherNode:
            noteRefused(*outcome.standing, item, shownName);
            return;
        case Result::IgnoredNotPinned:
            if (pinnedNote.due(passSecond)) {
                log.write(kWarning, "SAP: Ignored %s at %s from %s: not the pinned host", shownName,
                          AddressText(item.serverAddress).text, AddressText(item.peer, false).text);
            }
            return;
        case Result::Full:
            if (tableFullNote.due(passSecond)) {
                log.write(kWarning, "SAP: Server table full (%d records), not adding %s",
                          kMaxServers, shownName);
            }
            return;
        case Result::Added:
        case Result::AddedConflict:
            break;
    }
    log.write(kDebug, "SAP: Added Server to List");
    if (outcome.evicted && evictedNote.due(passSecond)) {
        char dropped[kSapPrintableSize];
        sapPrintableName(outcome.evicted->name, dropped);
        log.write(kWarning, "SAP: Server table full (%d records), dropped %s, the longest silent",
                  kMaxServers, dropped);
    }
    if (outcome.standing && conflictNote.due(passSecond)) {
        log.write(kWarning, "SAP: Conflict: %s also announced at %s from %s; keeping %s", shownName,
                  AddressText(item.serverAddress).text, AddressText(item.peer, false).text,
                  AddressText(outcome.standing->address).text);
    }
}

// Honest routers relay a server that another one told us of too, so only
// a withdrawal is worth a warning; a refresh from elsewhere is a debug line.
void SapAgent::noteRefused(const SapServerTable::Record& standing, const SapPacket& item,
                           const char* shownName) {
    AddressText at(item.serverAddress);
    AddressText from(item.peer, false);
    AddressText heardFrom(standing.heardFrom, false);
    if (item.hops != kSapHopsDown) {
        log.write(kDebug, "SAP: Ignored Update for %s at %s from %s, heard from %s", shownName,
                  at.text, from.text, heardFrom.text);
    } else if (refusedNote.due(passSecond)) {
        log.write(kWarning, "SAP: Ignored Server Down for %s at %s from %s, heard from %s",
                  shownName, at.text, from.text, heardFrom.text);
    }
}

void SapAgent::periodic(uint32_t now) {
    if (now == lastRun) {
        return;
    }
    lastRun = now;
    uint64_t changes = networkChanges();
    bool removed = false;
    {
        MutexLock hold(tableLock);
        if (changes != seenChanges) {
            seenChanges = changes;
            speakUpAtOnce();
        }
        removed = ageServers(now);
        announceAll(now);
        sendQueries();
    }
    // Keeps the screen's count true when servers age out between items.
    if (removed) {
        publishServers();
    }
    if (report.registered) {
        report.registered(announced);
    }
}

uint64_t SapAgent::networkChanges() {
    std::shared_ptr<IpxNetwork> network = ProcessNetwork::current();
    return network ? network->memberChanges() : 0;
}

// A node new to the network (or a hub that restarted and took us back)
// has heard none of the announcements of the last minute: without this a
// host taken back by a restarted hub stayed unknown to it for up to a
// minute, and every call meanwhile was "down". At most once a second, however
// many join, so a flood of registrations is not answered with a flood.
void SapAgent::speakUpAtOnce() {
    for (SapServerRecord& ad : advertisements) {
        if (ad.time != kWithdrawn) {
            ad.time = 0;
        }
    }
    for (const SapServerRecord& wantedType : wanted) {
        bool queued = std::any_of(queries.begin(), queries.end(), [&](const SapServerRecord& q) {
            return q.address.socket == wantedType.address.socket;
        });
        if (!queued) {
            queries.push_back(wantedType);
        }
    }
}

bool SapAgent::ageServers(uint32_t now) {
    return servers.age(now, [this](const SapServerTable::Record& record) {
        char shown[kSapPrintableSize];
        sapPrintableName(record.name, shown);
        log.write(kDebug, "SAP: Server %s assumed down, removed", shown);
    });
}

void SapAgent::announceAll(uint32_t now) {
    for (auto it = advertisements.begin(); it != advertisements.end();) {
        const char* name = reinterpret_cast<const char*>(it->name);
        if (it->time == kWithdrawn) {
            log.write(kDebug, "SAP: Sending Server Down for %s", name);
            refreshOwnAddress(*it);
            announce(*it, kSapGeneralResponse, kSapHopsDown);
            announced = false;
            it = advertisements.erase(it);
            continue;
        }
        // Without an address of our own (a tunnel client still registering)
        // nobody could reach what we announce; it stays due until we have one.
        if (now - it->time > kAnnounceEvery && refreshOwnAddress(*it)) {
            log.write(kDebug, "SAP: Sending Server Up for %s [%04X]", name, it->address.socket);
            announce(*it, kSapGeneralResponse, 1);
            it->time = now;
            announced = true;
        }
        ++it;
    }
}

// Each query is sent once and then forgotten. Servers that answer arrive through handleResponse
// and become visible to findServer.
void SapAgent::sendQueries() {
    for (const SapServerRecord& query : queries) {
        log.write(kDebug, "SAP: Sending Server Query for 0x%04X", query.address.socket);
        SapPacket item;
        item.operation = kSapNearestQuery;
        item.serviceType = query.address.socket;
        setBroadcastPeer(&item);
        endpoint->writePacket(item);
    }
    queries.clear();
}

// The address an advertisement carries is read at each announcement, not
// once when it was added: a tunnel client learns its address only when its
// hub answers, and again after the hub has restarted. False while it is
// still all zeros.
bool SapAgent::refreshOwnAddress(SapServerRecord& ad) {
    if (endpoint != nullptr && endpoint->ipxSocket() != nullptr) {
        // Only network and node are passed, because the socket field holds the service type and
        // must survive.
        endpoint->ipxSocket()->getOwnAddress(ad.address.network, ad.address.node);
    }
    static const uint8_t zeroNode[6] = {};
    // The node alone decides: a network of zeros with a real node still counts as an address.
    return std::memcmp(ad.address.node, zeroNode, 6) != 0;
}

// Callers pass 1 hop for a service that is up and kSapHopsDown for one that is going away. If the
// send queue is full the item is dropped, and a live service is next announced at its regular
// turn.
void SapAgent::announce(const SapServerRecord& ad, uint16_t operation, uint16_t hops) {
    SapPacket item;
    item.operation = operation;
    item.serviceType = ad.address.socket;
    std::memcpy(item.serverName, ad.name, kSapNameSize);
    item.serverAddress = ad.address;
    item.hops = hops;
    setBroadcastPeer(&item);
    endpoint->writePacket(item);
}

bool SapAgent::findServer(const char* name, IpxAddress* address) {
    MutexLock hold(tableLock);
    return servers.find(name, address);
}

void SapAgent::watchServer(const char* name, const IpxAddress* pinned) {
    MutexLock hold(tableLock);
    servers.watch(name);
    if (pinned != nullptr) {
        servers.pin(*pinned);
    }
}

void SapAgent::repinServer(const IpxAddress* pinned) {
    size_t dropped = 0;
    {
        MutexLock hold(tableLock);
        dropped = servers.repin(pinned ? std::optional<IpxAddress>(*pinned) : std::nullopt);
    }
    if (dropped > 0) {
        log.write(kWarning, "SAP: %zu record(s) of the host outside the new pin dropped", dropped);
    }
}

void SapAgent::connectFailed(const IpxAddress& address) {
    MutexLock hold(tableLock);
    if (servers.setAside(address)) {
        log.write(kWarning, "SAP: No answer from the server at %s, set aside",
                  AddressText(address).text);
    }
}

void SapAgent::addAdvertisement(const char* name, uint16_t serviceType) {
    SapServerRecord record;
    std::strncpy(reinterpret_cast<char*>(record.name), name, kSapNameSize - 1);
    if (endpoint != nullptr && endpoint->ipxSocket() != nullptr) {
        endpoint->ipxSocket()->getOwnAddress(record.address.network, record.address.node);
    }
    record.address.socket = serviceType;
    record.time = 0;
    {
        MutexLock hold(tableLock);
        advertisements.push_back(record);
    }
    wakeup.signal();
}

void SapAgent::withdrawAdvertisement(const char* name, uint16_t serviceType) {
    MutexLock hold(tableLock);
    for (SapServerRecord& ad : advertisements) {
        if (std::strcmp(reinterpret_cast<const char*>(ad.name), name) == 0 &&
            ad.address.socket == serviceType) {
            ad.time = kWithdrawn;
            wakeup.signal();
            return;
        }
    }
}

void SapAgent::addQuery(uint16_t serviceType) {
    SapServerRecord record;
    record.address.socket = serviceType;
    {
        MutexLock hold(tableLock);
        queries.push_back(record);
        bool known = std::any_of(wanted.begin(), wanted.end(), [&](const SapServerRecord& w) {
            return w.address.socket == serviceType;
        });
        if (!known) {
            wanted.push_back(record);
        }
    }
    wakeup.signal();
}

// Advertisements should be withdrawn before this call: one that is still live never leaves the
// list, and the wait then runs its full 1,000 rounds, about 10 seconds. The worker has to keep
// running meanwhile, as it does the sending.
void SapAgent::shutdown() {
    log.write(kInfo, "SAP: Server shutdown()");
    for (int round = 0; round < kDrainRounds && outputPending(); ++round) {
        log.write(kDebug, "SAP: Server waiting for output");
        std::this_thread::sleep_for(kDrainPause);
    }
    stopWorker();
    if (endpoint != nullptr) {
        endpoint->closeSocket();
        delete endpoint;
        endpoint = nullptr;
    }
}

// The list is checked before the send queue. The worker queues a Server Down before it erases the
// record, all under tableLock, so an empty list means that datagram is already counted in
// pendingOutput; the other order could miss it.
bool SapAgent::outputPending() {
    bool ads = false;
    {
        MutexLock hold(tableLock);
        ads = !advertisements.empty();
    }
    return ads || (endpoint != nullptr && endpoint->pendingOutput() > 0);
}

// The count and the list of servers for whoever shows them, copied out of
// the table first: the table's lock is never held while theirs is taken.
// Each was heard when, on the calendar clock the status page counts ages
// against; the table keeps the program's clock.
void SapAgent::publishServers() {
    SapReport::Server shown[SapReport::kServersShown];
    int count = 0;
    int64_t wallNow = static_cast<int64_t>(std::time(nullptr));
    {
        MutexLock hold(tableLock);
        count = static_cast<int>(servers.size());
        int kept = std::min(count, SapReport::kServersShown);
        for (int i = 0; i < kept; ++i) {
            const SapServerTable::Record& record = servers.all()[static_cast<size_t>(i)];
            char printable[kSapPrintableSize];
            sapPrintableName(record.name, printable);
            // Cut to what is shown, as the last-heard name is.
            size_t length = std::min(std::strlen(printable), sizeof shown[i].name - 1);
            std::memcpy(shown[i].name, printable, length);
            shown[i].name[length] = '\0';
            std::memcpy(shown[i].network, record.address.network, 4);
            std::memcpy(shown[i].node, record.address.node, 6);
            shown[i].socket = record.address.socket;
            shown[i].hops = record.hops;
            shown[i].heardAt = wallNow - static_cast<int64_t>(passSecond - record.time);
        }
    }
    if (report.serverCount) {
        report.serverCount(count);
    }
    if (report.servers) {
        report.servers(shown, count);
    }
}

int SapAgent::serverCount() {
    MutexLock hold(tableLock);
    return static_cast<int>(servers.size());
}

void SapAgent::stopWorker() {
    if (worker == nullptr) {
        return;
    }
    stopFlag.set(true);
    wakeup.signal();
    // The worker holds workerLock for its whole loop; joining as well makes
    // sure it has left this object before the caller frees anything.
    workerLock.lock();
    workerLock.unlock();
    worker->join();
    Thread::destroy(worker);
    worker = nullptr;
}
