#include "core/ControlServer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "core/Log.h"
#include "core/Thread.h"

namespace {

constexpr int kError = 2;
constexpr int kInfo = 4;

// poll's timeout for a deadline: -1 without one, and never 0 for a wait
// that has a moment left, so that a set clock's slice does not spin.
int pollMillis(Clock::time_point deadline, Clock::time_point now) {
    if (deadline >= Clock::kNever && !Clock::isSet()) {
        return -1;
    }
    Clock::duration left = Clock::waitFor(deadline, now);
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60 * 1000));
}

}  // namespace

int ControlServer::start(const char* path) {
    std::string error;
    if (listener.listen(path, error) != 0) {
        log.write(kError, "Control: Unable to listen on %s: %s; vantctl can't reach VANT", path,
                  error.c_str());
        return -1;
    }
    stopping.store(false);
    thread = Thread::start(&ControlServer::threadEntry, this);
    if (thread == nullptr) {
        log.write(kError, "Control: Unable to start the control thread; vantctl can't reach VANT");
        listener.close();
        return -1;
    }
    log.write(kInfo, "Control: Listening on %s", path);
    return 0;
}

void ControlServer::stop() {
    if (thread != nullptr) {
        stopping.store(true);
        ownWakeup.signal();
        thread->join();
        Thread::destroy(thread);
        thread = nullptr;
        // The answer the main loop gave last, such as a drain's that ends
        // the run, gets its one try.
        takeAnswers();
    }
    for (auto& [id, client] : clients) {
        UnixSocket::closeConnection(client.fd);
    }
    clients.clear();
    openClients.store(0);
    listener.close();
}

uint32_t ControlServer::threadEntry(void* self) {
    static_cast<ControlServer*>(self)->serve();
    return 0;
}

// One wait per pass on the wake-up, the listener and every client, with the
// earliest client deadline; then the answers, the new clients, the reads and
// the writes, and the clients past their time go.
void ControlServer::serve() {
    std::vector<pollfd> waits;
    std::vector<uint64_t> ids;
    while (!stopping.load()) {
        Clock::time_point now = Clock::now();
        waits.assign(
            {pollfd{ownWakeup.handle(), POLLIN, 0}, pollfd{listener.descriptor(), POLLIN, 0}});
        ids.assign(2, 0);
        for (auto& [id, client] : clients) {
            short events = client.state == State::Reading   ? POLLIN
                           : client.state == State::Writing ? POLLOUT
                                                            : 0;
            waits.push_back(pollfd{client.fd, events, 0});
            ids.push_back(id);
        }
        ::poll(waits.data(), waits.size(), pollMillis(earliestDeadline(), now));
        // The pass's time is the time the wait ended: a client accepted now
        // gets its whole time from now.
        now = Clock::now();
        ownWakeup.clear();
        takeAnswers();
        if (waits[1].revents != 0) {
            acceptClients(now);
        }
        for (size_t i = 2; i < waits.size(); ++i) {
            auto at = clients.find(ids[i]);
            if (at == clients.end() || waits[i].revents == 0) {
                continue;
            }
            Client& client = at->second;
            if (client.state == State::Reading) {
                readFrom(at->first, client);
            } else if (client.state == State::Writing) {
                writeTo(client);
            }
        }
        closeLate(now);
        openClients.store(clients.size());
    }
}

// Those whose time is up, and those already closed, leave.
void ControlServer::closeLate(Clock::time_point now) {
    for (auto at = clients.begin(); at != clients.end();) {
        Client& c = at->second;
        if (c.fd >= 0 && c.state != State::Waiting && now >= c.deadline) {
            UnixSocket::closeConnection(c.fd);
            c.fd = -1;
        }
        at = c.fd < 0 ? clients.erase(at) : std::next(at);
    }
}

// A client waiting for the main loop has no deadline: the answer comes
// within a tick.
Clock::time_point ControlServer::earliestDeadline() const {
    Clock::time_point due = Clock::kNever;
    for (const auto& [id, client] : clients) {
        if (client.state != State::Waiting) {
            due = std::min(due, client.deadline);
        }
    }
    return due;
}

void ControlServer::takeAnswers() {
    std::vector<std::pair<uint64_t, std::string>> ready;
    {
        MutexLock hold(lock);
        ready.swap(answers);
    }
    Clock::time_point now = Clock::now();
    for (auto& [id, text] : ready) {
        auto at = clients.find(id);
        if (at != clients.end()) {
            at->second.out = std::move(text);
            at->second.state = State::Writing;
            at->second.deadline = now + kClientTime;
            writeTo(at->second);
        }
    }
}

void ControlServer::acceptClients(Clock::time_point now) {
    Peer peer;
    for (int fd = listener.accept(peer); fd >= 0; fd = listener.accept(peer)) {
        if (!allowed(peer)) {
            log.write(kInfo, "Control: Refused uid %u gid %u: not root, nor VANT's user or group",
                      static_cast<unsigned>(peer.uid), static_cast<unsigned>(peer.gid));
            refuse(fd, "ERR not allowed\n");
        } else if (clients.size() >= kMaxClients) {
            refuse(fd, "ERR busy\n");
        } else {
            Client client;
            client.fd = fd;
            client.peer = peer;
            client.deadline = now + kClientTime;
            clients.emplace(++nextId, std::move(client));
        }
    }
}

// One try at the answer: the socket's buffer takes a short line at once.
// What the client sent so far is read first, so that the close does not
// reset the connection before the client has read the answer.
void ControlServer::refuse(int fd, const char* answer) {
    char ignored[kMaxLine];
    UnixSocket::receive(fd, ignored, sizeof ignored);
    UnixSocket::send(fd, answer, std::char_traits<char>::length(answer));
    UnixSocket::closeConnection(fd);
}

void ControlServer::readFrom(uint64_t id, Client& client) {
    char buffer[kMaxLine + 1];
    long n = UnixSocket::receive(client.fd, buffer, sizeof buffer);
    if (n == -1) {
        return;
    }
    if (n <= 0) {
        // Gone before its line was complete: nothing to answer.
        UnixSocket::closeConnection(client.fd);
        client.fd = -1;
        return;
    }
    client.in.append(buffer, static_cast<size_t>(n));
    size_t end = client.in.find('\n');
    if (end == std::string::npos) {
        if (client.in.size() > kMaxLine) {
            client.out = "ERR request too long\n";
            client.state = State::Writing;
            writeTo(client);
        }
        return;
    }
    if (end > kMaxLine) {
        client.out = "ERR request too long\n";
        client.state = State::Writing;
        writeTo(client);
        return;
    }
    client.state = State::Waiting;
    {
        MutexLock hold(lock);
        requests.push_back(Request{id, client.in.substr(0, end), client.peer});
    }
    mainWakeup.signal();
}

// Closed once all of it is out: the end of the answer is the end of the
// connection.
void ControlServer::writeTo(Client& client) {
    while (client.sent < client.out.size()) {
        long n = UnixSocket::send(client.fd, client.out.data() + client.sent,
                                  client.out.size() - client.sent);
        if (n == -1) {
            return;
        }
        if (n < 0) {
            break;
        }
        client.sent += static_cast<size_t>(n);
    }
    UnixSocket::closeConnection(client.fd);
    client.fd = -1;
}

bool ControlServer::allowed(const Peer& peer) const {
    return peer.uid == 0 || peer.uid == ::geteuid() || peer.gid == ::getegid();
}

void ControlServer::answerRequests(const Handler& handler) {
    std::vector<Request> taken;
    {
        MutexLock hold(lock);
        taken.swap(requests);
    }
    if (taken.empty()) {
        return;
    }
    std::vector<std::pair<uint64_t, std::string>> done;
    for (const Request& r : taken) {
        done.emplace_back(r.id, handler(r.line, r.peer));
    }
    {
        MutexLock hold(lock);
        for (auto& answer : done) {
            answers.push_back(std::move(answer));
        }
    }
    ownWakeup.signal();
}
