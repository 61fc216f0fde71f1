/*
 * Turns the command line into a HostOptions, one argument at a time from left to right. Switches
 * without a value are tried first; whatever remains must be followed by a value, which is checked
 * before the next argument is read. The first argument refused ends the parse with a message in
 * error, but what earlier ones set stays in out, so out is of use only after true.
 */
#include "HostOptions.h"

#include <cstdlib>
#include <cstring>

namespace {

// "HOST:PORT" with a port of 0..65535.
bool splitHostPort(const std::string& text, NetworkSettings& out) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return false;
    }
    char* end = nullptr;
    long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    // A stop before the end of the text means something other than a number, and a value too large
    // for long comes back as its limit and falls to the range check. What passes fits uint16_t.
    if (*end != '\0' || port < 0 || port > 65535) {
        return false;
    }
    out.host = text.substr(0, colon);
    out.port = static_cast<uint16_t>(port);
    return true;
}

// Looks the argument up in a table that pairs a switch with the member it sets, so a new switch
// needs one more row. False leaves b as it was, and parse tries the argument as something else.
bool setFlag(const std::string& arg, HostBehaviour& b) {
    struct Flag {
        const char* name;
        bool HostBehaviour::*field;
    };
    static const Flag flags[] = {
        {"--never-ack", &HostBehaviour::neverAck},
        {"--nack-data", &HostBehaviour::nackData},
        {"--no-clear-to-send", &HostBehaviour::withholdClearToSend},
        {"--ignore-disconnect", &HostBehaviour::ignoreDisconnect},
        {"--malformed", &HostBehaviour::malformed},
        {"--silent", &HostBehaviour::silent},
    };
    for (const Flag& f : flags) {
        if (arg == f.name) {
            b.*f.field = true;
            return true;
        }
    }
    return false;
}

}  // namespace

const char* HostOptions::usage() {
    return "usage: zelbhost [--hub HOST:PORT | --serve-hub IP:PORT | --ethernet IF]\n"
           "                [--framing auto|EthernetII|802.3|802.2|SNAP] [--network HEX8]\n"
           "                [--lines N] [--name NAME] [--log FILE] [--never-ack] [--nack-data] "
           "[--no-clear-to-send]\n"
           "                [--ignore-disconnect] [--malformed] [--silent]\n"
           "       zelbhost --help | --version\n";
}

bool HostOptions::parse(int argc, char** argv, HostOptions& out, std::string& error) {
    out.network.mode = NetworkSettings::Mode::Client;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (setFlag(arg, out.behaviour)) {
            continue;
        }
        // Parsing goes on after these, so a bad argument later in the line still makes parse fail.
        if (arg == "--help" || arg == "--version") {
            (arg == "--help" ? out.help : out.version) = true;
            continue;
        }
        // Everything from here on takes a value. An argument in last place is refused before its
        // name is looked at, which is why the message leaves both causes open.
        if (!hasValue) {
            error = "unknown option or missing value: " + arg;
            return false;
        }
        std::string value = argv[++i];
        if (arg == "--hub" || arg == "--serve-hub") {
            out.network.mode =
                arg == "--hub" ? NetworkSettings::Mode::Client : NetworkSettings::Mode::Hub;
            // The last of --hub, --serve-hub and --ethernet decides: no
            // Ethernet is left over to be bridged by accident.
            out.network.interfaceName.clear();
            if (!splitHostPort(value, out.network)) {
                error = "expected HOST:PORT after " + arg + ": " + value;
                return false;
            }
        } else if (arg == "--ethernet") {
            out.network.mode = NetworkSettings::Mode::Ethernet;
            out.network.interfaceName = value;
        } else if (arg == "--framing") {
            if (!NetworkSettings::parseFraming(value.c_str(), out.network.framing)) {
                error = "--framing takes auto, EthernetII, 802.3, 802.2 or SNAP: " + value;
                return false;
            }
        } else if (arg == "--network") {
            if (!NetworkSettings::parseNetwork(value.c_str(), out.network.network)) {
                error = "--network takes eight hexadecimal digits: " + value;
                return false;
            }
            out.network.networkSet = true;
        } else if (arg == "--lines") {
            out.lines = std::atoi(value.c_str());
            // atoi gives 0 for text that does not start with a number, and the lower bound refuses
            // it.
            if (out.lines < 1 || out.lines > kMaxLines) {
                error = "--lines takes 1 to 254: " + value;
                return false;
            }
        } else if (arg == "--name") {
            // The gateway compares at most 47 characters of a SAP name.
            if (value.empty() || value.size() > 47) {
                error = "--name takes 1 to 47 characters";
                return false;
            }
            out.name = value;
        } else if (arg == "--log") {
            out.logFile = value;
        } else {
            error = "unknown option: " + arg;
            return false;
        }
    }
    return true;
}
