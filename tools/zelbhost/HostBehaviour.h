#pragma once

// Ways in which the host emulator misbehaves on purpose, for tests.
struct HostBehaviour {
    bool neverAck = false;             // DATA from the gateway is taken, never acknowledged
    bool nackData = false;             // every DATA is refused with a NACK (reason 1)
    bool withholdClearToSend = false;  // ACKs and controls never carry clear-to-send
    bool ignoreDisconnect = false;     // a disconnect from the gateway is never answered
    bool malformed = false;            // every DATA datagram carries broken packets after it
    bool silent = false;               // connection requests are never answered
};
