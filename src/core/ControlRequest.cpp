/*
 * Turns one line of text into a ControlRequest, with each failure reported in its error text
 * rather than thrown. parse splits the line into words, then tries hangup, "drain --cancel" and
 * the verbs without arguments in turn; what is left is an unknown command.
 */
#include "core/ControlRequest.h"

#include <charconv>
#include <vector>

namespace {

// The words are views into `text`, so they must not outlive the characters it refers to.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        size_t end = text.find_first_of(" \t", start);
        end = end == std::string_view::npos ? text.size() : end;
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

ControlRequest invalid(std::string error) {
    ControlRequest request;
    request.error = std::move(error);
    return request;
}

ControlRequest of(ControlRequest::Command command, int line = 0) {
    ControlRequest request;
    request.command = command;
    request.line = line;
    return request;
}

// Decimal digits only, 1 to 65535: a host has far fewer lines, and the
// gateway answers for a line nobody is on.
ControlRequest hangup(const std::vector<std::string_view>& words) {
    if (words.size() != 2) {
        return invalid("usage: hangup LINE");
    }
    std::string_view digits = words[1];
    int line = 0;
    auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
    // Each test catches something else: "x" or an overflowing number fails to convert, "12x" stops
    // before the end, and "-5" converts but is below 1.
    if (failed != std::errc() || end != digits.data() + digits.size() || line < 1 || line > 65535) {
        return invalid("hangup: \"" + std::string(digits) + "\" is not a line number");
    }
    return of(ControlRequest::Command::Hangup, line);
}

}  // namespace

ControlRequest ControlRequest::parse(std::string_view text) {
    // A line ended by CR LF and cut at the LF still carries the CR, which would otherwise become
    // part of the last word.
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    std::vector<std::string_view> words = wordsOf(text);
    if (words.empty()) {
        return invalid("no command");
    }
    std::string_view verb = words[0];
    if (verb == "hangup") {
        return hangup(words);
    }
    // Any other word after drain falls through to the table below, which answers that drain takes
    // no argument.
    if (verb == "drain" && words.size() == 2 && words[1] == "--cancel") {
        return of(Command::DrainCancel);
    }
    struct Plain {
        std::string_view verb;
        Command command;
    };
    for (Plain p : {Plain{"who", Command::Who}, Plain{"drain", Command::Drain},
                    Plain{"reload", Command::Reload}, Plain{"status", Command::Status}}) {
        if (verb == p.verb) {
            return words.size() == 1 ? of(p.command)
                                     : invalid(std::string(verb) + " takes no argument");
        }
    }
    // Only printable ASCII goes back, so junk can't garble a terminal.
    std::string shown;
    // At most 32 characters are echoed, which bounds the answer's length. Bytes above 127 become
    // '?' whether char is signed or not: as negative values they fail the first test, as positive
    // ones the second.
    for (char c : verb.substr(0, 32)) {
        shown += c > ' ' && c < 127 ? c : '?';
    }
    return invalid("unknown command \"" + shown + "\"");
}
