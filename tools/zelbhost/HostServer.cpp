/*
 * Shares one socket among a fixed number of lines. pass takes in what has arrived, and
 * handleDatagram cuts it into packets: connect requests go to onRequest, which finds the caller a
 * line, the others to the circuit that find knows by the sender's address. Then the circuits are
 * pumped for what they may send, and finished ones are dropped. Circuits only fill lists of
 * datagrams; sendAll puts them on the socket.
 */
#include "HostServer.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <chrono>

#include "AddressText.h"
#include "core/Clock.h"
#include "core/Trace.h"
#include "sap/SapPacket.h"

HostServer::HostServer(const HostOptions& hostOptions)
    : options(hostOptions), lines(static_cast<size_t>(hostOptions.lines)) {}

int HostServer::open() {
    return socket.open(kSocket);
}

bool HostServer::hasAddress() {
    uint8_t network[4];
    uint8_t node[6];
    socket.getOwnAddress(network, node);
    static const uint8_t none[6] = {};
    return std::memcmp(node, none, 6) != 0;
}

bool HostServer::pass() {
    bool busy = false;
    // A bounded number, so that a node flooding the socket cannot keep the
    // lines from being served or the host from stopping.
    for (int i = 0; i < kReceivesPerPass; ++i) {
        IpxAddress from;
        int n = socket.receive(receiveArea, kReceiveSize, &from);
        if (n <= 0) {
            break;
        }
        busy = true;
        handleDatagram(from, receiveArea, n);
    }
    // Read after the receive loop, so that an ACK that was waiting is handled before the circuit's
    // resend timer is judged.
    HostCircuit::Time now = Clock::now();
    for (auto& circuit : lines) {
        if (circuit) {
            std::vector<Datagram> out;
            circuit->pump(now, out);
            // Has to come before sendAll, which empties out.
            busy = busy || !out.empty();
            sendAll(circuit->peer(), out);
        }
    }
    // Comes last, because a circuit that finishes in pump may have left a datagram, and its peer
    // address is needed to send it.
    dropFinished();
    return busy;
}

HostCircuit::Time HostServer::nextDeadline() const {
    HostCircuit::Time due = HostCircuit::Time::max();
    for (const auto& circuit : lines) {
        if (circuit) {
            due = std::min(due, circuit->nextDeadline());
        }
    }
    return due;
}

void HostServer::close() {
    for (auto& circuit : lines) {
        if (circuit) {
            std::vector<Datagram> out;
            // The disconnect must be sent before the circuit and the socket go; no answer is
            // waited for.
            circuit->hangUpNow(out);
            sendAll(circuit->peer(), out);
            circuit.reset();
        }
    }
    socket.close();
}

int HostServer::linesInUse() const {
    int n = 0;
    for (const auto& circuit : lines) {
        n += circuit ? 1 : 0;
    }
    return n;
}

void HostServer::handleDatagram(const IpxAddress& from, const uint8_t* bytes, int count) {
    CirxPacket packet;
    int used;
    while ((used = cirxNextPacket(bytes, count, &packet)) > 0) {
        bytes += used;
        count -= used;
        if (packet.type == CirxPacket::kConnectRequest) {
            onRequest(from, packet);
            continue;
        }
        // Looked up again for every packet: one before it in the same datagram may have finished
        // the circuit or replaced it.
        HostCircuit* circuit = find(from);
        if (circuit == nullptr) {
            traceStray(from, packet);
            continue;
        }
        std::vector<Datagram> out;
        circuit->handle(packet, Clock::now(), out);
        sendAll(from, out);
    }
}

// Packets for circuits that have no line: the first few of every second
// are traced, the rest only counted, so a flood cannot fill the disk.
void HostServer::traceStray(const IpxAddress& from, const CirxPacket& packet) {
    time_t now = time(nullptr);
    // With 25 strays in one second, ten are traced and 15 counted; the line that reports the 15 is
    // written when the first stray of a later second arrives.
    if (now != strayTraceSecond) {
        if (strayUntraced > 0) {
            trace("ZELB-RECV: %d more packets for circuits that have no line\n", strayUntraced);
        }
        strayTraceSecond = now;
        strayTraced = 0;
        strayUntraced = 0;
    }
    if (strayTraced++ < kStrayTracesPerSecond) {
        trace("ZELB-RECV: packet of type %d from %s, which has no line\n", packet.type,
              addressText(from).c_str());
    } else {
        strayUntraced++;
    }
}

void HostServer::onRequest(const IpxAddress& from, const CirxPacket& packet) {
    const char* name = reinterpret_cast<const char*>(packet.payload);
    // The name need not end in a NUL, so the search stops at the payload's length. The full name
    // is compared below; the padded copy serves the trace only.
    size_t length = strnlen(name, static_cast<size_t>(packet.length));
    std::string wanted(name, length);
    uint8_t padded[kSapNameSize] = {};
    std::memcpy(padded, name, std::min<size_t>(length, kSapNameSize));
    char shown[kSapPrintableSize];
    sapPrintableName(padded, shown);
    trace("ZELB-RECV: Seq: %d, Connection Request from %s for %s\n", packet.sequence,
          addressText(from).c_str(), shown);
    if (options.behaviour.silent || wanted != options.name) {
        return;
    }
    std::vector<Datagram> out;
    HostCircuit* circuit = find(from);
    HostCircuit::Time now = Clock::now();
    if (circuit != nullptr && circuit->isConnected() &&
        !circuit->isRepeatOfRequest(packet.sequence, now)) {
        // Not a repeat: the gateway confirmed that call long ago, so it has
        // started again and opened a new circuit that happens to have the
        // old one's address. The old call is over.
        trace("ZELB: Line %d freed: a new call from %s\n", circuit->line(),
              addressText(from).c_str());
        // The slot owns the circuit, so the pointer is dead after this and has to be cleared; the
        // code below then picks a line as for a new caller.
        lines[static_cast<size_t>(circuit->line() - 1)].reset();
        circuit = nullptr;
    }
    if (circuit == nullptr) {
        int line = freeLine();
        if (line == 0) {
            trace("ZELB: All %d lines busy, refusing %s\n", options.lines,
                  addressText(from).c_str());
            out.emplace_back(11);
            cirxAccept(out[0].data(), 11, busySeq++, 0, packet.sequence);
            sendAll(from, out);
            return;
        }
        // The narrowing to uint8_t loses nothing, because the options allow at most 254 lines.
        lines[static_cast<size_t>(line - 1)] =
            std::make_unique<HostCircuit>(from, static_cast<uint8_t>(line), options.behaviour);
        circuit = lines[static_cast<size_t>(line - 1)].get();
        trace("ZELB: Line %d connected to %s\n", line, addressText(from).c_str());
    }
    circuit->accept(packet.sequence, now, out);
    sendAll(from, out);
}

HostCircuit* HostServer::find(const IpxAddress& from) {
    for (auto& circuit : lines) {
        // A finished circuit keeps its slot until dropFinished but must not take packets: a new
        // request from the same address gets a line of its own.
        if (circuit && !circuit->finished() && circuit->peer() == from) {
            return circuit.get();
        }
    }
    return nullptr;
}

int HostServer::freeLine() const {
    for (size_t i = 0; i < lines.size(); i++) {
        if (!lines[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

void HostServer::sendAll(const IpxAddress& to, std::vector<Datagram>& datagrams) {
    // send takes no address, so the peer set here decides where the whole list goes. A failed send
    // is traced and not tried again here.
    socket.setPeer(to.network, to.node, to.socket);
    for (const Datagram& d : datagrams) {
        if (socket.send(d.data(), static_cast<int>(d.size())) <= 0) {
            trace("ZELB: send to %s failed\n", addressText(to).c_str());
        }
    }
    datagrams.clear();
}

void HostServer::dropFinished() {
    for (auto& circuit : lines) {
        if (circuit && circuit->finished()) {
            circuit.reset();
        }
    }
}
