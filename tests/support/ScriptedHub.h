#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// A small tunnel server for tests, on 127.0.0.1, that counts what a hub
// must not get too much of: registrations. It answers each with the
// client's own address, and keeps a new entry for every one (as DOSBox's
// server does), relaying a unicast once per entry; broadcasts go to every
// other client. A test can make it forget its clients without a word, or
// close its port and open it again, as a restarted server would.
class ScriptedHub {
  public:
    // `port` 0: any free port.
    explicit ScriptedHub(uint16_t port = 0);
    ~ScriptedHub();
    ScriptedHub(const ScriptedHub&) = delete;
    ScriptedHub& operator=(const ScriptedHub&) = delete;

    bool isOpen() const { return fd >= 0; }
    uint16_t port() const { return ownPort; }
    int registrations() const { return registered.load(); }
    // Frames relayed to a client's own address from that client: its probes.
    int probesRelayed() const { return probes.load(); }
    // Datagrams taken so far, counted once each is dealt with (what it
    // relayed or answered is sent by then): a test that waits for this to
    // reach what it sent knows every answer is already on its way.
    int handled() const { return taken.load(); }

    // Drops every entry, as a server restarted between two datagrams would.
    void forget();
    // Closes the port: datagrams to it get ICMP port unreachable.
    void close();
    // Opens the same port again, with an empty table; false if it is taken.
    bool reopen();

  private:
    bool open(uint16_t port);
    void serve();
    void handle(const uint8_t* data, size_t size, uint32_t ip, uint16_t port);

    std::mutex lock;  // guards `entries`
    std::multimap<std::pair<uint32_t, uint16_t>, int> entries;
    std::atomic<int> registered{0};
    std::atomic<int> probes{0};
    std::atomic<int> taken{0};
    std::atomic<bool> stopping{false};
    int fd = -1;
    uint16_t ownPort = 0;
    std::thread worker;
};
