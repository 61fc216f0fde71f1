#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/Attention.h"
#include "core/ByteQueue.h"
#include "core/Clock.h"
#include "core/GuardedFlag.h"
#include "core/Wakeup.h"

class Thread;

// One SSH caller. Its I/O thread owns the libssh session from the first
// byte on: the key exchange, the login (any user, any answer: the host asks
// for its own login), the one session channel, then the call's bytes,
// which pass unchanged both ways. The door holds it until its shell is
// asked for; from then on the Gateway treats it as any caller, through the
// same queues and flags as a telnet connection, and frees it only once
// isFinished() says that its thread is gone.
class SshConnection {
  public:
    static constexpr const char* kKind = "ssh";
    static constexpr const char* kLogName = "SSH";
    // From connecting to the shell request: a client that has not got that
    // far by then is closed, so that logins that never end can't hold the
    // door's places.
    static constexpr auto kLoginLimit = std::chrono::seconds(30);

    // `session` is set up on the accepted descriptor and given over to this
    // object; `ready` is signalled when the shell is asked for or the
    // handshake failed (the door's owner's wake-up).
    SshConnection(ssh_session session, const sockaddr_storage& address, Wakeup& ready);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Starts the I/O thread; false when none could start (it is then
    // finished at once).
    bool start();
    // The shell was asked for: the call may begin.
    bool isReady() const { return ready.load(std::memory_order_acquire); }
    // The handshake ended without a shell (or never started).
    bool hasFailed() const { return failed.load(std::memory_order_acquire); }

    // The caller shape (CallerConnection), as TelnetConnection has it.
    void setOwner(Attention* attention) { owner.store(attention, std::memory_order_release); }
    const sockaddr_storage& callerAddress() const { return caller; }
    void refuse() { close(); }
    void begin(int number);
    void say(const char* text);
    bool queueOutput(const uint8_t* data, int length);
    void wakeForOutput() { wakeup.signal(); }
    int outputRoom();
    int takeInput(ByteQueue& target, int most);
    const char* peerText() const { return addressText; }
    const char* peerAddressText() const { return addressText; }
    const char* resolvedName() const { return nullptr; }
    // Stops the call and returns at once; the I/O thread delivers what is
    // queued (for a bounded time), ends the channel with EOF and close, and
    // disconnects.
    void close();
    void closeIfOpen() { close(); }
    bool isFinished() const { return ioDone.load(std::memory_order_acquire); }
    bool isActive() const { return active.load(std::memory_order_acquire); }
    bool isChanged() const { return changed.load(std::memory_order_acquire); }
    void clearChanged() { changed.store(false, std::memory_order_release); }
    int sessionNumber() const { return number; }

  private:
    static uint32_t ioEntry(void* self);
    void ioLoop();
    bool handshake();
    bool waitHandshake(Clock::time_point deadline);
    void bridge();
    void pumpInput();
    bool pumpOutput();
    bool callerEnded() const;
    void finalFlush();
    void endSession();
    void markGone();
    void tellOwner();
    int pollFor(Clock::time_point deadline);

    // libssh's callbacks, on the I/O thread.
    static int onAuthNone(ssh_session, const char* user, void* self);
    static int onAuthPassword(ssh_session, const char* user, const char* password, void* self);
    static int onAuthPublicKey(ssh_session, const char* user, ssh_key_struct* key,
                               char signatureState, void* self);
    static ssh_channel onChannelOpen(ssh_session, void* self);
    static int onMessage(ssh_session, ssh_message message, void* self);
    static int onPtyRequest(ssh_session, ssh_channel, const char* term, int width, int height,
                            int pixelWidth, int pixelHeight, void* self);
    static int onPtyResize(ssh_session, ssh_channel, int width, int height, int pixelWidth,
                           int pixelHeight, void* self);
    static int onShellRequest(ssh_session, ssh_channel, void* self);
    static int onData(ssh_session, ssh_channel, void* data, uint32_t length, int stderrData,
                      void* self);
    static void onChannelEnd(ssh_session, ssh_channel, void* self);
    static int onWakeup(int fd, int revents, void* self);

    // As a telnet connection's: one circuit backlog's worth in, and past
    // 64 KiB queued for the caller the Gateway leaves the host's bytes in
    // the circuit, which then slows the host down.
    static constexpr int kInputBound = 4 * 1024;
    static constexpr int kOutputBound = 64 * 1024;
    // What one pass hands libssh at most, and only once it has sent the
    // last: its own output buffer grows without a bound of its own, so a
    // caller who does not read must not make it hold the whole stream.
    static constexpr int kWriteChunk = 16 * 1024;

    ssh_session session;
    ssh_event event = nullptr;
    ssh_channel channel = nullptr;
    ssh_server_callbacks_struct serverCallbacks{};
    ssh_channel_callbacks_struct channelCallbacks{};
    // The I/O thread's own, set by the callbacks.
    bool shellAsked = false;
    bool channelEnded = false;
    // Data libssh holds that onData had no room for.
    bool inputLeft = false;
    // The wake-up fired inside one of libssh's own calls since the last
    // wait (see pollFor).
    bool wokenInPass = false;
    Clock::time_point connectedAt;

    sockaddr_storage caller{};
    char addressText[INET6_ADDRSTRLEN] = {};
    int number = 0;
    Wakeup& readyWakeup;
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> active{false};
    std::atomic<bool> changed{false};
    std::atomic<bool> ioDone{true};
    std::atomic<Attention*> owner{nullptr};
    bool closeCalled = false;
    GuardedFlag running{true};
    Thread* ioThread = nullptr;
    // The I/O thread waits on it beside the socket; the owner signals it
    // when it queues output, takes input from a full queue, or closes.
    Wakeup wakeup;
    ByteQueue inputQueue{128, 16, 4096, kInputBound};
    ByteQueue outputQueue{4096, 512, 4096, kOutputBound};
    // Plain locks, held for a copy only, never across a libssh call.
    std::mutex inputLock;
    std::mutex outputLock;
    uint8_t chunk[kWriteChunk];
};
