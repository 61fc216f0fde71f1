/*
 * Builds an expect script as one growing string: the spawn line comes first, chained waits and
 * sends append in call order, and text() returns a copy with the ending added.
 */
#include "support/ExpectScript.h"

ExpectScript::ExpectScript(uint16_t port)
    : body("set timeout 10\nspawn telnet 127.0.0.1 " + std::to_string(port) + "\n") {}

ExpectScript ExpectScript::spawning(const std::string& command) {
    ExpectScript script;
    script.body = "set timeout 10\nspawn " + command + "\n";
    return script;
}

ExpectScript& ExpectScript::waitFor(const std::string& text) {
    // Exact, not a glob: as a glob, [done] is met by any one of its letters.
    body += "expect {\n  -ex \"" + text + "\" {}\n  timeout { exit " + std::to_string(nextExit++) +
            " }\n}\n";
    return *this;
}

ExpectScript& ExpectScript::waitForRegex(const std::string& pattern) {
    // Draws its status from the same counter as waitFor: after one waitFor (2), this exits 3.
    body += "expect {\n  -re \"" + pattern + "\" {}\n  timeout { exit " +
            std::to_string(nextExit++) + " }\n}\n";
    return *this;
}

ExpectScript& ExpectScript::send(const std::string& text) {
    body += "send \"" + text + "\"\n";
    return *this;
}

std::string ExpectScript::text() const {
    return body + "expect eof\nexit 0\n";
}
