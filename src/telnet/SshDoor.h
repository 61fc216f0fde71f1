#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "core/CallerAddress.h"
#include "core/NoteLimit.h"
#include "telnet/SshConnection.h"
#include "telnet/SshHostKey.h"
#include "telnet/TcpSocket.h"

class Config;
class Log;
class Wakeup;

// The SSH door: <Server Type="SSH" IP="..." Port="2222"
// HostKey="ssh_host_ed25519_key"/>, off without it. Each accepted client
// gets its own connection and I/O thread at once, which runs the key
// exchange and the login; the door holds those connections until the shell
// is asked for, and only then hands them to the Gateway as callers. Clients
// still logging in are bounded in all and per address, as OpenSSH's
// MaxStartups bounds them: more are closed at once, so that clients that
// never log in can't take every thread and descriptor.
class SshDoor {
  public:
    using Connection = SshConnection;

    static constexpr int kDefaultPort = 2222;
    static constexpr const char* kDefaultHostKey = "ssh_host_ed25519_key";
    // Each holds a thread and a descriptor for at most the login limit
    // (30 s). OpenSSH's default starts refusing at 10 unauthenticated
    // connections and refuses all at 100; 100 here in all, and 10 from any
    // one address, so that one address alone can't hold the door shut.
    static constexpr int kMaxLoggingIn = 100;
    static constexpr int kMaxLoggingInPerAddress = 10;

    SshDoor() = default;
    ~SshDoor();
    SshDoor(const SshDoor&) = delete;
    SshDoor& operator=(const SshDoor&) = delete;

    bool configure(Config& config, Log* callLog);
    // The same settings, for tests: address as for telnet (nullptr for
    // every local IPv4 address), the host key's path.
    void configure(const char* address, int port, std::string hostKeyPath, Log* callLog);
    // Listens when configured. A host key that can't be read or made, or a
    // listener that can't be bound, is logged and leaves the door off; the
    // run goes on (0).
    int start(Wakeup& gatewayWakeup);
    int descriptor() const { return listener ? listener->descriptor() : -1; }
    std::unique_ptr<SshConnection> accept();
    void shutdown();

    bool isListening() const { return listener != nullptr; }
    int port() const { return listener ? listener->localPort() : -1; }
    // Clients that connected and are not yet callers.
    int loggingIn() const { return static_cast<int>(pending.size()); }

  private:
    bool openListener();
    bool setUpBind();
    void takeNewClients();
    void admit(TcpSocket* accepted);
    int loggingInFrom(const CallerAddress& address) const;
    void freeFailed();
    void note(const std::string& line);
    void logError(const std::string& line);

    bool enabled = false;
    std::optional<std::string> address;
    int listenPort = kDefaultPort;
    std::string keyPath = kDefaultHostKey;
    Log* log = nullptr;
    Wakeup* wakeup = nullptr;
    SshHostKey hostKey;
    ssh_bind bind = nullptr;
    std::unique_ptr<TcpSocket> listener;
    struct Pending {
        std::unique_ptr<SshConnection> connection;
        std::optional<CallerAddress> address;
    };
    std::list<Pending> pending;
    // A flood of closed clients costs a log line a minute.
    NoteLimit refusedNote;
    int refusedHeldBack = 0;
};
