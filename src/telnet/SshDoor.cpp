#include "telnet/SshDoor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "config/Config.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/WaitSet.h"
#include "core/Wakeup.h"
#include "telnet/ListenerText.h"

namespace {

// As deep as the telnet listener's: a burst is taken in the next passes.
constexpr int kBacklog = SOMAXCONN > 128 ? SOMAXCONN : 128;
// Clients accepted in one look at most, so that a flood can't hold up the
// Gateway's tick; the rest wait in the backlog for the next pass.
constexpr int kAcceptsPerLook = 32;
// A connection told to stop leaves its thread at its next wake-up; shut-down
// gives them all this long.
constexpr auto kShutdownWait = std::chrono::seconds(2);

// Only what OpenSSH offers by default today, less what libssh 0.10 lacks
// (the post-quantum hybrids, the umac MACs): no finite-field
// Diffie-Hellman, which OpenSSH 10.0 took out of its server's defaults
// and Debian 12's client no longer proposes; nothing SHA-1 in the key
// exchange, no CBC, 3DES or RC4; and the one host key type VANT keeps.
constexpr const char* kKeyExchanges =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,"
    "aes256-gcm@openssh.com";
constexpr const char* kMacs =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,"
    "hmac-sha2-256,hmac-sha2-512,hmac-sha1";
constexpr const char* kHostKeyTypes = "ssh-ed25519";

uint64_t steadySeconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

SshDoor::~SshDoor() {
    shutdown();
    if (bind != nullptr) {
        ssh_bind_free(bind);
    }
}

bool SshDoor::configure(Config& config, Log* callLog) {
    log = callLog;
    enabled = config.getServerString("SSH", "Type", nullptr) != nullptr;
    if (!enabled) {
        return true;
    }
    const char* ip = config.getServerString("SSH", "IP", nullptr);
    configure(ip, config.getServerInt("SSH", "Port", kDefaultPort),
              config.getServerString("SSH", "HostKey", kDefaultHostKey), callLog);
    return true;
}

void SshDoor::configure(const char* ip, int port, std::string hostKeyPath, Log* callLog) {
    enabled = true;
    address = ip ? std::optional<std::string>(ip) : std::nullopt;
    listenPort = port;
    keyPath = std::move(hostKeyPath);
    log = callLog;
}

int SshDoor::start(Wakeup& gatewayWakeup) {
    wakeup = &gatewayWakeup;
    if (!enabled) {
        return 0;
    }
    ssh_init();
    ssh_set_log_level(SSH_LOG_NOLOG);
    std::string error;
    if (!hostKey.loadOrMake(keyPath, error)) {
        logError(error + "; the SSH listener stays off");
        return 0;
    }
    if (log) {
        log->write(4, "SSH: Host key %s%s: %s", keyPath.c_str(), hostKey.wasMade() ? " made" : "",
                   hostKey.fingerprint().c_str());
    }
    if (!setUpBind() || !openListener()) {
        listener.reset();
        return 0;
    }
    return 0;
}

bool SshDoor::setUpBind() {
    bind = ssh_bind_new();
    bool no = false;
    int quiet = SSH_LOG_NOLOG;
    bool ok =
        bind != nullptr &&
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet) == SSH_OK &&
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, keyPath.c_str()) == SSH_OK &&
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, kHostKeyTypes) == SSH_OK &&
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchanges) == SSH_OK &&
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_C_S, kCiphers) == SSH_OK &&
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_S_C, kCiphers) == SSH_OK &&
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_C_S, kMacs) == SSH_OK &&
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_S_C, kMacs) == SSH_OK;
    if (!ok) {
        logError("Unable to set up the SSH server: " +
                 std::string(bind ? ssh_get_error(bind) : "out of memory") +
                 "; the SSH listener stays off");
    }
    return ok;
}

bool SshDoor::openListener() {
    listener = std::make_unique<TcpSocket>();
    const char* ip = address ? address->c_str() : nullptr;
    const char* what = nullptr;
    if (listenPort < 0 || listenPort > 65535) {
        logError("SSH Port " + std::to_string(listenPort) +
                 " is not a TCP port; the SSH listener stays off");
        return false;
    }
    if (listener->bind(ip, listenPort) != 0) {
        what = "bind the SSH listener to";
    } else if (listener->listen(kBacklog) != 0) {
        what = "listen on";
    }
    if (what != nullptr) {
        logError(std::string("Unable to ") + what + " TCP " +
                 ListenerText::endpoint(ip, listenPort) + ": " + listener->failure() +
                 "; the SSH listener stays off");
        return false;
    }
    return true;
}

std::unique_ptr<SshConnection> SshDoor::accept() {
    takeNewClients();
    for (auto at = pending.begin(); at != pending.end(); ++at) {
        if (at->connection->isReady()) {
            std::unique_ptr<SshConnection> ready = std::move(at->connection);
            pending.erase(at);
            return ready;
        }
    }
    freeFailed();
    return nullptr;
}

void SshDoor::takeNewClients() {
    if (!listener || (listener->poll() & TcpSocket::kReadable) == 0) {
        return;
    }
    for (int i = 0; i < kAcceptsPerLook; ++i) {
        TcpSocket* accepted = listener->accept();
        if (!accepted) {
            return;
        }
        admit(accepted);
    }
}

// Over either bound the client is closed before a byte is sent, and costs
// neither a thread nor a key exchange.
void SshDoor::admit(TcpSocket* acceptedSocket) {
    std::unique_ptr<TcpSocket> accepted(acceptedSocket);
    std::optional<CallerAddress> from =
        CallerAddress::of(reinterpret_cast<const sockaddr*>(&accepted->address()));
    std::string who = from ? from->text() : std::string("(unknown)");
    freeFailed();
    if (loggingIn() >= kMaxLoggingIn) {
        note("SSH: Closed a client from " + who + " at once: " + std::to_string(kMaxLoggingIn) +
             " clients are logging in already");
        return;
    }
    if (from && loggingInFrom(*from) >= kMaxLoggingInPerAddress) {
        note("SSH: Closed a client from " + who + " at once: " +
             std::to_string(kMaxLoggingInPerAddress) + " from that address are logging in already");
        return;
    }
    ssh_session session = ssh_new();
    if (session == nullptr) {
        return;
    }
    int fd = accepted->release();
    if (ssh_bind_accept_fd(bind, session, fd) != SSH_OK) {
        // The descriptor is libssh's once its socket holds it.
        if (ssh_get_fd(session) != fd) {
            ::close(fd);
        }
        ssh_free(session);
        return;
    }
    auto connection = std::make_unique<SshConnection>(session, accepted->address(), *wakeup);
    connection->start();
    pending.push_back(Pending{std::move(connection), from});
}

int SshDoor::loggingInFrom(const CallerAddress& from) const {
    int n = 0;
    for (const Pending& p : pending) {
        n += p.address == from ? 1 : 0;
    }
    return n;
}

// Clients whose login failed or ran out of time, once their thread is done.
void SshDoor::freeFailed() {
    pending.remove_if(
        [](const Pending& p) { return p.connection->hasFailed() && p.connection->isFinished(); });
}

void SshDoor::shutdown() {
    if (listener) {
        listener->close();
        listener.reset();
    }
    for (Pending& p : pending) {
        p.connection->close();
    }
    Clock::time_point deadline = Clock::now() + kShutdownWait;
    for (Clock::time_point now = Clock::now(); !pending.empty() && now < deadline;
         now = Clock::now()) {
        pending.remove_if([](const Pending& p) { return p.connection->isFinished(); });
        if (pending.empty() || wakeup == nullptr) {
            break;
        }
        WaitSet waits;
        waits.addWakeup(wakeup->handle());
        waits.wait(std::min(deadline, now + std::chrono::milliseconds(50)), now);
        wakeup->clear();
    }
    // A thread that would not stop is left to the end of the process
    // rather than freed under it.
    for (Pending& p : pending) {
        if (!p.connection->isFinished()) {
            (void)p.connection.release();
        }
    }
    pending.clear();
}

void SshDoor::logError(const std::string& line) {
    if (log) {
        log->write(2, "SSH: %s", line.c_str());
    }
}

void SshDoor::note(const std::string& line) {
    if (log == nullptr) {
        return;
    }
    if (!refusedNote.due(steadySeconds())) {
        refusedHeldBack++;
        return;
    }
    if (refusedHeldBack > 0) {
        log->write(4, "%s (and %d more like it in the last minute)", line.c_str(), refusedHeldBack);
    } else {
        log->write(4, "%s", line.c_str());
    }
    refusedHeldBack = 0;
}
