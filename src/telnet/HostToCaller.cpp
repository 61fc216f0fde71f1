#include "telnet/HostToCaller.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "ipx/Circuit.h"
#include "telnet/Caller.h"

int HostToCaller::move(Circuit& circuit, Caller& caller, bool everything) {
    int room = everything ? INT_MAX : caller.outputRoom();
    if (room <= 0) {
        return 0;
    }
    int n;
    bool wake = false;
    {
        std::lock_guard hold(circuit.inputLock());
        ByteQueue& input = circuit.input();
        n = std::min(input.size(), room);
        if (n > 0) {
            wake = caller.queueOutput(input.readPtr(), n);
            input.consume(n);
        }
    }
    // The wake-ups go after the circuit's lock is let go: the worker takes
    // it for the host's next DATA, which must not wait for a system call.
    if (n > 0) {
        if (wake) {
            caller.wakeForOutput();
        }
        circuit.inputTaken();
    }
    return n;
}
