#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Attention.h"
#include "core/ByteQueue.h"
#include "core/Clock.h"
#include "core/GuardedFlag.h"
#include "core/Wakeup.h"
#include "telnet/PeerName.h"
#include "telnet/TcpSocket.h"
#include "telnet/TelnetOptions.h"

class Thread;

// One accepted telnet caller. Its I/O thread moves bytes between the socket
// and two queues; its resolver thread looks the caller's name up once. The
// Gateway (main thread) queues offers and text, takes filtered input, and
// closes the connection; it frees it only once isFinished() says that no
// worker can touch it any more, so closing never waits on the caller or on
// DNS.
class TelnetConnection {
  public:
    static constexpr const char* kKind = "telnet";
    static constexpr const char* kLogName = "Telnet";

    explicit TelnetConnection(PeerLookup lookup = &PeerName::lookup);
    ~TelnetConnection();
    TelnetConnection(const TelnetConnection&) = delete;
    TelnetConnection& operator=(const TelnetConnection&) = delete;

    // Raised by the workers whenever the owner has something to look at:
    // input, the caller gone, the name found, room for more output; their
    // end signals the owner's wake-up. Set before open.
    void setOwner(Attention* attention) { owner.store(attention, std::memory_order_release); }

    // Takes ownership of the accepted socket and starts both workers.
    int open(TcpSocket* accepted, int number);
    // open in two halves, as the telnet door and the Gateway use it: the
    // door takes the accepted socket, so that the Callers policy can judge
    // its address before anything is sent or started; begin then opens the
    // call and queues the option offers every caller gets.
    void attach(TcpSocket* accepted);
    void begin(int number);
    // A caller the Callers lists keep out: its socket closed at once, no
    // worker started, nothing traced.
    void refuse();
    // The Gateway's own text (greeting, notices), sent as it is.
    void say(const char* text) { print("%s", text); }
    // filterInput, as every kind of caller is asked for its data bytes.
    int takeInput(ByteQueue& target, int most) { return filterInput(target, most); }
    // Queues an offer; the caller's answer to it is then taken without a
    // reply.
    void sendOption(uint8_t command, uint8_t option);
    int print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Queues bytes for the caller with every 0xFF doubled.
    void write(const uint8_t* data, int length);
    // write in two halves, for a caller that holds a lock of its own while
    // it queues: queueOutput is true when the I/O thread must be told, which
    // wakeForOutput then does, after that lock is let go.
    bool queueOutput(const uint8_t* data, int length);
    void wakeForOutput() { wakeup.signal(); }
    // Moves received bytes, at most `most` of them, less telnet commands,
    // into target: 0 when at least one data byte moved, -1 when none. The
    // caller's option words are answered as TelnetOptions says.
    int filterInput(ByteQueue& target, int most = ByteQueue::kUnbounded);
    // The caller's name once resolved, else its address.
    const char* peerText() const;
    // The caller's address (IPv4, or IPv6), and its usual text form
    // ("192.0.2.7", "2001:db8::1") whatever its name resolves to; set by
    // open().
    const sockaddr_storage& callerAddress() const { return caller; }
    const char* peerAddressText() const;
    // The resolved name, or nullptr while the lookup runs (or never ran).
    const char* resolvedName() const { return peerName.load(std::memory_order_acquire); }
    // Stops the workers and returns at once; the I/O thread still delivers
    // what is queued (for a bounded time) and then closes the socket.
    void close();
    void closeIfOpen();

    // True once neither worker runs: the connection may then be freed.
    bool isFinished() const;
    // Bytes queued for the caller and not yet taken by the system, and how
    // many more the host may send before the connection is full.
    int pendingOutput();
    int outputRoom();

    bool isActive() const { return active.load(std::memory_order_acquire); }
    bool isChanged() const { return changed.load(std::memory_order_acquire); }
    void clearChanged() { changed.store(false, std::memory_order_release); }
    int sessionNumber() const { return number; }

    // Name lookups the process runs at once; callers beyond are shown by
    // their address.
    static constexpr int kMaxLookups = 64;

  private:
    void startLookup();
    static uint32_t resolveEntry(void* self);
    static uint32_t ioEntry(void* self);
    void resolvePeer();
    void ioLoop();
    void waitForWork(bool gone);
    int receiveInput(int bits);
    void sendPending();
    struct SendResult {
        int before = 0;   // bytes queued when the send began
        int offered = 0;  // bytes handed to the system
        int sent = 0;     // bytes it took, or -1 for a broken connection
    };
    SendResult sendSome();
    int printLocked(const char* format, va_list args);
    void tellOwner();
    void queueReplies(const uint8_t* replies, int length);
    static void finish(TelnetConnection* connection, std::atomic<bool>& done);
    void finalFlush();
    void reapResolver();
    void markGone();

    PeerLookup lookup;
    std::atomic<bool> changed{false};
    int number = 0;
    std::atomic<bool> active{false};
    // The Gateway drains the input queue every tick into the circuit, as far
    // as the circuit's own 4 KiB backlog has room; should it stop (the host
    // holding back), receiving stops once this queue is full and TCP's own
    // window (the socket's buffer, kernel memory) slows the caller down
    // instead of our memory growing. One circuit backlog's worth keeps the
    // circuit fed; more would only sit here, costing every uploading caller
    // memory.
    static constexpr int kInputBound = 4 * 1024;
    // Past this much queued for a caller the Gateway leaves the host's bytes
    // in the circuit, whose worker then leaves the host's stop-and-wait DATA
    // unacknowledged, so a caller who reads slowly slows the host down
    // instead of growing our memory. Counted before 0xFF is doubled, so the
    // queue holds at most twice this. 64 KiB is several seconds of what one
    // circuit carries.
    static constexpr int kOutputBound = 64 * 1024;

    ByteQueue inputQueue{128, 16, 4096, kInputBound};
    // The I/O thread's own: bytes on their way between a queue and the
    // socket, so that no system call runs under a queue's lock. A send
    // takes at most this much at a time; a caller who reads keeps its
    // socket's buffer fuller than that anyway.
    uint8_t receiveArea[kInputBound];
    uint8_t sendArea[16 * 1024];
    ByteQueue outputQueue{4096, 512, 4096, kOutputBound};
    std::unique_ptr<TcpSocket> socket;
    sockaddr_storage caller{};
    char addressText[INET6_ADDRSTRLEN] = {};
    Thread* ioThread = nullptr;
    // Set by open; the I/O thread frees it once the lookup has ended.
    std::atomic<Thread*> resolverThread{nullptr};
    // Stored (release) before changed is raised, so a reader that saw the
    // change sees the name.
    std::atomic<char*> peerName{nullptr};
    bool closeCalled = false;
    // The I/O thread waits on it beside the socket; the owner signals it
    // when it queues output, takes input from a full queue, or closes.
    Wakeup wakeup;
    std::atomic<Attention*> owner{nullptr};
    // Each worker has left this object for good (the resolver's is set
    // when none was started).
    // Up until open starts the I/O thread.
    std::atomic<bool> ioDone{true};
    std::atomic<bool> lookupDone{true};
    // Plain locks: taken on every byte's way through, never twice by one
    // thread (the host's bytes come in under the circuit's lock, which
    // is always taken first), and never held across a system call.
    std::mutex inputLock;
    std::mutex outputLock;
    // Under inputLock: the offers are noted and the answers filtered there.
    TelnetOptions options;
    std::vector<uint8_t> replies;
    GuardedFlag running{false};
};
