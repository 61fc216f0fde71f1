#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ipxnet/IpxAddress.h"
#include "sap/SapPacket.h"

// The servers heard in SAP responses, and the rules that keep a node from
// taking over a server it does not own. SAP carries no proof of who is
// speaking, but no honest node withdraws or moves a server that another
// node told us of, so:
//  - a record keeps the node it was heard from (the server's own node, or
//    the router that relayed it); only that node, or the server itself,
//    may refresh or withdraw it;
//  - a second server of a name already known is kept, but the first one
//    is used for as long as it answers;
//  - a record whose host gave no answer to a connection request is set
//    aside, so that the next caller goes to the other record of the name;
//  - with a pinned host, announcements of the watched name at any other
//    address are ignored;
//  - a full table makes room by dropping its longest-silent record, never
//    one of the watched name for another name.
// No I/O, no lock and no clock of its own: the agent holds its lock, hands
// in the time and logs what each call reports.
class SapServerTable {
  public:
    // Well above the few dozen servers of one network, so that a node
    // announcing ever-new names cannot grow the table without end.
    static constexpr size_t kMaxServers = 1024;
    // A server silent for more than this many seconds is taken as gone:
    // three missed broadcasts of a server that announces once a minute.
    static constexpr uint32_t kServerTimeout = 180;

    struct Record {
        uint8_t name[kSapNameSize] = {};
        IpxAddress address;
        // Network and node of the datagram's sender (its socket unused).
        IpxAddress heardFrom;
        uint32_t time = 0;
        // As last heard; shown on the status page.
        uint16_t hops = 0;
        bool setAside = false;
    };

    enum class Result {
        Added,
        Updated,
        Removed,
        NotInList,
        // A refresh or a withdrawal from a node the record was not heard from.
        RefusedOtherNode,
        // Added, though another record of the name is in use.
        AddedConflict,
        // The watched name at an address other than the pinned one.
        IgnoredNotPinned,
        // Full, and nothing that may make room for it.
        Full,
    };
    struct Outcome {
        Result result = Result::NotInList;
        // A record of this name and address was in the table.
        bool found = false;
        // Added: the record that was dropped to make room.
        std::optional<Record> evicted;
        // RefusedOtherNode, AddedConflict: the record that stands.
        std::optional<Record> standing;
    };

    // The name the gateway looks for (at most 47 characters).
    void watch(const char* name);
    void pin(const IpxAddress& host);
    // A pin changed while running: records of the watched name at another
    // address go at once, so that no caller is put through to a host the
    // new pin excludes. None: any address counts again. How many went.
    size_t repin(const std::optional<IpxAddress>& host);

    // One response entry from `sender` (network and node of the datagram).
    Outcome heard(const SapPacket& entry, const IpxAddress& sender, uint32_t now);
    // The oldest record of that name not set aside.
    bool find(const char* name, IpxAddress* address) const;
    // Every record at that address (network, node and socket); true if any.
    bool setAside(const IpxAddress& address);
    // Removes every record silent for more than kServerTimeout, telling
    // `removed` of each first.
    template <typename OnRemoved>
    bool age(uint32_t now, OnRemoved removed);

    size_t size() const { return records.size(); }
    const std::vector<Record>& all() const { return records; }

  private:
    bool isWatched(const uint8_t* name) const;
    bool mayChange(const Record& record, const IpxAddress& sender) const;
    const Record* inUse(const uint8_t* name) const;
    bool makeRoom(const uint8_t* forName, std::optional<Record>& evicted);
    Outcome add(const SapPacket& entry, const IpxAddress& sender, uint32_t now);

    std::vector<Record> records;  // oldest first
    uint8_t watched[kSapNameSize] = {};
    std::optional<IpxAddress> pinned;
};

template <typename OnRemoved>
bool SapServerTable::age(uint32_t now, OnRemoved removed) {
    size_t before = records.size();
    for (auto it = records.begin(); it != records.end();) {
        // Unsigned: a clock set back makes every record count as old.
        if (now - it->time > kServerTimeout) {
            removed(*it);
            it = records.erase(it);
        } else {
            ++it;
        }
    }
    return records.size() != before;
}
