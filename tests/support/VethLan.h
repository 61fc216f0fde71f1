#pragma once

#include <functional>
#include <string>
#include <vector>

// A two-station Ethernet for one test: two network namespaces of their
// own, joined by a veth pair, with fixed addresses (station 0:
// 02:16:00:00:00:01, station 1: 02:16:00:00:00:02) and loopback up in each.
// Every name starts with kPrefix and carries the test process's id, so
// tests side by side never meet, and the destructor removes it all (the
// veth goes with its namespaces). Making one needs root; ready() is false,
// with why() telling, where the system does not allow it.
class VethLan {
  public:
    static constexpr const char* kPrefix = "vnt-";

    VethLan();
    ~VethLan();
    VethLan(const VethLan&) = delete;
    VethLan& operator=(const VethLan&) = delete;

    bool ready() const { return made; }
    const std::string& why() const { return reason; }

    const std::string& space(int station) const { return spaces[station]; }
    const std::string& interface(int station) const { return interfaces[station]; }
    static std::string mac(int station);

    // The command line that runs `program` inside station's namespace.
    std::vector<std::string> inside(int station, const std::string& program,
                                    const std::vector<std::string>& args) const;
    // Runs `work` on a thread inside station's namespace: sockets it makes
    // stay there (a TCP client of a gateway that listens on its loopback).
    bool within(int station, const std::function<void()>& work) const;

  private:
    bool run(const std::vector<std::string>& command);
    void remove();

    std::string spaces[2];
    std::string interfaces[2];
    bool made = false;
    std::string reason;
};
