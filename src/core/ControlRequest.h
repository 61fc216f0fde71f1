#pragma once

#include <string>
#include <string_view>

// One line a control client sends (vantctl), parsed without I/O: the verb,
// its argument, or why it is not a request. Words are separated by blanks;
// the verbs are lower case, as vantctl sends them.
struct ControlRequest {
    enum class Command { Invalid, Who, Hangup, Drain, DrainCancel, Reload, Status };

    Command command = Command::Invalid;
    // Hangup: the host line, 1 and up.
    int line = 0;
    // Invalid: what to tell the client.
    std::string error;

    static ControlRequest parse(std::string_view text);
};
