#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostBehaviour.h"
#include "LineSession.h"
#include "ipx/CirxLink.h"
#include "ipx/CirxPacket.h"
#include "ipx/InboundOrder.h"
#include "ipx/RetransmitTimer.h"
#include "ipxnet/IpxAddress.h"

using Datagram = std::vector<uint8_t>;

// The host's side of one circuit, on one line: accepts it, acknowledges the
// gateway's DATA, sends the line's output stop-and-wait (one DATA of at most
// 512 bytes until its ACK, sent again when the ACK does not come), and ends
// it either way with circuit controls. The gateway's DATA reaches the line
// only in order (see InboundOrder); an older one is acknowledged again. A
// gateway that says nothing for a minute while our DATA waits on it is
// gone, and the line is freed.
// Pure: packets and the time in, datagrams for the gateway out.
class HostCircuit {
  public:
    using Time = RetransmitTimer::Time;

    // `gatewaySilence`: how long the gateway may say nothing while our DATA
    // waits for its ACK (the gateway's own limit for the host, by default).
    HostCircuit(const IpxAddress& peer, uint8_t line, const HostBehaviour& behaviour,
                std::chrono::milliseconds gatewaySilence = CirxLink::kHostSilence);

    const IpxAddress& peer() const { return peerAddress; }
    uint8_t line() const { return lineNumber; }
    bool finished() const { return done; }
    // The gateway went silent while our DATA waited, and the line was freed.
    bool gaveUp() const { return gatewayGone; }
    // The gateway has confirmed the accept with its control.
    bool isConnected() const { return connected; }
    // Output the gateway has not yet been sent.
    size_t pendingOutput() const { return output.size() - outputStart; }

    // The accept for the request numbered requestSeq (sent again for a repeat).
    void accept(uint16_t requestSeq, Time now, std::vector<Datagram>& out);
    // A request from this circuit's gateway that is its first one again:
    // the same number, within the gateway's wait for an answer.
    bool isRepeatOfRequest(uint16_t requestSeq, Time now) const;
    // One packet of the gateway's.
    void handle(const CirxPacket& packet, Time now, std::vector<Datagram>& out);
    // The next DATA when the gateway may take it, or the outstanding one
    // again when its ACK is overdue; the hang-up once the line has said its
    // last.
    void pump(Time now, std::vector<Datagram>& out);
    // When pump next has a timer to serve: the outstanding DATA's resend
    // (Time::max() for none, also while the gateway holds us back: it says
    // when we may send again).
    Time nextDeadline() const {
        if (done || !connected || !awaitingAck) {
            return Time::max();
        }
        Time limit = quietSince + gatewaySilence;
        return peerClearToSend ? std::min(retransmit.deadline(), limit) : limit;
    }
    // The host is stopping: the disconnect goes at once, output or not.
    void hangUpNow(std::vector<Datagram>& out);

  private:
    // Bytes a line keeps from before the accept; the gateway has the accept
    // a moment after its request, so a caller types little in that time.
    static constexpr size_t kEarlyInputLimit = 64 * 1024;

    void onAck(const CirxPacket& packet, Time now);
    void onControl(const CirxPacket& packet, std::vector<Datagram>& out);
    void onData(const CirxPacket& packet, std::vector<Datagram>& out);
    bool takenBefore(const CirxPacket& packet, bool early, std::vector<Datagram>& out);
    bool gatewayWentSilent(Time now, std::vector<Datagram>& out);
    void takeEarlyInput(const CirxPacket& packet, std::vector<Datagram>& out);
    void hold(const std::string& bytes);
    void oweAck(uint16_t sequence);
    void takeHeldInput(std::vector<Datagram>& out);
    void sendAck(uint16_t acked, std::vector<Datagram>& out);
    void sendControl(uint8_t control, uint8_t ack, std::vector<Datagram>& out);
    void sendData(Time now, std::vector<Datagram>& out);
    void resendData(Time now, std::vector<Datagram>& out);
    uint8_t ourControl(uint8_t control) const;
    uint16_t ackWord() const;

    IpxAddress peerAddress;
    uint8_t lineNumber;
    HostBehaviour behaviour;
    std::chrono::milliseconds gatewaySilence;
    // The request that opened the line, to know a repeat of it.
    uint16_t firstRequestSeq = 0;
    Time firstRequestAt{};
    bool requested = false;
    // Since when the gateway has said nothing while our DATA waits.
    Time quietSince{};
    bool gatewayGone = false;
    LineSession session;
    std::string output;
    size_t outputStart = 0;
    uint16_t acceptSeq = 1;
    uint16_t controlSeq = 1;
    uint16_t ackSeq = 1;
    uint16_t dataSeq = 1;
    bool connected = false;
    bool peerClearToSend = true;
    bool awaitingAck = false;
    uint16_t awaitedSeq = 0;
    bool done = false;
    // The gateway's bytes the line has not taken yet.
    std::string heldInput;
    size_t heldTaken = 0;
    // The DATA acknowledged once the held bytes are all taken.
    uint16_t heldSeq = 0;
    bool ackOwed = false;
    // DATA on circuit 0, sent before the gateway had our accept.
    std::string earlyInput;
    // Where the gateway's DATA stands, on circuit 0 and on the line: the
    // gateway numbers both from 1.
    InboundOrder inboundEarly;
    InboundOrder inbound;
    // The outstanding DATA as it went out.
    Datagram outstanding;
    RetransmitTimer retransmit;
};
