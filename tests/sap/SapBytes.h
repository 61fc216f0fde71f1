#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ipxnet/IpxAddress.h"
#include "sap/SapPacket.h"

// Builders for SAP datagrams as the stack delivers them (IPX header first),
// for the tests that need more of them than a literal table shows well.
namespace sapbytes {

using Bytes = std::vector<uint8_t>;

inline void putWord(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline IpxAddress address(uint8_t lastNode, uint16_t socket, uint8_t network = 0x07) {
    IpxAddress a;
    a.network[3] = network;
    const uint8_t node[6] = {0x02, 0x00, 0x00, 0x00, 0x00, lastNode};
    std::memcpy(a.node, node, 6);
    a.socket = socket;
    return a;
}

// A response entry: service type, name (zero-padded to 48), address, hops.
inline Bytes entry(uint16_t type, const std::string& name, const IpxAddress& at, uint16_t hops) {
    Bytes e;
    putWord(e, type);
    Bytes padded(kSapNameSize, 0);
    std::memcpy(padded.data(), name.data(), name.size() < 48 ? name.size() : 48);
    e.insert(e.end(), padded.begin(), padded.end());
    e.insert(e.end(), at.network, at.network + 4);
    e.insert(e.end(), at.node, at.node + 6);
    putWord(e, at.socket);
    putWord(e, hops);
    return e;
}

// A datagram from `from` (network, node, socket) with the given SAP data;
// the header's length field is the true length unless `length` says other.
inline Bytes datagram(const IpxAddress& from, const Bytes& sapData, int length = -1) {
    Bytes d = {0xFF, 0xFF};
    putWord(d, static_cast<uint16_t>(length >= 0 ? length : 30 + sapData.size()));
    d.push_back(0x00);
    d.push_back(0x04);
    Bytes toAll = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x52};
    d.insert(d.end(), toAll.begin(), toAll.end());
    d.insert(d.end(), from.network, from.network + 4);
    d.insert(d.end(), from.node, from.node + 6);
    putWord(d, from.socket);
    d.insert(d.end(), sapData.begin(), sapData.end());
    return d;
}

inline Bytes query(uint16_t operation, uint16_t type) {
    Bytes q;
    putWord(q, operation);
    putWord(q, type);
    return q;
}

inline Bytes response(uint16_t operation, std::initializer_list<Bytes> entries) {
    Bytes r;
    // Room for all of it first: growing a two-byte vector by inserts makes
    // GCC 12 at -O3 see an out-of-bounds move that is not there.
    size_t size = 2;
    for (const Bytes& e : entries) {
        size += e.size();
    }
    r.reserve(size);
    putWord(r, operation);
    for (const Bytes& e : entries) {
        r.insert(r.end(), e.begin(), e.end());
    }
    return r;
}

}  // namespace sapbytes
