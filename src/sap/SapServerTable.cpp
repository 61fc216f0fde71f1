/*
 * Keeps the list of servers heard and decides, for each response entry, whether it adds,
 * refreshes, removes or leaves alone a record. heard() applies the pin first, then looks for a
 * record with the same name and address, and hands unknown servers to add(), which may call
 * makeRoom(). find() and inUse() take the first match that is not set aside, so the list's order
 * decides which server of a name is used; new records go to the end to keep it.
 */
#include "sap/SapServerTable.h"

#include <cstring>

void SapServerTable::watch(const char* name) {
    // Clearing all 48 bytes and copying at most 47 leaves a closing zero. An empty name leaves the
    // first byte zero, which isWatched takes as no name watched.
    std::memset(watched, 0, sizeof watched);
    std::strncpy(reinterpret_cast<char*>(watched), name, kSapNameSize - 1);
}

void SapServerTable::pin(const IpxAddress& host) {
    pinned = host;
}

size_t SapServerTable::repin(const std::optional<IpxAddress>& host) {
    pinned = host;
    if (!pinned) {
        return 0;
    }
    size_t before = records.size();
    std::erase_if(records, [this](const Record& r) {
        return isWatched(r.name) && !r.address.sameHost(*pinned);
    });
    return before - records.size();
}

bool SapServerTable::isWatched(const uint8_t* name) const {
    // Without the first test, an entry with an empty name would match an unset watched name.
    return watched[0] != 0 && sapNamesEqual(name, watched);
}

// The node that told us of it, or the server speaking for itself.
bool SapServerTable::mayChange(const Record& record, const IpxAddress& sender) const {
    return record.heardFrom.sameHost(sender) || record.address.sameHost(sender);
}

SapServerTable::Outcome SapServerTable::heard(const SapPacket& entry, const IpxAddress& sender,
                                              uint32_t now) {
    // Checked before the lookup, so an entry that fails the pin cannot refresh or withdraw a
    // record either.
    if (pinned && isWatched(entry.serverName) && !entry.serverAddress.sameHost(*pinned)) {
        return {Result::IgnoredNotPinned, false, {}, {}};
    }
    auto found = records.begin();
    while (found != records.end() && !(sapNamesEqual(found->name, entry.serverName) &&
                                       found->address == entry.serverAddress)) {
        ++found;
    }
    if (found == records.end()) {
        if (entry.hops == kSapHopsDown) {
            return {Result::NotInList, false, {}, {}};
        }
        return add(entry, sender, now);
    }
    // Tested before the hops, so it covers withdrawals as well as refreshes. The record's time
    // stays as it was, and it goes on ageing.
    if (!mayChange(*found, sender)) {
        return {Result::RefusedOtherNode, true, {}, *found};
    }
    if (entry.hops == kSapHopsDown) {
        records.erase(found);
        return {Result::Removed, true, {}, {}};
    }
    // The record keeps its place in the list, so one that was set aside regains its precedence in
    // find().
    found->time = now;
    found->hops = entry.hops;
    found->setAside = false;
    // Once the server itself speaks, it is the one to listen to.
    if (found->address.sameHost(sender)) {
        // From here on a relay that first told of the server no longer passes mayChange.
        found->heardFrom = sender;
    }
    return {Result::Updated, true, {}, {}};
}

SapServerTable::Outcome SapServerTable::add(const SapPacket& entry, const IpxAddress& sender,
                                            uint32_t now) {
    Outcome outcome{Result::Added, false, {}, {}};
    if (records.size() >= kMaxServers && !makeRoom(entry.serverName, outcome.evicted)) {
        outcome.result = Result::Full;
        return outcome;
    }
    // Looked up after makeRoom, so a record just evicted is not reported as a conflict.
    if (const Record* standing = inUse(entry.serverName)) {
        outcome.result = Result::AddedConflict;
        outcome.standing = *standing;
    }
    Record record;
    std::memcpy(record.name, entry.serverName, kSapNameSize);
    record.address = entry.serverAddress;
    record.heardFrom = sender;
    record.heardFrom.socket = 0;
    record.time = now;
    record.hops = entry.hops;
    records.push_back(record);
    return outcome;
}

const SapServerTable::Record* SapServerTable::inUse(const uint8_t* name) const {
    for (const Record& record : records) {
        if (!record.setAside && sapNamesEqual(record.name, name)) {
            return &record;
        }
    }
    return nullptr;
}

// The longest-silent record that may go: for another name, none of the
// watched name; for the watched name, any but the one callers now reach.
bool SapServerTable::makeRoom(const uint8_t* forName, std::optional<Record>& evicted) {
    bool forWatched = isWatched(forName);
    // Null when all records of the watched name are set aside; then any record may go for the
    // watched name.
    const Record* keep = inUse(watched);
    auto stalest = records.end();
    for (auto it = records.begin(); it != records.end(); ++it) {
        bool mayGo = forWatched ? &*it != keep : !isWatched(it->name);
        // On equal times the earlier record goes: with times 100, 40, 40 it is the second.
        if (mayGo && (stalest == records.end() || it->time < stalest->time)) {
            stalest = it;
        }
    }
    if (stalest == records.end()) {
        return false;
    }
    evicted = *stalest;
    records.erase(stalest);
    return true;
}

bool SapServerTable::find(const char* name, IpxAddress* address) const {
    for (const Record& record : records) {
        // The bound keeps the comparison inside a stored name that fills all 48 bytes without a
        // zero.
        if (!record.setAside &&
            std::strncmp(name, reinterpret_cast<const char*>(record.name), kSapNameSize) == 0) {
            *address = record.address;
            return true;
        }
    }
    return false;
}

bool SapServerTable::setAside(const IpxAddress& address) {
    bool any = false;
    for (Record& record : records) {
        if (record.address == address) {
            record.setAside = true;
            any = true;
        }
    }
    return any;
}
