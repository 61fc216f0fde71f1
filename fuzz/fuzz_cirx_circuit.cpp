// Datagrams from the host (one record each) through a circuit's parser, with
// the Gateway's side between them: caller bytes packed into DATA, the
// caller's input drained. What the circuit queues for the host must stay a
// clean run of our own packet kinds, and its queues within their bounds.
#include <vector>

#include "Records.h"
#include "Require.h"
#include "console/StatusBoard.h"
#include "core/Mutex.h"
#include "ipx/Circuit.h"
#include "ipx/CirxPacket.h"

class CircuitFuzzAccess {
  public:
    explicit CircuitFuzzAccess(Circuit& c) : circuit(c) {}

    // What the worker does with one received datagram, the back-pressure
    // check first.
    void receive(const uint8_t* data, size_t size) {
        if (circuit.roomToReceive()) {
            circuit.parseDatagram(data, static_cast<int>(size));
        }
    }

    void packCallerBytes(int count) {
        std::vector<uint8_t> bytes(static_cast<size_t>(count), 0xFF);
        circuit.queueForHost(bytes.data(), count);
        circuit.dataStep();
    }

    // Takes everything queued for the host, as the worker's sends would.
    void drainSendQueue() {
        MutexLock hold(circuit.sendLock);
        ByteQueue& queue = *circuit.sendQueue;
        const uint8_t* at = queue.readPtr();
        int left = queue.size();
        CirxPacket packet;
        int used;
        while ((used = cirxNextPacket(at, left, &packet)) > 0) {
            FUZZ_REQUIRE(packet.type == CirxPacket::kConnectRequest ||
                         packet.type == CirxPacket::kAck || packet.type == CirxPacket::kControl ||
                         packet.type == CirxPacket::kData);
            FUZZ_REQUIRE(packet.length <= CirxPacket::kMaxData);
            at += used;
            left -= used;
        }
        FUZZ_REQUIRE(left == 0);
        queue.clear();
    }

    void drainInput() {
        MutexLock hold(circuit.inputLock());
        // One datagram may overshoot the limit: by its DATA, and by a notice of
        // under 32 bytes for each packet of at least 8.
        FUZZ_REQUIRE(circuit.input().size() <= Circuit::kInputLimit + 4 * Circuit::kReceiveSize);
        circuit.input().clear();
    }

  private:
    Circuit& circuit;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StatusBoard board;
    Circuit circuit(board);
    CircuitFuzzAccess access(circuit);
    Records records(data, size);
    const uint8_t* record;
    size_t length;
    while (records.next(&record, &length)) {
        access.receive(record, length);
        if (length % 2 == 1) {
            access.packCallerBytes(static_cast<int>(length) * 7);
        }
        access.drainSendQueue();
        if (length % 3 == 0) {
            access.drainInput();
        }
    }
    access.drainInput();
    return 0;
}
