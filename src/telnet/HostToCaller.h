#pragma once

class Caller;
class Circuit;

// The host's bytes on their way to the caller: out of the circuit's input
// queue, into the connection's output queue in its door's encoding (0xFF
// doubled for telnet). The circuit's input lock is taken before the
// connection's output lock (which queueOutput takes), never the other way round; nothing else takes
// both. Neither is held while a thread is woken.
class HostToCaller {
  public:
    // Moves what the connection has room for, or, with `everything`, all
    // the circuit holds (its last words before the caller is closed, a
    // bounded amount). Returns the bytes moved; the rest waits in the
    // circuit, whose worker is told when room was made.
    static int move(Circuit& circuit, Caller& caller, bool everything);
};
