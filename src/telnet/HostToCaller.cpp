#include "telnet/HostToCaller.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "ipx/Circuit.h"
#include "telnet/TelnetConnection.h"

int HostToCaller::move(Circuit& circuit, TelnetConnection& telnet, bool everything) {
    int room = everything ? INT_MAX : telnet.outputRoom();
    if (room <= 0) {
        return 0;
    }
    std::lock_guard hold(circuit.inputLock());
    ByteQueue& input = circuit.input();
    int n = std::min(input.size(), room);
    if (n > 0) {
        telnet.write(input.readPtr(), n);
        input.consume(n);
        circuit.inputTaken();
    }
    return n;
}
