#include "HostCircuit.h"

#include <algorithm>
#include <cstdio>

#include "AddressText.h"
#include "core/Trace.h"

namespace {

constexpr uint16_t kNackReason = 1;  // "not taken": the only reason this host gives
// How much sent output the buffer keeps before it moves the rest down; and
// only once the sent part is the larger, so that a burst of megabytes is
// moved down a few times, not once per 64 KiB sent.
constexpr size_t kCompactAfter = 64 * 1024;
// A line takes no more of the gateway's bytes while this much of its output
// waits; the DATA that brought them is acknowledged once all are taken, so a
// gateway that asks for more than it reads is held back, not our memory.
constexpr size_t kOutputCeiling = LineSession::kMaxBurst;

// Appends one packet, encoded by `encode` into at most `room` bytes.
template <typename Encode>
void append(Datagram& d, int room, Encode encode) {
    size_t at = d.size();
    d.resize(at + static_cast<size_t>(room));
    int n = encode(d.data() + at, room);
    d.resize(at + static_cast<size_t>(n > 0 ? n : 0));
}

// Packets that no gateway should choke on: an ACK one byte too long, a type
// nobody knows, and a packet whose length runs past the datagram.
void appendMalformed(Datagram& d, uint8_t line) {
    const uint8_t junk[5] = {0, 1, 0, 0, 0};
    append(d, 13, [&](uint8_t* o, int r) { return cirxEncode(o, r, 1, 2, line, junk, 5); });
    append(d, 8, [&](uint8_t* o, int r) { return cirxEncode(o, r, 1, 9, line, nullptr, 0); });
    const uint8_t truncated[10] = {0x01, 0x00, 0, 1, CirxPacket::kData, line, 0, 0, 'x', 'y'};
    d.insert(d.end(), truncated, truncated + sizeof truncated);
}

}  // namespace

HostCircuit::HostCircuit(const IpxAddress& peer, uint8_t line, const HostBehaviour& how,
                         std::chrono::milliseconds silence)
    : peerAddress(peer), lineNumber(line), behaviour(how), gatewaySilence(silence), session(line) {}

// The gateway sends its request again, under the same number, until it has
// an answer or its connect timer runs out: a request within that time that
// carries the first one's number is the same call, even once the gateway
// has confirmed it (the repeat and the confirmation may cross). A new
// circuit after a restart of the gateway numbers from 1 as well, so time
// tells the two apart.
bool HostCircuit::isRepeatOfRequest(uint16_t requestSeq, Time now) const {
    return requested && requestSeq == firstRequestSeq &&
           now - firstRequestAt < CirxLink::kConnectTimeout;
}

void HostCircuit::accept(uint16_t requestSeq, Time now, std::vector<Datagram>& out) {
    if (!requested) {
        requested = true;
        firstRequestSeq = requestSeq;
        firstRequestAt = now;
    }
    trace("ZELB-SEND: Line: %d, Seq: %d, Connection Accept for %d\n", lineNumber, acceptSeq,
          requestSeq);
    Datagram d;
    append(d, 11,
           [&](uint8_t* o, int r) { return cirxAccept(o, r, acceptSeq, lineNumber, requestSeq); });
    acceptSeq++;
    out.push_back(std::move(d));
}

void HostCircuit::handle(const CirxPacket& packet, Time now, std::vector<Datagram>& out) {
    if (done) {
        return;
    }
    quietSince = now;
    switch (packet.type) {
        case CirxPacket::kAck:
            onAck(packet, now);
            break;
        case CirxPacket::kControl:
            onControl(packet, out);
            break;
        case CirxPacket::kData:
            onData(packet, out);
            break;
        default:
            trace("ZELB-RECV: Line: %d, packet of type %d ignored\n", lineNumber, packet.type);
            break;
    }
}

void HostCircuit::onAck(const CirxPacket& packet, Time now) {
    uint16_t acked, word;
    if (!cirxReadAck(packet, &acked, &word)) {
        trace("ZELB-RECV: Line: %d, bad ACK packet\n", lineNumber);
        return;
    }
    trace("ZELB-RECV: Line: %d, ACK for %d, control %04X\n", lineNumber, acked, word);
    // In 16-bit serial order, so that a late ACK from before a wrap-around
    // never passes for the one awaited.
    if (awaitingAck && static_cast<int16_t>(static_cast<uint16_t>(acked - awaitedSeq)) >= 0) {
        awaitingAck = false;
        retransmit.acknowledged(now);
    }
    peerClearToSend = (word & 0x8000) != 0;
}

void HostCircuit::onControl(const CirxPacket& packet, std::vector<Datagram>& out) {
    uint8_t control, ack;
    if (!cirxReadControl(packet, &control, &ack)) {
        trace("ZELB-RECV: Line: %d, bad Control packet\n", lineNumber);
        return;
    }
    trace("ZELB-RECV: Line: %d, Seq: %d, Circuit Control %02X, ACK: %02X\n", lineNumber,
          packet.sequence, control, ack);
    peerClearToSend = (control & CirxPacket::kClearToSend) != 0;
    if ((control & CirxPacket::kConnected) != 0) {
        if (ack != 0) {
            return;
        }
        sendControl(ourControl(control), 1, out);
        if (!connected) {
            // The gateway has taken the accept: say hello, and say that we
            // are connected and clear to send in a control of our own.
            connected = true;
            output += session.banner();
            hold(earlyInput);
            earlyInput.clear();
            takeHeldInput(out);
            sendControl(ourControl(CirxPacket::kClearToSend | CirxPacket::kConnected), 0, out);
        }
        return;
    }
    if (behaviour.ignoreDisconnect) {
        trace("ZELB: Line %d ignores the disconnect\n", lineNumber);
        return;
    }
    if (ack == 0) {
        sendControl(0, 1, out);
    }
    trace("ZELB: Line %d disconnected by caller\n", lineNumber);
    done = true;
}

void HostCircuit::onData(const CirxPacket& packet, std::vector<Datagram>& out) {
    // A caller who types before our accept reaches the gateway: the gateway
    // sends that DATA on circuit 0 and waits for its ACK before any more.
    bool early = packet.circuit == 0 && !connected;
    if (!early && packet.circuit != lineNumber) {
        trace("ZELB-RECV: Line: %d, DATA for circuit %d dropped\n", lineNumber, packet.circuit);
        return;
    }
    trace("ZELB-RECV: Line: %d, Seq: %d, Data, Size: %d\n", lineNumber, packet.sequence,
          packet.length);
    if (takenBefore(packet, early, out)) {
        return;
    }
    if (ackOwed) {
        // A gateway waits for the ACK before its next DATA; this one did not.
        trace("ZELB-RECV: Line: %d, DATA %d dropped: DATA %d is still being taken\n", lineNumber,
              packet.sequence, heldSeq);
        return;
    }
    Datagram d;
    if (behaviour.nackData) {
        trace("ZELB-SEND: Line: %d, Seq: %d, NACK for %d\n", lineNumber, ackSeq, packet.sequence);
        append(d, 12, [&](uint8_t* o, int r) {
            return cirxNack(o, r, ackSeq, lineNumber, packet.sequence, kNackReason);
        });
        ackSeq++;
        out.push_back(std::move(d));
        return;
    }
    (early ? inboundEarly : inbound).delivered(packet.sequence);
    if (early) {
        takeEarlyInput(packet, out);
        return;
    }
    hold(std::string(reinterpret_cast<const char*>(packet.payload),
                     static_cast<size_t>(packet.length)));
    oweAck(packet.sequence);
    takeHeldInput(out);
}

// A repeat of a DATA already handed to the line: the gateway did not have
// our ACK, or the network doubled its datagram. Acknowledged again, unless
// the line is still taking it (its ACK comes once it has).
bool HostCircuit::takenBefore(const CirxPacket& packet, bool early, std::vector<Datagram>& out) {
    InboundOrder::Verdict verdict = (early ? inboundEarly : inbound).judge(packet.sequence);
    if (verdict == InboundOrder::Verdict::Ahead) {
        // Never sent by a gateway that waits for our ACKs: not taken, and
        // not acknowledged, or the gateway would take it for delivered.
        trace("ZELB-RECV: Line: %d, Seq: %d, out of order, dropped\n", lineNumber, packet.sequence);
        return true;
    }
    if (verdict == InboundOrder::Verdict::Next) {
        return false;
    }
    bool stillTaking = ackOwed && packet.sequence == heldSeq;
    trace("ZELB-RECV: Line: %d, Seq: %d, a repeat, %s\n", lineNumber, packet.sequence,
          stillTaking ? "still being taken" : "acknowledged again");
    if (!stillTaking && !behaviour.neverAck && !behaviour.nackData) {
        sendAck(packet.sequence, out);
    }
    return true;
}

// Kept until the gateway has taken the accept, so that the banner comes
// first; acknowledged at once, so that the gateway goes on sending, until
// the limit: the DATA that passes it is acknowledged once the line has
// taken it, and the gateway waits for that.
void HostCircuit::takeEarlyInput(const CirxPacket& packet, std::vector<Datagram>& out) {
    earlyInput.append(reinterpret_cast<const char*>(packet.payload),
                      static_cast<size_t>(packet.length));
    if (earlyInput.size() > kEarlyInputLimit) {
        oweAck(packet.sequence);
    } else if (!behaviour.neverAck) {
        sendAck(packet.sequence, out);
    }
}

// Bytes for the line behind those it has not taken yet.
void HostCircuit::hold(const std::string& bytes) {
    heldInput.erase(0, heldTaken);
    heldTaken = 0;
    heldInput += bytes;
}

void HostCircuit::oweAck(uint16_t sequence) {
    heldSeq = sequence;
    ackOwed = true;
}

// The DATA whose bytes were held is acknowledged once the line has taken
// them all (or hangs up).
void HostCircuit::takeHeldInput(std::vector<Datagram>& out) {
    while (heldTaken < heldInput.size() && output.size() - outputStart < kOutputCeiling &&
           !session.wantsHangUp()) {
        const auto* rest = reinterpret_cast<const uint8_t*>(heldInput.data()) + heldTaken;
        int left = static_cast<int>(heldInput.size() - heldTaken);
        heldTaken +=
            static_cast<size_t>(session.feed(rest, left, output, outputStart + kOutputCeiling));
    }
    if (heldTaken < heldInput.size() && !session.wantsHangUp()) {
        return;
    }
    heldInput.clear();
    heldTaken = 0;
    if (ackOwed) {
        ackOwed = false;
        if (!behaviour.neverAck) {
            sendAck(heldSeq, out);
        }
    }
}

void HostCircuit::sendAck(uint16_t acked, std::vector<Datagram>& out) {
    trace("ZELB-SEND: Line: %d, Seq: %d, ACK for %d\n", lineNumber, ackSeq, acked);
    Datagram d;
    append(d, 12,
           [&](uint8_t* o, int r) { return cirxAck(o, r, ackSeq, lineNumber, acked, ackWord()); });
    ackSeq++;
    out.push_back(std::move(d));
}

void HostCircuit::pump(Time now, std::vector<Datagram>& out) {
    if (done || !connected || gatewayWentSilent(now, out)) {
        return;
    }
    takeHeldInput(out);
    if (awaitingAck) {
        // Not while the gateway says it may not take DATA: it says when it
        // may again.
        if (peerClearToSend && retransmit.due(now)) {
            resendData(now, out);
        }
        return;
    }
    if (outputStart < output.size()) {
        if (peerClearToSend) {
            sendData(now, out);
        }
        return;
    }
    if (session.wantsHangUp() && !ackOwed) {
        // The gateway answers with a disconnect of its own, which finds
        // this line already free.
        sendControl(0, 0, out);
        trace("ZELB: Line %d hung up\n", lineNumber);
        done = true;
    }
}

// The gateway died, or its network did: the line is freed, so that the
// next caller finds it. Our disconnect goes too, for a gateway that comes
// back.
bool HostCircuit::gatewayWentSilent(Time now, std::vector<Datagram>& out) {
    if (!awaitingAck || now - quietSince < gatewaySilence) {
        return false;
    }
    trace("ZELB: Line %d given up: nothing from the gateway for %lld s\n", lineNumber,
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::seconds>(now - quietSince).count()));
    sendControl(0, 0, out);
    gatewayGone = true;
    done = true;
    return true;
}

void HostCircuit::hangUpNow(std::vector<Datagram>& out) {
    if (done) {
        return;
    }
    sendControl(0, 0, out);
    trace("ZELB: Line %d hung up (host stopping)\n", lineNumber);
    done = true;
}

void HostCircuit::sendData(Time now, std::vector<Datagram>& out) {
    int n = static_cast<int>(std::min<size_t>(output.size() - outputStart, CirxPacket::kMaxData));
    const auto* bytes = reinterpret_cast<const uint8_t*>(output.data() + outputStart);
    trace("ZELB-SEND: Line: %d, Seq: %d, DATA, Size: %d\n", lineNumber, dataSeq, n);
    Datagram d;
    append(d, CirxPacket::kHeaderSize + n,
           [&](uint8_t* o, int r) { return cirxData(o, r, dataSeq, lineNumber, bytes, n); });
    if (behaviour.malformed) {
        appendMalformed(d, lineNumber);
    }
    outstanding = d;
    retransmit.sent(now);
    if (!awaitingAck) {
        // The silence that counts starts with the wait.
        quietSince = now;
    }
    out.push_back(std::move(d));
    awaitingAck = true;
    awaitedSeq = dataSeq++;
    outputStart += static_cast<size_t>(n);
    if (outputStart == output.size()) {
        output.clear();
        outputStart = 0;
    } else if (outputStart > kCompactAfter && outputStart > output.size() / 2) {
        output.erase(0, outputStart);
        outputStart = 0;
    }
}

// The same datagram, the same number and bytes.
void HostCircuit::resendData(Time now, std::vector<Datagram>& out) {
    CirxPacket packet;
    cirxNextPacket(outstanding.data(), static_cast<int>(outstanding.size()), &packet);
    trace("ZELB-SEND: Line: %d, Seq: %d, DATA again, Size: %d\n", lineNumber, packet.sequence,
          packet.length);
    out.push_back(outstanding);
    retransmit.resent(now);
}

void HostCircuit::sendControl(uint8_t control, uint8_t ack, std::vector<Datagram>& out) {
    trace("ZELB-SEND: Line: %d, Seq: %d, Circuit Control %02X, ACK: %02X\n", lineNumber, controlSeq,
          control, ack);
    Datagram d;
    append(d, 10, [&](uint8_t* o, int r) {
        return cirxControl(o, r, controlSeq, lineNumber, control, ack);
    });
    controlSeq++;
    out.push_back(std::move(d));
}

// A control byte as this host sends it: without clear-to-send when told to
// withhold it.
uint8_t HostCircuit::ourControl(uint8_t control) const {
    return behaviour.withholdClearToSend ? control & ~CirxPacket::kClearToSend : control;
}

uint16_t HostCircuit::ackWord() const {
    return static_cast<uint16_t>(ourControl(CirxPacket::kGatewayControl) << 8);
}
