#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "ipx/CirxPacket.h"
#include "ipx/InboundOrder.h"
#include "ipx/RetransmitTimer.h"

// The gateway's side of one CIRX circuit, as a protocol and nothing else:
// datagrams and the time in, packets to send and bytes for the caller out.
// No socket, no thread and no clock of its own; Circuit drives it.
//
// Only this side opens circuits: a connection request, the host's accept
// with a line number (0 = busy), then DATA both ways, each acknowledged.
// Outgoing DATA is stop-and-wait and waits for the host's clear-to-send; an
// outstanding DATA whose ACK does not come is sent again, the same bytes
// under the same number. Incoming DATA is delivered only in order (see
// InboundOrder); an older one is acknowledged again and dropped.
//
// One lost datagram must not hold a call: the request goes again until an
// answer comes or the connect timer runs out, and the control that
// confirms the accept goes again until the host shows it has it. A host
// that says nothing at all for kHostSilence while we wait on it is taken
// as gone.
class CirxLink {
  public:
    using Time = RetransmitTimer::Time;

    enum class State : uint8_t {
        Connecting,  // opened; the request waits for the host's answer
        Connected,   // the host gave a line
        Refused,     // the host answered busy
        Ended,       // a control without the connected bit
        Failed,      // the network failed, or no answer came in time
        Closed,      // closed from our side
    };

    // The circuit number of packets after the end.
    static constexpr uint8_t kFinished = 255;

    // A connection request with no answer for this long ends the circuit
    // with the down notice: a host that died without a word stays in the
    // SAP table for minutes, and its callers would otherwise wait in
    // silence for as long as they stay on. A live host answers within a
    // round trip, and a lost datagram costs a repeat, so 30 s is only ever
    // reached by a dead one.
    static constexpr std::chrono::milliseconds kConnectTimeout{30000};
    // How long the host may stay silent while our DATA or our confirming
    // control waits on it. Its ACK comes within a round trip and its own
    // resends within seconds, so a minute of nothing means a host that
    // stopped or died; without the limit the resends back off for ever
    // and the caller waits in silence with the line held.
    static constexpr std::chrono::milliseconds kHostSilence{60000};
    // The first wait for an answer before the request goes again; each
    // repeat waits twice as long as the one before, so a slow host gets
    // its time and a lost datagram costs a second, not the whole timer.
    static constexpr std::chrono::milliseconds kRequestAgain{1000};
    // Likewise for the control after the accept, and the longest wait
    // between its repeats: the host confirms it within a round trip.
    static constexpr std::chrono::milliseconds kControlAgain{500};
    static constexpr std::chrono::milliseconds kControlCeiling{4000};

    // What one step gives: packets for the host, back to back in sending
    // order; bytes and notices for the caller; the sequence numbers for the
    // operator's screen. Cleared by its user, reused to save allocations.
    struct Output {
        struct Shown {
            bool sent;  // a DATA queued for the host (else one received)
            uint8_t line;
            uint16_t sequence;
        };
        std::vector<uint8_t> packets;
        std::vector<uint8_t> delivered;
        std::vector<Shown> shown;
        // A connection accept or a host disconnect came: the line's display
        // is to be refreshed.
        bool changed = false;

        void clear();
    };

    // `connectTimeout`: how long a connection request waits for its answer;
    // `hostSilence`: how long the host may say nothing while we wait on it.
    explicit CirxLink(std::chrono::milliseconds connectTimeout,
                      std::chrono::milliseconds hostSilence = kHostSilence);

    State state() const { return current; }
    // Connecting or Connected: the circuit carries, or will, a call.
    bool isActive() const { return current == State::Connecting || current == State::Connected; }
    // The number outgoing control and DATA packets carry and incoming DATA
    // must carry: 0 until the accept, the line then, 255 once finished.
    uint8_t circuit() const;
    // The host's line number for display: 0 until an accept gives one.
    uint8_t line() const { return lineNumber; }
    bool wasRefusedBusy() const { return refusedBusy; }
    bool gaveUpConnecting() const { return gaveUp; }
    // The host went silent during the call (see kHostSilence).
    bool hostStoppedAnswering() const { return silentHost; }
    // Nothing awaits an ACK and the host said it may receive DATA.
    bool canSendData() const { return clearToSend && !awaitingAck; }

    void requestConnection(const char* name, Time now, Output& out);
    // Every packet of one datagram from the host.
    void receive(const uint8_t* datagram, int count, Time now, Output& out);
    // The timers: the answer to the request and its repeats, the repeats of
    // the control after the accept, the ACK for the outstanding DATA, the
    // host's silence. Gives the time of the next deadline (Time::max() for
    // none).
    Time tick(Time now, Output& out);
    // One DATA of at most kMaxData bytes. False when it was not sent.
    bool sendData(const uint8_t* data, int size, Time now, Output& out);
    void sendControl(uint8_t control, uint8_t ack, Output& out);
    // The network under the circuit failed.
    void fail();
    // Closed from our side: nothing is handled or sent any more.
    void close() { current = State::Closed; }

  private:
    void handle(const CirxPacket& packet, Time now, Output& out);
    void onAccept(const CirxPacket& packet, Time now, Output& out);
    void onAck(const CirxPacket& packet, Time now);
    void onControl(const CirxPacket& packet, Output& out);
    void onData(const CirxPacket& packet, Output& out);
    void onOtherLine(uint8_t lineGiven, Output& out);
    bool fromGivenBack(const CirxPacket& packet) const;
    void sendAck(uint8_t circuitByte, uint16_t acked, Output& out);
    void sendControlOn(uint8_t circuitByte, uint8_t control, uint8_t ack, Output& out);
    void resendData(Time now, Output& out);
    Time connectTimerStep(Time now, Output& out);
    Time controlStep(Time now, Output& out);
    Time retransmitStep(Time now, Output& out);
    Time silenceStep(Time now, Output& out);
    bool waitingOnHost() const;
    void deliverText(Output& out, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void finish(State how);

    std::chrono::milliseconds connectTimeout;
    std::chrono::milliseconds hostSilence;
    State current = State::Connecting;
    uint8_t number = 0;
    uint8_t lineNumber = 0;
    bool refusedBusy = false;
    bool gaveUp = false;
    bool silentHost = false;
    uint16_t connectSeq = 1;
    uint16_t controlSeq = 1;
    uint16_t dataSeq = 1;
    bool clearToSend = true;
    bool awaitingAck = false;
    uint16_t awaitedSeq = 0;
    bool connectPending = false;
    Time connectDeadline{};
    // The request as it went out, sent again with the same bytes and number.
    std::vector<uint8_t> request;
    Time requestAgainAt{};
    std::chrono::milliseconds requestWait{kRequestAgain};
    // The control that confirms the accept, until the host shows it has it.
    std::array<uint8_t, CirxPacket::kHeaderSize + 2> confirm{};
    bool confirmPending = false;
    Time confirmAgainAt{};
    std::chrono::milliseconds confirmWait{kControlAgain};
    // Since when the host has said nothing while we wait on it.
    Time quietSince{};
    // Lines the host gave to a repeat of our request, handed back: what it
    // sends on them is not this call's.
    std::array<bool, 256> givenBack{};

    // The outstanding DATA as it went out, for sending it again.
    std::array<uint8_t, CirxPacket::kHeaderSize + CirxPacket::kMaxData> outstanding{};
    int outstandingSize = 0;
    RetransmitTimer retransmit;
    InboundOrder inbound;
};
