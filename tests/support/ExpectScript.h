#pragma once

#include <cstdint>
#include <string>

// An expect(1) script that drives Debian's telnet client against a port on
// 127.0.0.1. Each wait that times out exits with a status of its own (2 for
// the first, then 3, ...), so a failure says which step it was. Patterns
// and texts are given as Tcl string contents, escapes and all.
class ExpectScript {
  public:
    explicit ExpectScript(uint16_t port);
    // The same for another client: `command` is the spawn line's rest
    // ("ssh -tt -p 2222 guest@127.0.0.1").
    static ExpectScript spawning(const std::string& command);

    // Until the client shows this text exactly; no character is a wildcard
    // (a bracket still needs Tcl's escape, or it runs a command).
    ExpectScript& waitFor(const std::string& text);
    // The same with a Tcl regular expression.
    ExpectScript& waitForRegex(const std::string& pattern);
    ExpectScript& send(const std::string& text);
    // The whole script: it waits for the client to end and exits 0.
    std::string text() const;

  private:
    ExpectScript() = default;

    std::string body;
    int nextExit = 2;
};
