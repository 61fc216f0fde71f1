#include "telnet/SshConnection.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "core/Thread.h"
#include "core/Trace.h"
#include "telnet/TcpSocket.h"

namespace {

// As for a telnet caller: a caller who stops reading gets this long for the
// last queued bytes before the connection is closed regardless.
constexpr auto kFlushLimit = std::chrono::seconds(5);
// The exit status, EOF and close after the last bytes are a few dozen
// bytes; a client still there answers them at once.
constexpr auto kGoodbyeWait = std::chrono::seconds(1);
// While libssh holds caller data the input queue had no room for, the
// thread looks again this often even if no wake-up came: with OpenSSH's
// client uploading 100 KB, six calls at once, one call in some 30 was
// seen waiting with that data held, its queue empty and its wake-up gone.
// The wait costs a caller nothing unless it is being held back.
constexpr auto kInputRetry = std::chrono::milliseconds(10);
// The Gateway is told once the queue for the caller has fallen below half
// of its bound, as for a telnet caller.
constexpr int kOutputRoomMark = 32 * 1024;

}  // namespace

SshConnection::SshConnection(ssh_session accepted, const sockaddr_storage& address,
                             Wakeup& readyOrFailed)
    : session(accepted), connectedAt(Clock::now()), caller(address), readyWakeup(readyOrFailed) {
    std::snprintf(addressText, sizeof addressText, "%s", TcpSocket::text(caller).c_str());
}

SshConnection::~SshConnection() {
    // Finished by now (its owner checks isFinished); joining is only a
    // guard against an owner that did not.
    if (ioThread) {
        ioThread->join();
        Thread::destroy(ioThread);
    }
    if (session) {
        ssh_free(session);
    }
}

bool SshConnection::start() {
    ioDone.store(false, std::memory_order_release);
    ioThread = Thread::start(&ioEntry, this);
    if (!ioThread) {
        failed.store(true, std::memory_order_release);
        ioDone.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

void SshConnection::begin(int sessionNumber) {
    number = sessionNumber;
    changed.store(true, std::memory_order_release);
    trace("[%d] Connection: %s\n", number, addressText);
}

void SshConnection::say(const char* text) {
    queueOutput(reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text)));
    wakeup.signal();
}

// Only bytes into an empty queue need a word to the I/O thread, given after
// the lock is let go; while bytes wait, it is busy sending them anyway.
bool SshConnection::queueOutput(const uint8_t* data, int length) {
    if (length <= 0) {
        return false;
    }
    std::lock_guard hold(outputLock);
    bool wasEmpty = outputQueue.size() == 0;
    return outputQueue.append(data, length) && wasEmpty;
}

int SshConnection::outputRoom() {
    std::lock_guard hold(outputLock);
    return outputQueue.room();
}

int SshConnection::takeInput(ByteQueue& target, int most) {
    std::lock_guard hold(inputLock);
    int n = std::min(inputQueue.size(), most);
    if (n <= 0) {
        return -1;
    }
    bool wasFull = inputQueue.isFull();
    target.append(inputQueue.readPtr(), n);
    inputQueue.consume(n);
    if (wasFull) {
        // The I/O thread stopped taking the channel's data at the bound.
        wakeup.signal();
    }
    return 0;
}

void SshConnection::close() {
    if (closeCalled) {
        return;
    }
    closeCalled = true;
    if (number != 0) {
        trace("[%d] Disconnected.\n", number);
    }
    active.store(false, std::memory_order_release);
    running.set(false);
    wakeup.signal();
    std::lock_guard hold(inputLock);
    inputQueue.clear();
}

uint32_t SshConnection::ioEntry(void* self) {
    auto* connection = static_cast<SshConnection*>(self);
    connection->ioLoop();
    // The last touch of this object: then a word to whoever waits for it,
    // whose loop outlives the connection.
    Attention* attention = connection->owner.load(std::memory_order_acquire);
    Wakeup* wake = attention != nullptr ? &attention->ownerWakeup() : &connection->readyWakeup;
    connection->ioDone.store(true, std::memory_order_release);
    wake->signal();
    return 0;
}

void SshConnection::ioLoop() {
    event = ssh_event_new();
    bool ok = event != nullptr &&
              ssh_event_add_fd(event, wakeup.handle(), POLLIN, &onWakeup, this) == SSH_OK &&
              handshake();
    if (ok) {
        active.store(true, std::memory_order_release);
        changed.store(true, std::memory_order_release);
        ready.store(true, std::memory_order_release);
        readyWakeup.signal();
        bridge();
        finalFlush();
    } else {
        failed.store(true, std::memory_order_release);
        readyWakeup.signal();
    }
    endSession();
}

// Key exchange, login and the channel's requests up to the shell, all
// under the one login deadline; the owner's close ends it too.
bool SshConnection::handshake() {
    ssh_callbacks_init(&serverCallbacks);
    serverCallbacks.userdata = this;
    serverCallbacks.auth_none_function = &onAuthNone;
    serverCallbacks.auth_password_function = &onAuthPassword;
    serverCallbacks.auth_pubkey_function = &onAuthPublicKey;
    serverCallbacks.channel_open_request_session_function = &onChannelOpen;
    ssh_set_server_callbacks(session, &serverCallbacks);
    ssh_set_message_callback(session, &onMessage, this);
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD |
                                      SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_INTERACTIVE);
    ssh_set_blocking(session, 0);
    Clock::time_point deadline = connectedAt + kLoginLimit;
    int rc = ssh_handle_key_exchange(session);
    if (rc == SSH_ERROR || ssh_event_add_session(event, session) != SSH_OK) {
        return false;
    }
    while (rc == SSH_AGAIN) {
        if (!waitHandshake(deadline)) {
            return false;
        }
        rc = ssh_handle_key_exchange(session);
    }
    if (rc != SSH_OK) {
        return false;
    }
    while (!shellAsked) {
        if (channelEnded || !waitHandshake(deadline)) {
            return false;
        }
    }
    return true;
}

bool SshConnection::waitHandshake(Clock::time_point deadline) {
    Clock::time_point now = Clock::now();
    if (now >= deadline || !running.get() || (ssh_get_status(session) & SSH_CLOSED_ERROR) != 0) {
        return false;
    }
    return pollFor(deadline) != SSH_ERROR && (ssh_get_status(session) & SSH_CLOSED) == 0;
}

// One libssh poll of the socket and the wake-up, until the deadline at the
// latest. Without one it waits as long as it takes: the caller's bytes,
// the owner's output and its close each end the wait themselves, so an
// idle caller costs no wake-ups.
//
// libssh polls the same set (our wake-up included) inside its own calls
// (a read, a write, the key exchange), so a wake-up can be taken there,
// after the pass looked at what it was for; this wait then does not block,
// and the next pass looks again.
int SshConnection::pollFor(Clock::time_point deadline) {
    Clock::time_point now = Clock::now();
    if (wokenInPass) {
        deadline = now;
    }
    int timeout = -1;
    if (deadline != Clock::kNever) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(Clock::waitFor(deadline, now));
        timeout = static_cast<int>(std::max<int64_t>(0, wait.count()));
    }
    int rc = ssh_event_dopoll(event, timeout);
    // A wake-up this wait took is seen by the pass that follows it.
    wokenInPass = false;
    return rc;
}

// The call: the channel's data into the input queue while it has room, the
// output queue into the channel while the caller's window and libssh's
// buffer allow; until the caller goes, then until the owner closes.
// Once the caller has gone only the owner's close is waited for: a socket
// at its end would be reported ready on every poll.
void SshConnection::bridge() {
    bool gone = false;
    while (running.get()) {
        if (gone) {
            wakeup.waitBeside(-1, -1);
            continue;
        }
        pumpInput();
        bool more = pumpOutput();
        Clock::time_point until = Clock::kNever;
        if (more) {
            until = Clock::now();
        } else if (inputLeft) {
            until = Clock::now() + kInputRetry;
        }
        if (callerEnded() || pollFor(until) == SSH_ERROR) {
            markGone();
            gone = true;
        }
    }
}

// The channel's data comes in through onData as libssh reads it; only
// what onData could not take (the queue was full) is read here, once the
// owner has made room.
void SshConnection::pumpInput() {
    if (!inputLeft || channel == nullptr) {
        return;
    }
    uint8_t buffer[kInputBound];
    int room;
    {
        std::lock_guard hold(inputLock);
        room = inputQueue.room();
    }
    if (room <= 0) {
        return;
    }
    int n = ssh_channel_read_nonblocking(channel, buffer, static_cast<uint32_t>(room), 0);
    inputLeft = n == room;
    if (n <= 0) {
        return;
    }
    {
        std::lock_guard hold(inputLock);
        inputQueue.append(buffer, n);
    }
    tellOwner();
}

// True when it wrote and more waits that the caller's window may take at
// once: nothing else would wake the thread for it (libssh's buffer is
// empty again, the owner only signals into an empty queue).
bool SshConnection::pumpOutput() {
    if (channel == nullptr || (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) {
        return false;
    }
    int window = static_cast<int>(
        std::min<uint32_t>(ssh_channel_window_size(channel), static_cast<uint32_t>(kWriteChunk)));
    int n;
    {
        std::lock_guard hold(outputLock);
        n = std::min(outputQueue.size(), window);
        if (n > 0) {
            std::memcpy(chunk, outputQueue.readPtr(), static_cast<size_t>(n));
        }
    }
    if (n <= 0) {
        return false;
    }
    int written = ssh_channel_write(channel, chunk, static_cast<uint32_t>(n));
    if (written <= 0) {
        return false;
    }
    int before;
    int after;
    {
        std::lock_guard hold(outputLock);
        before = outputQueue.size();
        outputQueue.consume(written);
        after = outputQueue.size();
    }
    if (after == 0 || (before >= kOutputRoomMark && after < kOutputRoomMark)) {
        tellOwner();
    }
    return after > 0;
}

bool SshConnection::callerEnded() const {
    return channelEnded || channel == nullptr || ssh_channel_is_eof(channel) ||
           ssh_channel_is_closed(channel) || (ssh_get_status(session) & SSH_CLOSED) != 0;
}

// What the host said last reaches a caller still there, within the bound.
void SshConnection::finalFlush() {
    Clock::time_point deadline = Clock::now() + kFlushLimit;
    while (!callerEnded() && Clock::now() < deadline) {
        bool more = pumpOutput();
        bool empty;
        {
            std::lock_guard hold(outputLock);
            empty = outputQueue.size() == 0;
        }
        if (empty && (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) == 0) {
            return;
        }
        if (pollFor(more ? Clock::now() : deadline) == SSH_ERROR) {
            return;
        }
    }
}

// The host hung up or the caller went: the channel gets its EOF and close,
// the session its disconnect, and the descriptor is closed.
// An exit status of 0 goes first, so that a client exits as after any
// session that ended normally; the client's own close (it then drops the
// connection) is waited for, briefly, so that it is not cut off before it
// has read the last bytes.
void SshConnection::endSession() {
    if (channel != nullptr && !ssh_channel_is_closed(channel)) {
        ssh_channel_request_send_exit_status(channel, 0);
        ssh_channel_send_eof(channel);
        ssh_channel_close(channel);
        Clock::time_point deadline = Clock::now() + kGoodbyeWait;
        while ((ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0 &&
               Clock::now() < deadline && pollFor(deadline) != SSH_ERROR) {
        }
    }
    if (event != nullptr) {
        ssh_event_remove_session(event, session);
        ssh_event_remove_fd(event, wakeup.handle());
        ssh_event_free(event);
        event = nullptr;
    }
    ssh_disconnect(session);
    {
        std::lock_guard hold(outputLock);
        outputQueue.clear();
    }
}

void SshConnection::markGone() {
    active.store(false, std::memory_order_release);
    changed.store(true, std::memory_order_release);
    tellOwner();
}

void SshConnection::tellOwner() {
    Attention* attention = owner.load(std::memory_order_acquire);
    if (attention != nullptr) {
        attention->raise();
    }
}

// Any user, and nothing of what is typed is kept: the host asks for its
// own login.
int SshConnection::onAuthNone(ssh_session, const char*, void*) {
    return SSH_AUTH_SUCCESS;
}

int SshConnection::onAuthPassword(ssh_session, const char*, const char*, void*) {
    return SSH_AUTH_SUCCESS;
}

// A key is taken without looking it up: the query and the signed request
// alike.
int SshConnection::onAuthPublicKey(ssh_session, const char*, ssh_key_struct*, char, void*) {
    return SSH_AUTH_SUCCESS;
}

// One session channel per connection; a second is refused.
ssh_channel SshConnection::onChannelOpen(ssh_session, void* self) {
    auto* connection = static_cast<SshConnection*>(self);
    if (connection->channel != nullptr) {
        return nullptr;
    }
    connection->channel = ssh_channel_new(connection->session);
    if (connection->channel == nullptr) {
        return nullptr;
    }
    ssh_channel_callbacks_struct& callbacks = connection->channelCallbacks;
    ssh_callbacks_init(&callbacks);
    callbacks.userdata = connection;
    callbacks.channel_pty_request_function = &onPtyRequest;
    callbacks.channel_pty_window_change_function = &onPtyResize;
    callbacks.channel_shell_request_function = &onShellRequest;
    callbacks.channel_data_function = &onData;
    callbacks.channel_close_function = &onChannelEnd;
    ssh_set_channel_callbacks(connection->channel, &callbacks);
    return connection->channel;
}

// Whatever no callback took: keyboard-interactive logins are let in at
// once (no question is asked); everything else (exec, subsystems, agent
// and X11 forwarding, port forwarding either way, other channel types) gets
// libssh's default answer, a refusal.
int SshConnection::onMessage(ssh_session, ssh_message message, void*) {
    if (ssh_message_type(message) == SSH_REQUEST_AUTH &&
        ssh_message_subtype(message) == SSH_AUTH_METHOD_INTERACTIVE) {
        ssh_message_auth_reply_success(message, 0);
        return 0;
    }
    return 1;
}

int SshConnection::onPtyRequest(ssh_session, ssh_channel, const char*, int, int, int, int, void*) {
    return 0;
}

// The host draws for its own screen size; a new one is taken and ignored.
int SshConnection::onPtyResize(ssh_session, ssh_channel, int, int, int, int, void*) {
    return 0;
}

int SshConnection::onShellRequest(ssh_session, ssh_channel, void* self) {
    auto* connection = static_cast<SshConnection*>(self);
    if (connection->shellAsked) {
        return -1;
    }
    connection->shellAsked = true;
    return 0;
}

// As much as the input queue has room for; libssh keeps the rest, which
// pumpInput reads once there is room again.
int SshConnection::onData(ssh_session, ssh_channel, void* data, uint32_t length, int stderrData,
                          void* self) {
    auto* connection = static_cast<SshConnection*>(self);
    if (stderrData != 0) {
        return static_cast<int>(length);
    }
    int n;
    {
        std::lock_guard hold(connection->inputLock);
        n = std::min(connection->inputQueue.room(), static_cast<int>(length));
        if (n > 0) {
            connection->inputQueue.append(data, n);
        }
    }
    if (n < static_cast<int>(length)) {
        connection->inputLeft = true;
    }
    if (n > 0) {
        connection->tellOwner();
    }
    return std::max(n, 0);
}

// A close ends the call at once; an EOF only once the bytes before it were
// taken (callerEnded asks ssh_channel_is_eof, which waits for them).
void SshConnection::onChannelEnd(ssh_session, ssh_channel, void* self) {
    static_cast<SshConnection*>(self)->channelEnded = true;
}

int SshConnection::onWakeup(int, int, void* self) {
    auto* connection = static_cast<SshConnection*>(self);
    connection->wakeup.clear();
    connection->wokenInPass = true;
    return 0;
}
