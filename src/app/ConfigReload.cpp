/*
 * Brings a changed configuration file into the running program and answers with the lines it
 * logged. start() keeps the text of the sections in use; run() parses the file again, lets
 * applyLive() check and apply what can change live, then has noteRestarts() warn about the rest.
 * The map `applied` ties the reloads together: it holds the settings in force, and a section is
 * acted on only where its new text differs. start() has to come before run(), which otherwise
 * reports an error and changes nothing.
 */
#include "app/ConfigReload.h"

#include <cerrno>
#include <cstring>

#include "config/Config.h"
#include "core/Log.h"
#include "core/Trace.h"
#include "sap/HostPin.h"
#include "sap/SapAgent.h"
#include "telnet/CallerPolicy.h"
#include "telnet/Gateway.h"

namespace {

constexpr int kError = 2;
constexpr int kWarning = 3;
constexpr int kInfo = 4;

// Elements only a restart applies, and what the log calls them. Every
// <Server> element is one section: the telnet listener is one of them.
struct RestartSection {
    // Both the element name given to sectionText() and the key in the Sections map.
    const char* section;
    const char* what;
};
constexpr RestartSection kRestartSections[] = {
    {"Server", "the telnet listener (Server)"},
    {"Ipx", "the IPX network (Ipx)"},
    {"Status", "the status listener (Status)"},
    {"Control", "the control socket (Control)"},
};

// The log's file name alone: its level changes live.
constexpr const char* kLogFile = "Log File";

}  // namespace

void ConfigReload::start(const char* configPath, const Config& initial) {
    path = configPath;
    applied = sectionsOf(initial);
}

// Every key is filled on each call, because applyLive() and noteRestarts() look them up with at(),
// which throws on a missing one. A section added to their checks has to be added here too.
ConfigReload::Sections ConfigReload::sectionsOf(const Config& config) {
    Sections out;
    for (const char* section : {"Callers", "Host", "Trace"}) {
        out[section] = config.sectionText(section);
    }
    for (const RestartSection& r : kRestartSections) {
        out[r.section] = config.sectionText(r.section);
    }
    Config::LogSettings settings = config.getLogSettings();
    // The log's two settings get a key each, as one needs a restart and the other does not. The
    // keys contain a space, which no XML element name can, so they never clash with a section.
    out[kLogFile] = settings.file;
    out["Log Level"] = std::to_string(settings.level);
    return out;
}

std::vector<std::string> ConfigReload::run() {
    said.clear();
    if (path == nullptr) {
        say(kError, "Reload: no configuration was read at start-up; nothing changed");
        return said;
    }
    Config next;
    std::string error;
    if (next.parse(path, error) != 0) {
        // Each entry of `said` is passed on as one line, so a parse error of several lines is
        // joined into one.
        for (char& c : error) {
            c = c == '\n' ? ' ' : c;
        }
        say(kError, std::string("Reload: ") + error + "; nothing changed");
        return said;
    }
    Sections now = sectionsOf(next);
    say(kInfo, std::string("Reload: read ") + path);
    if (!applyLive(next, now)) {
        return said;
    }
    noteRestarts(now);
    // The "read" line is already there, so a size of 1 means that neither step had anything to
    // say.
    if (said.size() == 1) {
        say(kInfo, "Reload: nothing to change");
    }
    return said;
}

// Everything is checked before anything is applied, so that a reload
// either takes the new Callers and Host together or neither.
bool ConfigReload::applyLive(const Config& next, const Sections& now) {
    // Filled from the new file on every reload, changed or not: an error in either section must
    // show before the first setter is called.
    CallerPolicy policy;
    std::optional<IpxAddress> pin;
    std::string error;
    if (!callersFrom(next, policy, error) || !hostPinFrom(next, pin, error)) {
        say(kError, "Reload: " + error + "; nothing changed");
        return false;
    }
    if (now.at("Callers") != applied["Callers"]) {
        gateway.setCallerPolicy(policy);
        say(kInfo, "Reload: Callers lists and limits applied to new callers; calls on stay");
    }
    if (now.at("Host") != applied["Host"]) {
        // A null pointer takes the pin away; `pin` is empty when <Host> has neither Node nor
        // Network.
        sap.repinServer(pin ? &*pin : nullptr);
        say(kInfo, pin ? "Reload: Host pin applied" : "Reload: Host pin removed");
    }
    if (now.at("Trace") != applied["Trace"]) {
        if (applyTrace(next, log)) {
            Config::TraceSettings t = next.getTraceSettings();
            say(kInfo,
                std::string("Reload: the trace now goes to ") + (t.off    ? "nowhere"
                                                                 : t.file ? t.file
                                                                          : "standard output"));
            // A file that failed is tried again at the next reload.
            applied["Trace"] = now.at("Trace");
        }
    }
    if (now.at("Log Level") != applied["Log Level"]) {
        // Said first: a lower level would keep its own line out.
        say(kInfo, "Reload: log level " + now.at("Log Level"));
        log.setLevel(next.getLogSettings().level);
    }
    // Trace is left out on purpose: its entry moves only after applyTrace() has succeeded.
    for (const char* section : {"Callers", "Host", "Log Level"}) {
        applied[section] = now.at(section);
    }
    return true;
}

// Not applied, and so still compared with what the running program uses:
// each reload until the restart says so again.
void ConfigReload::noteRestarts(const Sections& now) {
    for (const RestartSection& r : kRestartSections) {
        if (now.at(r.section) != applied[r.section]) {
            say(kWarning, std::string("Reload: ") + r.what + " changed; a restart applies it");
        }
    }
    if (now.at(kLogFile) != applied[kLogFile]) {
        say(kWarning, "Reload: the log file (Log File) changed; a restart applies it");
    }
}

// The text goes through "%s" because it can hold a path or a parser's message, where a percent
// sign would be taken as a format. The level matters to the log alone; `said` gets every line.
void ConfigReload::say(int level, const std::string& line) {
    log.write(level, "%s", line.c_str());
    said.push_back(line);
}

// The second call runs only if the first succeeds, so after a false return the policy may be half
// filled and must not be used.
bool ConfigReload::callersFrom(const Config& config, CallerPolicy& policy, std::string& error) {
    return policy.configure(config.getString("Callers", "Allow", nullptr),
                            config.getString("Callers", "Deny", nullptr),
                            config.getString("Callers", "MaxPerAddress", nullptr), error) &&
           policy.configureNetworks(config.getString("Callers", "MaxPerNetwork", nullptr),
                                    config.getString("Callers", "Prefix4", nullptr),
                                    config.getString("Callers", "Prefix6", nullptr), error);
}

bool ConfigReload::hostPinFrom(const Config& config, std::optional<IpxAddress>& pin,
                               std::string& error) {
    const char* node = config.getString("Host", "Node", nullptr);
    const char* network = config.getString("Host", "Network", nullptr);
    // Cleared first, so that the pin is empty after a failure as well as when none is configured.
    // One attribute without the other is not "no pin": it goes on to HostPin to be judged.
    pin.reset();
    if (node == nullptr && network == nullptr) {
        return true;
    }
    IpxAddress address;
    // Network comes before node here, the reverse of the reads above; both are plain text
    // pointers, so the compiler would not notice a swap.
    if (!HostPin::fromAttributes(network, node, address, error)) {
        return false;
    }
    pin = address;
    return true;
}

bool ConfigReload::applyTrace(const Config& config, Log& log) {
    Config::TraceSettings settings = config.getTraceSettings();
    // Off is tested before the file, so it wins when both are set.
    if (settings.off) {
        Trace::process().off();
    } else if (settings.file == nullptr) {
        Trace::process().toStandardOutput();
    } else if (!Trace::process().toFile(settings.file)) {
        log.write(kError, "Unable to open the trace file %s: %s; the trace goes where it went",
                  settings.file, std::strerror(errno));
        return false;
    }
    return true;
}
