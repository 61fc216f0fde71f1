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

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

void CirxLink::Output::clear() {
    packets.clear();
    delivered.clear();
    shown.clear();
    changed = false;
}

CirxLink::CirxLink(std::chrono::milliseconds timeout, std::chrono::milliseconds silence)
    : connectTimeout(timeout), hostSilence(silence) {}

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
    confirmPending = false;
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
    request.clear();
    if (appendPacket(out.packets, size, [&](uint8_t* o, int room) {
            return cirxConnectRequest(o, room, seq, name);
        })) {
        connectSeq++;
        request.assign(out.packets.end() - size, out.packets.end());
    }
    // Also when the request could not be built: the caller must not wait
    // for an answer to a request that never left either.
    connectPending = current == State::Connecting;
    connectDeadline = now + connectTimeout;
    requestWait = kRequestAgain;
    requestAgainAt = now + requestWait;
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
    sendControlOn(circuit(), control, ack, out);
}

void CirxLink::sendControlOn(uint8_t circuitByte, uint8_t control, uint8_t ack, Output& out) {
    trace("CIRX-SEND: Circuit: %d, Seq: %d, Circuit Control %02X, ACK: %02X\n", circuitByte,
          controlSeq, control, ack);
    uint16_t seq = controlSeq;
    if (appendPacket(out.packets, 10, [&](uint8_t* o, int room) {
            return cirxControl(o, room, seq, circuitByte, control, ack);
        })) {
        controlSeq++;
    }
}

// The operator's screen shows the number this DATA was given even when it
// found no room: the next one goes under the same number.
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
    bool waitBegins = !awaitingAck;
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
        if (waitBegins) {
            // A caller silent for an hour and a host with nothing to say
            // are a quiet call, not a dead host: the silence that counts
            // starts with the wait.
            quietSince = now;
        }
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
    Time silence = silenceStep(now, out);
    Time connect = connectTimerStep(now, out);
    Time control = controlStep(now, out);
    Time resend = retransmitStep(now, out);
    return std::min({silence, connect, control, resend});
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
        if (now >= requestAgainAt && !request.empty()) {
            trace("CIRX-SEND: Circuit: 0, Seq: %d, Connection Request again\n",
                  get16(request.data() + 2));
            out.packets.insert(out.packets.end(), request.begin(), request.end());
            requestWait *= 2;
            requestAgainAt = now + requestWait;
        }
        // A repeat that could only come with the deadline is not sent.
        return requestAgainAt < connectDeadline && !request.empty() ? requestAgainAt
                                                                    : connectDeadline;
    }
    connectPending = false;
    gaveUp = true;
    deliverText(out, "\r\nZELB is currently down.  Please try back later.\r\n");
    finish(State::Failed);
    return Time::max();
}

// The host shows that it has our control by confirming it, or by sending
// anything at all on the line (see handle).
CirxLink::Time CirxLink::controlStep(Time now, Output& out) {
    if (!confirmPending || current != State::Connected) {
        return Time::max();
    }
    if (now >= confirmAgainAt) {
        trace("CIRX-SEND: Circuit: %d, Seq: %d, Circuit Control %02X again\n", number,
              get16(confirm.data() + 2), confirm[8]);
        out.packets.insert(out.packets.end(), confirm.begin(), confirm.end());
        confirmWait = std::min(confirmWait * 2, kControlCeiling);
        confirmAgainAt = now + confirmWait;
    }
    return confirmAgainAt;
}

// Our DATA or our confirming control waits for the host's answer.
bool CirxLink::waitingOnHost() const {
    return current == State::Connected && (awaitingAck || confirmPending);
}

// A host that stopped (killed, frozen, its network gone) never answers
// again: the call is given up as one whose host is down, and the line is
// told so, for a host that comes back.
CirxLink::Time CirxLink::silenceStep(Time now, Output& out) {
    if (!waitingOnHost()) {
        return Time::max();
    }
    Time limit = quietSince + hostSilence;
    if (now < limit) {
        return limit;
    }
    trace("CIRX: Line %d: nothing from the host for %lld s, giving up\n", number,
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::seconds>(now - quietSince).count()));
    silentHost = true;
    deliverText(out, "\r\nZELB is currently down.  Please try back later.\r\n");
    sendControl(0, 0, out);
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
    // Any datagram of the host's shows it alive, one that answers nothing
    // of ours included: a host that holds us back still speaks.
    quietSince = now;
    CirxPacket packet;
    int used;
    while (current != State::Closed && (used = cirxNextPacket(bytes, count, &packet)) > 0) {
        handle(packet, now, out);
        bytes += used;
        count -= used;
    }
}

void CirxLink::handle(const CirxPacket& packet, Time now, Output& out) {
    if (packet.type != CirxPacket::kConnectAccept) {
        if (fromGivenBack(packet)) {
            trace("CIRX-RECV: Circuit: %d, Seq: %d, for a line given back, ignored\n",
                  packet.circuit, packet.sequence);
            return;
        }
        if (confirmPending && packet.circuit == number) {
            confirmPending = false;
        }
    }
    switch (packet.type) {
        case CirxPacket::kConnectRequest:
            // This side accepts no circuits.
            trace("CIRX-RECV: Circuit: %d, Got Connection request!\n", packet.circuit);
            break;
        case CirxPacket::kConnectAccept:
            onAccept(packet, now, out);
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

void CirxLink::onAccept(const CirxPacket& packet, Time now, Output& out) {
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
    // A doubled datagram or a repeated request brings the accept for our
    // line again, and one may come after the end: neither changes anything
    // or tells the caller.
    if (current == State::Connected && lineGiven != number) {
        onOtherLine(lineGiven, out);
        return;
    }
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
    size_t at = out.packets.size();
    sendControl(CirxPacket::kGatewayControl, 0, out);
    if (out.packets.size() == at + confirm.size()) {
        std::copy(out.packets.begin() + static_cast<long>(at), out.packets.end(), confirm.begin());
        confirmPending = true;
        confirmWait = kControlAgain;
        confirmAgainAt = now + confirmWait;
    }
}

// A host that took a repeat of our request for a new call gave it a second
// line: that one goes back at once, so the host is not left holding a line
// for nobody. Busy answers to a repeat change nothing either: we hold ours.
void CirxLink::onOtherLine(uint8_t lineGiven, Output& out) {
    if (lineGiven == 0 || lineGiven == kFinished) {
        return;
    }
    trace("CIRX: Line %d given back: this call holds line %d\n", lineGiven, number);
    givenBack[lineGiven] = true;
    sendControlOn(lineGiven, 0, 0, out);
}

bool CirxLink::fromGivenBack(const CirxPacket& packet) const {
    return current == State::Connected && packet.circuit != number && givenBack[packet.circuit];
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
    switch (inbound.judge(packet.sequence)) {
        case InboundOrder::Verdict::Old:
            trace("CIRX-RECV: Circuit: %d, Seq: %d, a repeat, not delivered again\n",
                  packet.circuit, packet.sequence);
            sendAck(circuitByte, packet.sequence, out);
            return;
        case InboundOrder::Verdict::Ahead:
            // Unacknowledged: an ACK would tell the host that DATA we never
            // had arrived.
            trace("CIRX-RECV: Circuit: %d, Seq: %d, out of order, dropped\n", packet.circuit,
                  packet.sequence);
            return;
        case InboundOrder::Verdict::Next:
            break;
    }
    inbound.delivered(packet.sequence);
    out.delivered.insert(out.delivered.end(), packet.payload, packet.payload + packet.length);
    sendAck(circuitByte, packet.sequence, out);
    out.shown.push_back({false, circuitByte, packet.sequence});
}
