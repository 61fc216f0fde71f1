#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "HostCircuit.h"
#include "HostOptions.h"
#include "ipx/IpxSocket.h"

// The host's CIRX socket and its lines. Gateways open circuits towards the
// socket number that the host advertises in SAP; each circuit is known by
// the gateway's full address (network, node and the circuit's own socket).
class HostServer {
  public:
    // The socket number the host listens on: the one its SAP entry names,
    // which carries the service type in the socket field.
    static constexpr uint16_t kSocket = 0x9191;

    explicit HostServer(const HostOptions& options);

    int open();
    // False until the network has given this node its address (a tunnel
    // client before its hub has answered).
    bool hasAddress();
    // One pass: everything that has arrived, then what each line may send.
    // True when anything came in or went out.
    bool pass();
    // The earliest of the lines' timers (Time::max() for none).
    HostCircuit::Time nextDeadline() const;
    // Readable once a datagram may have come since clearArrivals().
    int arrivalHandle() const { return socket.arrivalHandle(); }
    void clearArrivals() { socket.clearArrivals(); }
    // Hangs up every line and closes the socket.
    void close();
    int linesInUse() const;

  private:
    // The largest datagram taken in one receive.
    static constexpr int kReceiveSize = 16640;
    static constexpr int kReceivesPerPass = 64;
    static constexpr int kStrayTracesPerSecond = 10;

    void handleDatagram(const IpxAddress& from, const uint8_t* bytes, int count);
    void onRequest(const IpxAddress& from, const CirxPacket& packet);
    void traceStray(const IpxAddress& from, const CirxPacket& packet);
    HostCircuit* find(const IpxAddress& from);
    int freeLine() const;
    void sendAll(const IpxAddress& to, std::vector<Datagram>& datagrams);
    void dropFinished();

    HostOptions options;
    IpxSocket socket;
    // Index line - 1; empty while the line is free.
    std::vector<std::unique_ptr<HostCircuit>> lines;
    uint16_t busySeq = 1;
    time_t strayTraceSecond = 0;
    int strayTraced = 0;
    int strayUntraced = 0;
    uint8_t receiveArea[kReceiveSize];
};
