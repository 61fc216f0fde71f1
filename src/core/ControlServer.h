#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Mutex.h"
#include "core/UnixSocket.h"
#include "core/Wakeup.h"

class Log;
class Thread;

// The control socket (vantctl's): one request line per connection, one
// answer, then the server closes. Its own thread does all the socket I/O,
// so that no client, however slow or broken, costs the main loop more than
// the answer itself: the thread hands each request line to the main loop
// (waking it), which answers between two ticks with answerRequests(), and
// the thread writes the answer out. Only root, VANT's own user and VANT's
// own group are served.
class ControlServer {
  public:
    using Peer = UnixSocket::Peer;
    // The answer's text for one request line.
    using Handler = std::function<std::string(const std::string& line, const Peer& peer)>;

    // Connections served at once. A sysop sends one command at a time; a
    // script that opens many more is told "ERR busy" for the rest, and the
    // thread's wait stays small.
    static constexpr size_t kMaxClients = 16;
    // A request line longer than this is no request vantctl sends.
    static constexpr size_t kMaxLine = 256;
    // A client that has not sent its line, or not read its answer, within
    // this time is closed: one that never reads can't keep its slot.
    static constexpr Clock::duration kClientTime = std::chrono::seconds(10);

    ControlServer(Log& log, Wakeup& mainWakeup) : log(log), mainWakeup(mainWakeup) {}
    ~ControlServer() { stop(); }
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at `path` and starts the thread; 0, or -1 (logged) when the
    // socket or the thread can't be had: VANT then runs without one.
    int start(const char* path);
    // On the main loop: every request waiting, answered by `handler`.
    void answerRequests(const Handler& handler);
    // Ends the thread, closes every client and removes the socket.
    void stop();

    // Connections open now (tests).
    size_t clientCount() const { return openClients.load(); }

  private:
    enum class State { Reading, Waiting, Writing };
    struct Client {
        int fd = -1;
        Peer peer;
        State state = State::Reading;
        std::string in;
        std::string out;
        size_t sent = 0;
        Clock::time_point deadline;
    };
    struct Request {
        uint64_t id;
        std::string line;
        Peer peer;
    };

    static uint32_t threadEntry(void* self);
    void serve();
    void takeAnswers();
    void acceptClients(Clock::time_point now);
    void refuse(int fd, const char* answer);
    void readFrom(uint64_t id, Client& client);
    void writeTo(Client& client);
    bool allowed(const Peer& peer) const;
    void closeLate(Clock::time_point now);
    Clock::time_point earliestDeadline() const;

    Log& log;
    Wakeup& mainWakeup;
    Wakeup ownWakeup;
    UnixSocket listener;
    Thread* thread = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> openClients{0};
    // The thread's own.
    std::map<uint64_t, Client> clients;
    uint64_t nextId = 0;
    // Between the thread and the main loop.
    Mutex lock;
    std::vector<Request> requests;
    std::vector<std::pair<uint64_t, std::string>> answers;
};
