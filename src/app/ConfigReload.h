#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipxnet/IpxAddress.h"

class CallerPolicy;
class Config;
class Gateway;
class Log;
class SapAgent;

// Reading the configuration again while calls are on (SIGUSR1, vantctl
// reload). What can change without dropping a call is applied: the
// Callers lists and limits, the Host pin, the trace's destination and the
// log level. Calls already on stay, whatever the new lists say: the lists
// are only asked when a caller arrives. A file that can't be read, or a
// list or pin that does not parse, changes nothing. What only a restart
// can change (the listeners, the IPX network, the log file) is logged as
// needing one. Runs on the main loop, between two Gateway ticks.
class ConfigReload {
  public:
    ConfigReload(Log& log, Gateway& gateway, SapAgent& sap)
        : log(log), gateway(gateway), sap(sap) {}

    // The file read at start-up, and what it said: the settings the first
    // reload compares with. `path` must outlive this object.
    void start(const char* path, const Config& initial);
    // Reads and applies; the lines it logged, for vantctl.
    std::vector<std::string> run();

    // The <Callers> element as a policy; false with `error` set.
    static bool callersFrom(const Config& config, CallerPolicy& policy, std::string& error);
    // The <Host> element: none without Node and Network; false with
    // `error` set when it is malformed.
    static bool hostPinFrom(const Config& config, std::optional<IpxAddress>& pin,
                            std::string& error);
    // Sends the trace where <Trace> says; false (the destination unchanged)
    // when its file can't be opened, which is logged.
    static bool applyTrace(const Config& config, Log& log);

  private:
    using Sections = std::map<std::string, std::string>;

    static Sections sectionsOf(const Config& config);
    bool applyLive(const Config& next, const Sections& now);
    void noteRestarts(const Sections& now);
    void say(int level, const std::string& line);

    Log& log;
    Gateway& gateway;
    SapAgent& sap;
    const char* path = nullptr;
    Sections applied;
    std::vector<std::string> said;
};
