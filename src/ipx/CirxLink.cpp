#include "ipx/CirxLink.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Trace.h"

namespace {

// Encodes one packet at the end of `packets`; false (nothing added) when
// the encoder refused it.
template <typename Encode>
bool appendPacket(std::vector<uint8_t>& packets, int size, Encode encode) {
    size_t at = packets.size();
    packets.resize(at + static_cast<size_t>(size));
    if (encode(packets.data() + at, size) != size) {
        packets.resize(at);
        return false;
    }
    return true;
}

// `acked` is `awaited` or later in 16-bit serial order, so that a late ACK
// from before a wrap-around never passes for the one awaited.
bool atOrAfter(uint16_t acked, uint16_t awaited) {
    return static_cast<int16_t>(static_cast<uint16_t>(acked - awaited)) >= 0;
}

}  // namespace

void CirxLink::Output::clear() {
    packets.clear();
    delivered.clear();
    shown.clear();
    changed = false;
}

CirxLink::CirxLink(std::chrono::milliseconds timeout) : connectTimeout(timeout) {}

uint8_t CirxLink::circuit() const {
    switch (current) {
        case State::Refused:
        case State::Ended:
        case State::Closed:
            return kFinished;
        default:
            return number;
    }
}

void CirxLink::finish(State how) {
    current = how;
    connectPending = false;
}

void CirxLink::fail() {
    if (isActive()) {
        finish(State::Failed);
    }
}

// ---- Sending ----------------------------------------------------------------

void CirxLink::requestConnection(const char* name, Time now, Output& out) {
    if (current == State::Closed) {
        return;
    }
    trace("CIRX-SEND: Circuit: 0, Seq: %d, Connection Request: %s\n", connectSeq, name);
    int size = CirxPacket::kHeaderSize + static_cast<int>(std::strlen(name)) + 1;
    uint16_t seq = connectSeq;
    if (appendPacket(out.packets, size, [&](uint8_t* o, int room) {
            return cirxConnectRequest(o, room, seq, name);
        })) {
        connectSeq++;
    }
    // Also when the request could not be built: the caller must not wait
    // for an answer to a request that never left either.
    connectPending = current == State::Connecting;
    connectDeadline = now + connectTimeout;
}

void CirxLink::sendAck(uint8_t circuitByte, uint16_t acked, Output& out) {
    uint16_t& counter = circuitByte != 0 ? controlSeq : connectSeq;
    uint16_t taken = counter++;
    trace("CIRX-SEND: Circuit: %d, Seq: %d, ACK for %d\n", circuitByte, taken, acked);
    appendPacket(out.packets, 12,
                 [&](uint8_t* o, int room) { return cirxGatewayAck(o, room, circuitByte, acked); });
}

void CirxLink::sendControl(uint8_t control, uint8_t ack, Output& out) {
    if (current == State::Closed) {
        return;
    }
    uint8_t circuitByte = circuit();
    trace("CIRX-SEND: Circuit: %d, Seq: %d, Circuit Control %02X, ACK: %02X\n", circuitByte,
          controlSeq, control, ack);
    uint16_t seq = controlSeq;
    if (appendPacket(out.packets, 10, [&](uint8_t* o, int room) {
            return cirxControl(o, room, seq, circuitByte, control, ack);
        })) {
        controlSeq++;
    }
}

// The operator's screen hears of the number either way, as it always has.
bool CirxLink::sendData(const uint8_t* data, int size, Time now, Output& out) {
    if (current == State::Closed) {
        return false;
    }
    uint8_t circuitByte = circuit();
    trace("CIRX-SEND: Circuit: %d, Seq: %d, DATA, Size: %d\n", circuitByte, dataSeq, size);
    if (size > CirxPacket::kMaxData) {
        trace("CIRX-SEND: Data packet too large\n");
        return false;
    }
    uint16_t seq = dataSeq;
    int packetSize = CirxPacket::kHeaderSize + size;
    bool sent = appendPacket(out.packets, packetSize, [&](uint8_t* o, int room) {
        return cirxData(o, room, seq, circuitByte, data, size);
    });
    if (sent) {
        awaitingAck = true;
        awaitedSeq = seq;
        dataSeq++;
        std::memcpy(outstanding.data(), out.packets.data() + out.packets.size() - packetSize,
                    static_cast<size_t>(packetSize));
        outstandingSize = packetSize;
        retransmit.sent(now);
    }
    out.shown.push_back({true, circuitByte, static_cast<uint16_t>(dataSeq - 1)});
    return sent;
}

void CirxLink::deliverText(Output& out, const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) {
        int length = std::min(n, static_cast<int>(sizeof text) - 1);
        out.delivered.insert(out.delivered.end(), text, text + length);
    }
}

// ---- Timers -----------------------------------------------------------------

CirxLink::Time CirxLink::tick(Time now, Output& out) {
    Time connect = connectTimerStep(now, out);
    Time resend = retransmitStep(now, out);
    return std::min(connect, resend);
}

// Connecting for too long: the host is taken as down and the circuit as
// Failed. Its number stays 0; the Gateway delivers the notice and closes
// the caller as for any circuit that is no longer active.
CirxLink::Time CirxLink::connectTimerStep(Time now, Output& out) {
    if (!connectPending) {
        return Time::max();
    }
    if (current != State::Connecting) {
        connectPending = false;  // answered, or ended
        return Time::max();
    }
    if (now < connectDeadline) {
        return connectDeadline;
    }
    connectPending = false;
    gaveUp = true;
    deliverText(out, "\r\nZELB is currently down.  Please try back later.\r\n");
    finish(State::Failed);
    return Time::max();
}

// Only while the call lasts and the host lets us send: after the end the
// host reads nothing more, and a host that said "not clear" says so again
// (with a datagram, which is news anyway) when it may take DATA again.
CirxLink::Time CirxLink::retransmitStep(Time now, Output& out) {
    if (!awaitingAck || !isActive() || !clearToSend || outstandingSize == 0) {
        return Time::max();
    }
    if (retransmit.due(now)) {
        resendData(now, out);
    }
    return retransmit.deadline();
}

void CirxLink::resendData(Time now, Output& out) {
    CirxPacket packet;
    cirxNextPacket(outstanding.data(), outstandingSize, &packet);
    trace("CIRX-SEND: Circuit: %d, Seq: %d, DATA again, Size: %d\n", packet.circuit,
          packet.sequence, packet.length);
    out.packets.insert(out.packets.end(), outstanding.begin(),
                       outstanding.begin() + outstandingSize);
    retransmit.resent(now);
}

// ---- Receiving --------------------------------------------------------------

void CirxLink::receive(const uint8_t* bytes, int count, Time now, Output& out) {
    CirxPacket packet;
    int used;
    while (current != State::Closed && (used = cirxNextPacket(bytes, count, &packet)) > 0) {
        handle(packet, now, out);
        bytes += used;
        count -= used;
    }
}

void CirxLink::handle(const CirxPacket& packet, Time now, Output& out) {
    switch (packet.type) {
        case CirxPacket::kConnectRequest:
            // This side accepts no circuits.
            trace("CIRX-RECV: Circuit: %d, Got Connection request!\n", packet.circuit);
            break;
        case CirxPacket::kConnectAccept:
            onAccept(packet, out);
            break;
        case CirxPacket::kAck:
            onAck(packet, now);
            break;
        case CirxPacket::kNack: {
            uint16_t refused, reason;
            if (!cirxReadNack(packet, &refused, &reason)) {
                trace("CIRX-RECV: bad NACK packet\n");
                break;
            }
            // Shown only: the DATA goes again when its time-out says so.
            trace("CIRX-RECV: Circuit: %d, Seq: %d, NACK for %d, reason %d\n", packet.circuit,
                  packet.sequence, refused, reason);
            break;
        }
        case CirxPacket::kControl:
            onControl(packet, out);
            break;
        case CirxPacket::kData:
            onData(packet, out);
            break;
        default:
            trace("CIRX-RECV: What kind of packet is this?\n");
            break;
    }
}

void CirxLink::onAccept(const CirxPacket& packet, Output& out) {
    uint8_t lineGiven;
    uint16_t response;
    if (!cirxReadAccept(packet, &lineGiven, &response)) {
        trace("CIRX-RECV: bad connection accept packet\n");
        return;
    }
    trace("CIRX-RECV: Circuit: %d, Seq: %d, Connection Accepted on %d, SeqResp: %d\n",
          packet.circuit, packet.sequence, lineGiven, response);
    // Acknowledged in any state, so that a host repeating its accept stops.
    sendAck(0, packet.sequence, out);
    // A doubled datagram brings the accept for our line again, and one may
    // come after the end: neither changes anything or tells the caller.
    bool repeat = current == State::Connected && lineGiven == number;
    if (repeat || !isActive()) {
        return;
    }
    out.changed = true;
    if (lineGiven == 0) {
        refusedBusy = true;
        finish(State::Refused);
        deliverText(out, "ZELB is currently busy, please call back again later.\r\n");
        return;
    }
    current = State::Connected;
    connectPending = false;
    number = lineGiven;
    lineNumber = lineGiven;
    dataSeq = 1;
    deliverText(out, "Connected to ZELB line %d\r\n", lineGiven);
    sendControl(CirxPacket::kGatewayControl, 0, out);
}

void CirxLink::onAck(const CirxPacket& packet, Time now) {
    uint16_t acked, word;
    if (!cirxReadAck(packet, &acked, &word)) {
        trace("CIRX-RECV: bad ACK packet\n");
        return;
    }
    if (awaitingAck && atOrAfter(acked, awaitedSeq)) {
        awaitingAck = false;
        retransmit.acknowledged(now);
    }
    clearToSend = (word & 0x8000) != 0;
    trace("CIRX-RECV: Circuit: %d, Seq: %d, ACK for %d, control %02X\n", packet.circuit,
          packet.sequence, acked, word);
}

void CirxLink::onControl(const CirxPacket& packet, Output& out) {
    uint8_t control, ack;
    if (!cirxReadControl(packet, &control, &ack)) {
        trace("CIRX-RECV: bad Control packet\n");
        return;
    }
    clearToSend = (control & CirxPacket::kClearToSend) != 0;
    if ((control & CirxPacket::kConnected) != 0) {
        if (ack == 0) {
            sendControl(control, 1, out);
        }
        return;
    }
    // The host's acknowledgement of our own disconnect ends the circuit too.
    out.changed = true;
    trace("CIRX: Disconnected Line %d\n", packet.circuit);
    sendControl(0, 0, out);
    finish(State::Ended);
}

void CirxLink::onData(const CirxPacket& packet, Output& out) {
    uint8_t circuitByte = circuit();
    if (packet.circuit != circuitByte) {
        trace("CIRX-RECV: dropped bad data packet\n");
        return;
    }
    trace("CIRX-RECV: Circuit: %d, Seq: %d, Data, Size: %d\n", packet.circuit, packet.sequence,
          packet.length);
    if (recent.isRepeat(packet.sequence, packet.payload, packet.length)) {
        // The host did not have our ACK, or the network doubled its datagram.
        trace("CIRX-RECV: Circuit: %d, Seq: %d, a repeat, not delivered again\n", packet.circuit,
              packet.sequence);
        sendAck(circuitByte, packet.sequence, out);
        return;
    }
    recent.delivered(packet.sequence, packet.payload, packet.length);
    out.delivered.insert(out.delivered.end(), packet.payload, packet.payload + packet.length);
    sendAck(circuitByte, packet.sequence, out);
    out.shown.push_back({false, circuitByte, packet.sequence});
}
